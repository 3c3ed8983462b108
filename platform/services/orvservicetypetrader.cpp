/*
 * Answers a query by parsing the constraint, loading all services and keeping those that pass both
 * the type test and the constraint. The order of allServices() is preserved because matches are
 * appended as they are met. The literals built by quoted() are the ones the constraint parser
 * decodes back to the same text.
 */
#include "orvservicetypetrader.h"

#include "orvlogging_p.h"
#include "orvserviceconstraint_p.h"

OrvServiceTypeTrader::OrvServiceTypeTrader() = default;
OrvServiceTypeTrader::~OrvServiceTypeTrader() = default;

OrvServiceTypeTrader *OrvServiceTypeTrader::self()
{
    // A function-local static is built once on first use, even when several threads arrive
    // together.
    static OrvServiceTypeTrader trader;
    return &trader;
}

OrvService::List OrvServiceTypeTrader::query(const QString &serviceType, const QString &constraint) const
{
    if (serviceType.isEmpty()) {
        return {};
    }
    // Parse once, before reading any file; a malformed constraint costs no disk access.
    const OrvServiceConstraint parsed = OrvServiceConstraint::parse(constraint);
    if (!parsed.isValid()) {
        // A hostile constraint may be huge; its start is enough to recognise it.
        const int shown = 200;
        const QString start
            = constraint.size() > shown ? constraint.left(shown) + QStringLiteral("...") : constraint;
        qCWarning(ORV_PLATFORM).nospace()
            << "Malformed service constraint " << start << " at position " << parsed.errorPosition() << ": "
            << qPrintable(parsed.error()) << "; no service matches";
        return {};
    }
    OrvService::List result;
    const OrvService::List services = OrvService::allServices();
    for (const OrvService::Ptr &service : services) {
        const OrvService &s = *service;
        // The type test runs first, so the constraint is evaluated just for services of that type.
        // The lambda borrows s for the duration of the call.
        if (s.hasServiceType(serviceType)
            && parsed.matches([&s](const QString &name) { return s.property(name); })) {
            result.append(service);
        }
    }
    return result;
}

QString OrvServiceTypeTrader::quoted(const QString &value)
{
    QString result;
    result.reserve(value.size() + 2);
    result.append(QLatin1Char('\''));
    for (const QChar c : value) {
        // Both characters need the escape: it's becomes 'it\'s', and an unescaped trailing
        // backslash would swallow the closing quote.
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            result.append(QLatin1Char('\\'));
        }
        result.append(c);
    }
    result.append(QLatin1Char('\''));
    return result;
}
