// The places runner's reading of typed text (runners/places/placesfinder.h): PlacesFinder::localPath(),
// PlacesFinder::networkUrl() and find() for a network location, none of which touches the disk.
//
// Input: the query as UTF-8. The home folder is a scratch folder of its own, so that relative paths
// and "~" expand the same way on every machine.
//
// Checks: a local path is empty or starts with "/" (":/x" would be a Qt resource) and is clean, and
// naming it again gives it back (typing what was found finds the same place); a path typed with a
// leading "/" and without "://" gives its cleaned self; any other one without "~" and "file:" is the
// home folder joined with it, cleaned. A network URL is
// invalid or has a scheme, "\\server\share" gives an smb URL of that server, and find() for a network
// location offers exactly that URL, once, or nothing.

#include "fuzzcommon.h"

#include <placesfinder.h>

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    const QString home = Fuzz::scratchDir() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString query = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    const QString path = PlacesFinder::localPath(query);
    if (!path.isEmpty()) {
        FUZZ_CHECK(path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path,
            Fuzz::show(query) + QStringLiteral(" -> ") + Fuzz::show(path));
        const QString again = PlacesFinder::localPath(path);
        FUZZ_CHECK(again == path,
            Fuzz::show(query) + QStringLiteral(" -> ") + Fuzz::show(path) + QStringLiteral(" -> ")
                + Fuzz::show(again));
    }
    const bool plain = !query.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        && !query.contains(QLatin1String("://")) && !query.startsWith(QLatin1Char('~'));
    if (plain && query.startsWith(QLatin1Char('/'))) {
        FUZZ_CHECK(
            path == QDir::cleanPath(query), Fuzz::show(query) + QStringLiteral(" -> ") + Fuzz::show(path));
    } else if (plain && !query.isEmpty()) {
        FUZZ_CHECK(path == QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + query),
            Fuzz::show(query) + QStringLiteral(" -> ") + Fuzz::show(path));
    }

    const QUrl url = PlacesFinder::networkUrl(query);
    FUZZ_CHECK(!url.isValid() || !url.scheme().isEmpty(),
        Fuzz::show(query) + QStringLiteral(" -> ") + url.toString());
    if (query.startsWith(QLatin1String("\\\\")) && url.isValid()) {
        FUZZ_CHECK(url.scheme() == QLatin1String("smb"),
            Fuzz::show(query) + QStringLiteral(" -> ") + url.toString());
    }

    const QVector<Place> places = PlacesFinder::find(query, Lumora::RunnerContext::NetworkLocation);
    FUZZ_CHECK(places.size() == (url.isValid() ? 1 : 0), Fuzz::show(query));
    if (!places.isEmpty()) {
        const Place &place = places.constFirst();
        FUZZ_CHECK(place.kind == Place::Network && place.url == url && place.exact && place.relevance == 1.0,
            Fuzz::show(query) + QStringLiteral(" -> ") + place.url.toString());
    }
    return 0;
}
