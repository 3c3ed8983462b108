// The bus naming rules of dbusnames_p.h, which the remote runner client applies to every call before
// the D-Bus library sees it (the library aborts the process on a name it refuses).
//
// Input: names, one per line (UTF-8). Each line is judged as a bus name, a bus name prefix, an object
// path, an interface and a member name, and the verdicts are compared with two oracles:
//  - the rules written out as regular expressions, which the verdicts must equal exactly;
//  - the D-Bus library's own validators (loaded from libdbus-1, which Qt D-Bus uses), which must
//    accept everything the checks accept. They must also agree on what they refuse, except for
//    unique connection names (":1.42"), which the library takes more loosely than the rules.
// A prefix is valid exactly when some valid name starts with it: every start of a valid bus name is a
// valid prefix, and an invalid prefix followed by the next line (or a short ending) is no valid name.

#include "fuzzcommon.h"

#include "dbusnames_p.h"

#include <QRegularExpression>

#include <dlfcn.h>

namespace {

using namespace Lumora::DBusNames;

// dbus_bool_t dbus_validate_*(const char *name, DBusError *error); a null error is allowed.
using Validator = unsigned (*)(const char *, void *);

struct Library
{
    Validator busName = nullptr;
    Validator path = nullptr;
    Validator interface = nullptr;
    Validator member = nullptr;
};

const Library &library()
{
    static const Library resolved = [] {
        Library result;
        void *handle = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        FUZZ_CHECK(handle, QString::fromLocal8Bit(dlerror()));
        result.busName = reinterpret_cast<Validator>(dlsym(handle, "dbus_validate_bus_name"));
        result.path = reinterpret_cast<Validator>(dlsym(handle, "dbus_validate_path"));
        result.interface = reinterpret_cast<Validator>(dlsym(handle, "dbus_validate_interface"));
        result.member = reinterpret_cast<Validator>(dlsym(handle, "dbus_validate_member"));
        FUZZ_CHECK(result.busName && result.path && result.interface && result.member,
            QStringLiteral("libdbus-1 without its validators"));
        return result;
    }();
    return resolved;
}

QRegularExpression rule(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

bool matchesRule(const QString &text, const QRegularExpression &rule, int maximumLength = -1)
{
    return (maximumLength < 0 || text.size() <= maximumLength) && rule.match(text).hasMatch();
}

bool busNameRule(const QString &text)
{
    static const QRegularExpression wellKnown
        = rule("[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+");
    static const QRegularExpression unique = rule(":[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+");
    return matchesRule(text, wellKnown, 255) || matchesRule(text, unique, 255);
}

bool pathRule(const QString &text)
{
    static const QRegularExpression path = rule("/|(/[A-Za-z0-9_]+)+");
    return matchesRule(text, path);
}

bool interfaceRule(const QString &text)
{
    static const QRegularExpression interface = rule("[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+");
    return matchesRule(text, interface, 255);
}

bool memberRule(const QString &text)
{
    static const QRegularExpression member = rule("[A-Za-z_][A-Za-z0-9_]*");
    return matchesRule(text, member, 255);
}

// The library sees what Qt hands it: the UTF-8 bytes, up to the first zero byte.
bool libraryAccepts(Validator validator, const QString &text)
{
    return validator(text.toUtf8().constData(), nullptr) != 0;
}

void checkKind(const QString &text, const char *kind, bool ours, bool rule, Validator validator, bool exact)
{
    const QString detail = QString::fromLatin1(kind) + QStringLiteral(" ") + Fuzz::show(text);
    FUZZ_CHECK(ours == rule,
        detail + QLatin1String(ours ? " accepted against the rules" : " refused against the rules"));
    if (text.contains(QChar(0))) {
        return; // the library would judge a shorter text
    }
    const bool accepted = libraryAccepts(validator, text);
    FUZZ_CHECK(!ours || accepted, detail + QStringLiteral(" accepted here, refused by the D-Bus library"));
    if (exact) {
        FUZZ_CHECK(ours == accepted, detail + QStringLiteral(" refused here, accepted by the D-Bus library"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList names = Fuzz::lines(data, size);
    const Library &dbus = library();
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const bool unique = name.startsWith(QLatin1Char(':'));
        checkKind(name, "bus name", isValidBusName(name), busNameRule(name), dbus.busName, !unique);
        checkKind(name, "object path", isValidObjectPath(name), pathRule(name), dbus.path, true);
        checkKind(name, "interface", isValidInterfaceName(name), interfaceRule(name), dbus.interface, true);
        checkKind(name, "member", isValidMemberName(name), memberRule(name), dbus.member, true);
        FUZZ_CHECK(isValidMethodCall(name, QStringLiteral("/a"), QStringLiteral("a.b"), QStringLiteral("M"))
                == isValidBusName(name),
            Fuzz::show(name));

        if (isValidBusName(name)) {
            for (int length = 0; length <= name.size(); ++length) {
                FUZZ_CHECK(isValidBusNamePrefix(QStringView(name).left(length)),
                    QStringLiteral("start of ") + Fuzz::show(name) + QStringLiteral(" refused as a prefix"));
            }
        }
        if (!isValidBusNamePrefix(name)) {
            const QString next = names.value(i + 1);
            for (const QString &ending :
                { next, QStringLiteral("a"), QStringLiteral("a.a"), QStringLiteral(".a") }) {
                const QString longer = name + ending;
                FUZZ_CHECK(!isValidBusName(longer),
                    Fuzz::show(name) + QStringLiteral(" refused as a prefix of ") + Fuzz::show(longer));
            }
        }
    }
    return 0;
}
