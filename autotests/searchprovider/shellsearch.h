#ifndef TERN5_TEST_SHELLSEARCH_H
#define TERN5_TEST_SHELLSEARCH_H

// A client of a search provider (org.gnome.Shell.SearchProvider2) that calls what GNOME Shell 43's
// remote search calls, in the same order, and keeps what the shell would show:
//
// - no property loading, no signal subscription, no introspection: plain method calls; a key file
//   with AutoStart=false makes every call one that does not start the service;
// - the first text of a search calls GetInitialResultSet(terms); a text that starts with the
//   previous one (terms joined by spaces) calls GetSubsearchResultSet(previous results, terms)
//   when those results came, else GetInitialResultSet again;
// - each new text cancels the calls of the previous one: their replies are ignored;
// - of the ids it keeps at most five ordinary ones and five that start with "special:", and asks
//   GetResultMetas for those whose meta it has not seen in this search; the metas are paired with
//   the ids asked for by position, and each meta's own "id" is the id the result is activated by;
// - metas are kept for the whole search, from the first letter until the field is cleared;
// - terms are the text split on Unicode white space.
//
// Asynchronous like the shell: setText() returns at once, isBusy() tells whether replies are still
// awaited; wait for it with QTRY_VERIFY.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ShellSearch
{
public:
    struct Provider
    {
        QString busName;
        QString objectPath;
        bool autoStart = true;

        // The [Shell Search Provider] group of a key file, as the shell reads it.
        static Provider fromKeyFile(const QString &path)
        {
            QSettings keys(path, QSettings::IniFormat);
            keys.beginGroup(QStringLiteral("Shell Search Provider"));
            return { keys.value(QStringLiteral("BusName")).toString(),
                keys.value(QStringLiteral("ObjectPath")).toString(),
                keys.value(QStringLiteral("AutoStart"), QStringLiteral("true")).toString()
                    != QLatin1String("false") };
        }
    };

    // One row the shell shows.
    struct Result
    {
        QString id; // the meta's own id: what ActivateResult gets
        QString name;
        QString description;
        QString clipboardText;
    };

    static constexpr int maxOrdinary = 5;
    static constexpr int maxSpecial = 5;
    static constexpr int timeout = 30000;

    explicit ShellSearch(const Provider &provider, const QDBusConnection &bus = QDBusConnection::sessionBus())
        : m_provider(provider)
        , m_bus(bus)
    {
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }

    static QStringList termsOf(const QString &text)
    {
        static const QRegularExpression space(
            QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        return text.trimmed().split(space, Qt::SkipEmptyParts);
    }

    // The search field's text changed.
    void setText(const QString &text)
    {
        const QStringList terms = termsOf(text);
        if (terms.isEmpty()) {
            clear();
            return;
        }
        const QString joined = terms.join(QLatin1Char(' '));
        const QString previous = m_terms.join(QLatin1Char(' '));
        if (joined == previous) {
            return;
        }
        const bool subsearch = !m_terms.isEmpty() && joined.startsWith(previous) && m_resultsText == previous;
        cancel();
        m_terms = terms;
        QDBusMessage message;
        if (subsearch) {
            message = call(QStringLiteral("GetSubsearchResultSet"), { m_results, terms });
            m_calls.append(QStringLiteral("GetSubsearchResultSet ") + joined);
        } else {
            message = call(QStringLiteral("GetInitialResultSet"), { terms });
            m_calls.append(QStringLiteral("GetInitialResultSet ") + joined);
        }
        send(message, [this](const QDBusMessage &reply) { resultsArrived(reply); });
    }

    // The field was cleared: the search ends, and what it saw is forgotten.
    void clear()
    {
        cancel();
        m_terms.clear();
        m_results.clear();
        m_resultsText.clear();
        m_shown.clear();
        m_metas.clear();
    }

    bool isBusy() const { return m_pending > 0; }
    QList<Result> shown() const { return m_shown; }
    // Every call made, as "Method terms" ("GetResultMetas" with the ids).
    QStringList calls() const { return m_calls; }
    QString lastError() const { return m_lastError; }
    QStringList terms() const { return m_terms; }

    // Activation and the launcher, as the shell sends them; the reply is returned for the test.
    QDBusMessage activate(int row, uint timestamp) const
    {
        return m_bus.call(
            call(QStringLiteral("ActivateResult"), { m_shown.value(row).id, m_terms, timestamp }),
            QDBus::Block, timeout);
    }
    QDBusMessage launchSearch(uint timestamp) const
    {
        return m_bus.call(
            call(QStringLiteral("LaunchSearch"), { m_terms, timestamp }), QDBus::Block, timeout);
    }

private:
    QDBusMessage call(const QString &method, const QVariantList &arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_provider.busName, m_provider.objectPath,
            QStringLiteral("org.gnome.Shell.SearchProvider2"), method);
        message.setArguments(arguments);
        message.setAutoStartService(m_provider.autoStart);
        return message;
    }

    template<typename Handler> void send(const QDBusMessage &message, Handler handler)
    {
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeout), m_context.get());
        ++m_pending;
        const quint64 generation = m_generation;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
            [this, generation, handler](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                --m_pending;
                if (generation == m_generation) {
                    handler(finished->reply());
                }
            });
    }

    void cancel() { ++m_generation; }

    void resultsArrived(const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("as")) {
            m_lastError = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
            m_results.clear();
            m_resultsText.clear();
            m_shown.clear();
            return;
        }
        m_results = reply.arguments().constFirst().toStringList();
        m_resultsText = m_terms.join(QLatin1Char(' '));
        m_kept.clear();
        int ordinary = 0;
        int special = 0;
        for (const QString &id : qAsConst(m_results)) {
            if (id.startsWith(QLatin1String("special:"))) {
                if (special++ < maxSpecial) {
                    m_kept.append(id);
                }
            } else if (ordinary++ < maxOrdinary) {
                m_kept.append(id);
            }
        }
        QStringList unseen;
        for (const QString &id : qAsConst(m_kept)) {
            if (!m_metas.contains(id)) {
                unseen.append(id);
            }
        }
        if (unseen.isEmpty()) {
            show();
            return;
        }
        m_calls.append(QStringLiteral("GetResultMetas ") + unseen.join(QLatin1Char(' ')));
        send(call(QStringLiteral("GetResultMetas"), { unseen }),
            [this, unseen](const QDBusMessage &metasReply) { metasArrived(unseen, metasReply); });
    }

    void metasArrived(const QStringList &asked, const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("aa{sv}")) {
            m_lastError = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
            m_shown.clear();
            return;
        }
        const QList<QVariantMap> metas = qdbus_cast<QList<QVariantMap>>(reply.arguments().constFirst());
        for (int i = 0; i < metas.size() && i < asked.size(); ++i) {
            const QVariantMap &meta = metas.at(i);
            m_metas.insert(asked.at(i),
                Result { meta.value(QStringLiteral("id")).toString(),
                    meta.value(QStringLiteral("name")).toString(),
                    meta.value(QStringLiteral("description")).toString(),
                    meta.value(QStringLiteral("clipboardText")).toString() });
        }
        show();
    }

    void show()
    {
        m_shown.clear();
        for (const QString &id : qAsConst(m_kept)) {
            const auto it = m_metas.constFind(id);
            if (it != m_metas.cend()) {
                m_shown.append(*it);
            }
        }
    }

    const Provider m_provider;
    QDBusConnection m_bus;
    // Replies are delivered to lambdas of this object, which goes with the client.
    const std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    quint64 m_generation = 0;
    int m_pending = 0;

    QStringList m_terms;
    // The last result set that came, and the text it is for (empty when none came for this search).
    QStringList m_results;
    QString m_resultsText;
    QStringList m_kept;
    QHash<QString, Result> m_metas;
    QList<Result> m_shown;
    QStringList m_calls;
    QString m_lastError;
};

#endif
