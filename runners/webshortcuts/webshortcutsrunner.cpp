// Searches the web: a keyword shortcut ("dd:term") opens its engine with the term, and plain words
// get a "Search the web for ..." row with the default engine, ranked below every other match.

#include "webshortcuts.h"

#include <abstractrunner.h>
#include <orvconfiggroup.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnersyntax.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMutex>

#include <memory>

class WebShortcutsRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    WebShortcutsRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
        , m_settings(std::make_shared<const WebShortcutsSettings>())
    {
        setObjectName(QStringLiteral("Web Shortcuts"));
    }

    // Manager's thread.
    void reloadConfiguration() override
    {
        auto settings = std::make_shared<const WebShortcutsSettings>(WebShortcuts::readSettings(config()));
        QList<Lumora::RunnerSyntax> syntaxes;
        for (const WebEngine &engine : settings->engines) {
            QStringList examples;
            for (const QString &key : engine.keys) {
                examples.append(key + QStringLiteral(":") + QStringLiteral(":q:"));
            }
            syntaxes.append(
                Lumora::RunnerSyntax(examples, QStringLiteral("Searches %1 for :q:").arg(engine.name)));
        }
        if (settings->fallback) {
            syntaxes.append(Lumora::RunnerSyntax(QStringLiteral(":q:"),
                QStringLiteral("Offers to search the web for :q: with %1, below every other match")
                    .arg(settings->engines.at(settings->defaultEngine).name)));
        }
        setSyntaxes(syntaxes);
        QMutexLocker locker(&m_mutex);
        m_settings = std::move(settings);
    }

    // Worker thread; may run concurrently with itself: it only reads a settings snapshot.
    void match(Lumora::RunnerContext &context) override
    {
        std::shared_ptr<const WebShortcutsSettings> settings;
        {
            QMutexLocker locker(&m_mutex);
            settings = m_settings;
        }
        const QString query = context.query();
        const WebShortcutQuery shortcut = WebShortcuts::parse(query, *settings);
        Lumora::QueryMatch match(this);
        if (shortcut.isValid()) {
            match.setId(shortcut.engine->keys.constFirst() + QLatin1Char(':') + shortcut.term);
            match.setText(
                QStringLiteral("Search %1 for \u201c%2\u201d").arg(shortcut.engine->name, shortcut.term));
            match.setSubtext(shortcut.url.toDisplayString());
            match.setUrls({ shortcut.url });
            match.setData(shortcut.url);
            match.setType(Lumora::QueryMatch::ExactMatch);
            match.setRelevance(1);
        } else if (shortcut.engine) {
            // A key still waiting for its term.
            return;
        } else if (settings->fallback && WebShortcuts::looksLikeWords(query, context.type())) {
            const WebEngine &engine = settings->engines.at(settings->defaultEngine);
            const QString term = query.trimmed();
            const QUrl url = WebShortcuts::searchUrl(engine.urlTemplate, term);
            if (!url.isValid()) {
                return;
            }
            match.setId(QStringLiteral("web:") + term);
            match.setText(QStringLiteral("Search the web for \u201c%1\u201d").arg(term));
            match.setSubtext(engine.name);
            match.setUrls({ url });
            match.setData(url);
            // The lowest the ordering has: any other runner's match, of any type, ranks above, and
            // launch counts raise the relevance but never the type.
            match.setType(Lumora::QueryMatch::NoMatch);
            match.setRelevance(0);
        } else {
            return;
        }
        match.setIconName(QStringLiteral("internet-web-browser"));
        context.addMatch(match);
    }

    // Manager's thread: the user's default browser, through the desktop's URL handling (xdg-open on
    // an X11 or Wayland session), which needs a QGuiApplication.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const QUrl url = match.data().toUrl();
        if (!url.isValid()) {
            context.reportRunFailure(QStringLiteral("The search has no address"));
            return;
        }
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            context.reportRunFailure(
                QStringLiteral("Cannot open %1 without a graphical session").arg(url.toDisplayString()));
            return;
        }
        if (!QDesktopServices::openUrl(url)) {
            context.reportRunFailure(QStringLiteral("Could not open %1").arg(url.toDisplayString()));
        }
    }

private:
    // m_mutex guards the settings pointer, swapped by reloadConfiguration() while jobs read it.
    QMutex m_mutex;
    std::shared_ptr<const WebShortcutsSettings> m_settings;
};

ORV_PLUGIN_CLASS_WITH_JSON(WebShortcutsRunner, "webshortcuts.json")

#include "webshortcutsrunner.moc"
