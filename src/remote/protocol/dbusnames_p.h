#ifndef LUMORA_DBUSNAMES_P_H
#define LUMORA_DBUSNAMES_P_H

// The bus's own rules for the names in a method call: bus names, object paths, interface and member
// names. The D-Bus library checks every message it builds against them and aborts the process on a
// name that breaks them; Qt's checks are looser (a bus name of one element passes, for instance), so
// whatever comes from configuration is checked here before it goes anywhere near a message.
//
// Header-only and free of Qt D-Bus, so that the client, the reference service and a fuzz target can
// share it. All names are ASCII; any other character makes a name invalid.

#include <QString>
#include <QStringView>

namespace Lumora {
namespace DBusNames {

// The longest bus, interface or member name the bus accepts.
inline constexpr int maximumNameLength = 255;

inline bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

inline bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// [A-Za-z0-9_], the characters of path elements, interface and member names.
inline bool isNameCharacter(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == QLatin1Char('_');
}

// The elements of a dotted name: at least two, none empty, each made of [A-Za-z0-9_] (and "-" when
// @p allowHyphen), none starting with a digit unless @p allowLeadingDigit.
inline bool isValidDottedName(QStringView name, bool allowHyphen, bool allowLeadingDigit)
{
    if (name.isEmpty() || name.size() > maximumNameLength) {
        return false;
    }
    int elements = 1;
    bool elementStart = true;
    for (const QChar c : name) {
        if (c == QLatin1Char('.')) {
            if (elementStart) {
                return false; // an empty element
            }
            ++elements;
            elementStart = true;
            continue;
        }
        const bool allowed = isNameCharacter(c) || (allowHyphen && c == QLatin1Char('-'));
        if (!allowed || (elementStart && !allowLeadingDigit && isAsciiDigit(c))) {
            return false;
        }
        elementStart = false;
    }
    return !elementStart && elements >= 2;
}

// A unique connection name (":1.42") or a well-known name ("org.example.Service"): at least two
// elements of [A-Za-z0-9_-]; the elements of a well-known name do not start with a digit.
inline bool isValidBusName(QStringView name)
{
    if (name.startsWith(QLatin1Char(':'))) {
        return name.size() <= maximumNameLength && isValidDottedName(name.mid(1), true, true);
    }
    return isValidDottedName(name, true, false);
}

// Whether some valid bus name starts with @p prefix ("org.example." or "org.exa", not "org..").
// The empty prefix is valid: every name starts with it.
inline bool isValidBusNamePrefix(QStringView prefix)
{
    if (prefix.isEmpty() || isValidBusName(prefix)) {
        return true;
    }
    // The shortest completions: one more letter ends an element left empty or completes a name that
    // already has two elements; a dot and a letter give a single complete element its second one
    // (the shortest way near the length limit); a letter, a dot and a letter do so for one that ends
    // in a character no element may end with.
    const QString oneMore = prefix.toString() + QLatin1Char('a');
    const QString dotMore = prefix.toString() + QLatin1String(".a");
    const QString twoMore = oneMore + QLatin1String(".a");
    return isValidBusName(oneMore) || isValidBusName(dotMore) || isValidBusName(twoMore);
}

// "/" or "/" followed by elements of [A-Za-z0-9_] separated by single slashes, without a trailing one.
inline bool isValidObjectPath(QStringView path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    if (path.size() == 1) {
        return true;
    }
    bool elementStart = true;
    for (const QChar c : path.mid(1)) {
        if (c == QLatin1Char('/')) {
            if (elementStart) {
                return false;
            }
            elementStart = true;
        } else if (isNameCharacter(c)) {
            elementStart = false;
        } else {
            return false;
        }
    }
    return !elementStart;
}

// At least two elements of [A-Za-z0-9_], none starting with a digit.
inline bool isValidInterfaceName(QStringView name)
{
    return isValidDottedName(name, false, false);
}

// One element of [A-Za-z0-9_], not starting with a digit, at most 255 characters.
inline bool isValidMemberName(QStringView name)
{
    if (name.isEmpty() || name.size() > maximumNameLength || isAsciiDigit(name.front())) {
        return false;
    }
    for (const QChar c : name) {
        if (!isNameCharacter(c)) {
            return false;
        }
    }
    return true;
}

// Everything a method call names, checked at once.
inline bool isValidMethodCall(
    QStringView service, QStringView path, QStringView interface, QStringView member)
{
    return isValidBusName(service) && isValidObjectPath(path) && isValidInterfaceName(interface)
        && isValidMemberName(member);
}

} // namespace DBusNames
} // namespace Lumora

#endif
