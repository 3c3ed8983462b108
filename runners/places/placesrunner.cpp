// Opens the folder, file or network location typed as the query, and completes folder paths.

#include "placesfinder.h"

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>

// With QtInfoMsg as the threshold, debug output stays off unless a logging rule turns it on, while
// the warnings in run() are logged by default.
Q_LOGGING_CATEGORY(PLACES_RUNNER, "tern5.runner.places", QtInfoMsg)

class PlacesRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    PlacesRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("Places"));
        addSyntax(QStringList { QStringLiteral("~/Documents"), QStringLiteral("/usr/share"),
                      QStringLiteral("smb://server/share") },
            QStringLiteral("Opens the folder, file or network location; completes folder names"));
    }

    // Worker thread; keeps no state, so it may run concurrently with itself.
    void match(Lumora::RunnerContext &context) override
    {
        // Everything about what the query means is settled in PlacesFinder; the loop below only
        // turns each Place into a match and keeps the order it was given.
        const QVector<Place> places = PlacesFinder::find(context.query(), context.type());
        QList<Lumora::QueryMatch> matches;
        for (const Place &place : places) {
            Lumora::QueryMatch match(this);
            // The two kinds store different data: a completion carries its text, anything else its
            // URL. run() looks at the match type to know which one to read back, so data and type
            // have to be set together.
            if (place.kind == Place::Completion) {
                match.setData(place.completion);
                // The prefix keeps this id apart from that of a place, which is the bare URL
                // string.
                match.setId(QStringLiteral("completion:") + place.completion);
                match.setType(Lumora::QueryMatch::CompletionMatch);
                match.setSubtext(QStringLiteral("Complete"));
                match.setMatchedRanges(place.matchedRanges);
            } else {
                match.setData(place.url);
                match.setId(place.url.toString());
                match.setType(
                    place.exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
                match.setSubtext(place.subtext);
            }
            match.setText(place.text);
            match.setIconName(place.iconName);
            match.setMimeType(place.mimeType);
            match.setUrls({ place.url });
            match.setRelevance(place.relevance);
            matches.append(match);
        }
        if (!matches.isEmpty()) {
            context.addMatches(matches);
        }
    }

    // Manager's thread: a completion puts its text into the search field; the rest opens with the
    // desktop's default handler, which needs a QGuiApplication.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        // This test comes before the data is read as a URL, because a completion holds plain text
        // such as "~/Documents" that is not meant to be opened.
        if (match.type() == Lumora::QueryMatch::CompletionMatch) {
            const QString completion = match.data().toString();
            context.ignoreCurrentMatchForHistory();
            context.requestQueryStringUpdate(completion, completion.size());
            return;
        }
        const QUrl url = match.data().toUrl();
        // Data that holds no usable URL, an empty one included, ends here without a message.
        if (!url.isValid()) {
            return;
        }
        // The cast gives null both for an application without a GUI and when there is no
        // application object at all.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            qCWarning(PLACES_RUNNER) << "Cannot open" << url << "without a QGuiApplication";
            return;
        }
        if (!QDesktopServices::openUrl(url)) {
            qCWarning(PLACES_RUNNER) << "Could not open" << url;
        }
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(PlacesRunner, "places.json")

#include "placesrunner.moc"
