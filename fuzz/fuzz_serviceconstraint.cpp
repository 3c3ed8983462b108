// The legacy service trader's constraint language (platform/services/orvserviceconstraint_p.h), which
// OrvServiceTypeTrader::query() parses once and evaluates for every service.
//
// Input: a byte whose bits choose which of a few keys the service has, then for each key present its
// value (Fuzz::Input::text, at most 16 bytes), then a key name and a value for the quoting check (the
// same way), then the constraint as UTF-8.
//
// Checks: a malformed constraint has an error at a position inside the text and matches nothing; a
// valid one gives the same answer twice, "not (...)" of it gives the opposite answer (or is refused
// for its nesting alone), "(...) or (...)" and "(...) and (...)" of it the same answer; and a
// comparison with a value written through OrvServiceTypeTrader::quoted() holds exactly when the key
// has that value, whatever characters it contains.

#include "fuzzcommon.h"

#include <orvserviceconstraint_p.h>
#include <orvservicetypetrader.h>

#include <QMap>

namespace {

const QStringList s_keys { QStringLiteral("X-Orvane-ParentApp"), QStringLiteral("Name"), QStringLiteral("a"),
    QStringLiteral("X-Orvane-Library"), QStringLiteral("k.1@x"), QStringLiteral("Empty") };

// The name characters of a property, to turn any text into a key the language can name.
QString asKey(const QString &text)
{
    QString key;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
            || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('@')) {
            key += c;
        }
    }
    return key.isEmpty() ? QStringLiteral("a") : key;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t present = input.byte();
    QMap<QString, QString> service;
    for (int i = 0; i < s_keys.size(); ++i) {
        if (present & (1 << i)) {
            service.insert(s_keys.at(i), input.text(16));
        }
    }
    const QString quotedKey = asKey(input.text(16));
    const QString quotedValue = input.text(16);
    const QString text = QString::fromUtf8(input.rest());

    int lookups = 0;
    const OrvServiceConstraint::Properties properties = [&](const QString &name) {
        ++lookups;
        const auto it = service.constFind(name);
        return it == service.constEnd() ? QVariant() : QVariant(*it);
    };

    const OrvServiceConstraint constraint = OrvServiceConstraint::parse(text);
    if (!constraint.isValid()) {
        FUZZ_CHECK(!constraint.error().isEmpty(), Fuzz::show(text));
        FUZZ_CHECK(constraint.errorPosition() >= 0 && constraint.errorPosition() <= text.size(),
            Fuzz::show(text) + QStringLiteral(" at %1").arg(constraint.errorPosition()));
        FUZZ_CHECK(!constraint.matches(properties) && lookups == 0, Fuzz::show(text));
    } else {
        FUZZ_CHECK(constraint.error().isEmpty(), Fuzz::show(text));
        const bool result = constraint.matches(properties);
        FUZZ_CHECK(constraint.matches(properties) == result, Fuzz::show(text));
        if (text.trimmed().isEmpty()) {
            FUZZ_CHECK(result, Fuzz::show(text));
        }

        const QString inner = QStringLiteral("(") + text + QStringLiteral(")");
        const OrvServiceConstraint negated = OrvServiceConstraint::parse(QStringLiteral("not ") + inner);
        const OrvServiceConstraint either
            = OrvServiceConstraint::parse(inner + QStringLiteral(" or ") + inner);
        const OrvServiceConstraint both
            = OrvServiceConstraint::parse(inner + QStringLiteral(" and ") + inner);
        if (!text.trimmed().isEmpty()) {
            // Wrapping adds nesting, so it may only be refused for being too deep.
            for (const OrvServiceConstraint *wrapped : { &negated, &either, &both }) {
                FUZZ_CHECK(wrapped->isValid() || wrapped->error() == QLatin1String("nested too deeply"),
                    Fuzz::show(text) + QStringLiteral(": ") + wrapped->error());
            }
            if (negated.isValid()) {
                FUZZ_CHECK(negated.matches(properties) == !result, Fuzz::show(text));
            }
            if (either.isValid()) {
                FUZZ_CHECK(either.matches(properties) == result, Fuzz::show(text));
            }
            if (both.isValid()) {
                FUZZ_CHECK(both.matches(properties) == result, Fuzz::show(text));
            }
        }
    }

    // A quoted value compares as the value itself.
    const QString comparison = QStringLiteral("[") + quotedKey + QStringLiteral("] == ")
        + OrvServiceTypeTrader::quoted(quotedValue);
    const OrvServiceConstraint equal = OrvServiceConstraint::parse(comparison);
    FUZZ_CHECK(equal.isValid(), Fuzz::show(comparison) + QStringLiteral(": ") + equal.error());
    const bool has = service.contains(quotedKey);
    FUZZ_CHECK(equal.matches(properties) == (has && service.value(quotedKey) == quotedValue),
        Fuzz::show(comparison));
    const OrvServiceConstraint unequal = OrvServiceConstraint::parse(OrvServiceTypeTrader::quoted(quotedValue)
        + QStringLiteral(" != [") + quotedKey + QStringLiteral("]"));
    FUZZ_CHECK(
        unequal.isValid() && unequal.matches(properties) == (has && service.value(quotedKey) != quotedValue),
        Fuzz::show(comparison));
    return 0;
}
