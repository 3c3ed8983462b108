// The bookmarks runner's reading of Firefox's profile list (runners/bookmarks/bookmarks.h):
// Bookmarks::parseFirefoxProfiles().
//
// Input: the bytes of a "profiles.ini".
//
// Checks: every folder is absolute and clean, none comes twice, and there are no more of them than
// "Path" keys in the input.

#include "fuzzcommon.h"

#include <bookmarks.h>

#include <QDir>
#include <QSet>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray ini(reinterpret_cast<const char *>(data), int(size));
    const QStringList profiles
        = Bookmarks::parseFirefoxProfiles(ini, QStringLiteral("/home/user/.mozilla/firefox"));
    FUZZ_CHECK(profiles.size() <= ini.count("Path"), Fuzz::show(profiles));
    QSet<QString> seen;
    for (const QString &profile : profiles) {
        FUZZ_CHECK(
            profile.startsWith(QLatin1Char('/')) && QDir::cleanPath(profile) == profile, Fuzz::show(profile));
        FUZZ_CHECK(!seen.contains(profile), Fuzz::show(profile));
        seen.insert(profile);
    }
    return 0;
}
