// floodservice BUSNAME [COUNT]
//
// A remote runner service for the flood benchmark: every Match call is answered with COUNT matches
// (100,000 unless given) of distinct ids; a query that is a plain number asks for that many instead.
// The replies are built once per count and kept, so that a call costs only the marshalling and the
// transfer, not the building of the records. Links Qt Core and DBus only.

#include "dbusutils_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QHash>
#include <QObject>

#include <cstdio>

class FloodService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumora.findra1")
public:
    explicit FloodService(int defaultCount)
        : m_defaultCount(defaultCount)
    {
    }

public Q_SLOTS:
    RemoteMatches Match(const QString &query)
    {
        bool ok = false;
        const int requested = query.toInt(&ok);
        const int count = ok && requested >= 0 ? requested : m_defaultCount;
        auto it = m_replies.find(count);
        if (it == m_replies.end()) {
            it = m_replies.insert(count, build(count));
        }
        return it.value();
    }

    RemoteActions Actions() { return {}; }

    void Run(const QString &id, const QString &actionId)
    {
        Q_UNUSED(id)
        Q_UNUSED(actionId)
    }

    void Teardown() { }

private:
    static RemoteMatches build(int count)
    {
        RemoteMatches matches;
        matches.reserve(count);
        for (int i = 0; i < count; ++i) {
            RemoteMatch match;
            match.id = QStringLiteral("flood-%1").arg(i);
            match.text = QStringLiteral("Flood match %1").arg(i);
            match.iconName = QStringLiteral("text-plain");
            match.type = Lumora::QueryMatch::PossibleMatch;
            match.relevance = 0.5;
            matches.append(match);
        }
        return matches;
    }

    const int m_defaultCount;
    QHash<int, RemoteMatches> m_replies;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = true;
    const int count = args.size() > 2 ? args.at(2).toInt(&ok) : 100000;
    if (args.size() < 2 || args.at(1).isEmpty() || !ok || count < 0) {
        std::fprintf(
            stderr, "Usage: %s BUSNAME [COUNT]\n", qPrintable(args.value(0, QStringLiteral("floodservice"))));
        return 1;
    }
    // The records must be known before the first call reaches us, i.e. before the name is ours.
    Lumora::registerRemoteRunnerTypes();
    FloodService service(count);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/wren"), &service, QDBusConnection::ExportAllSlots)
        || !bus.registerService(args.at(1))) {
        std::fprintf(stderr, "floodservice: cannot export on the session bus: %s\n",
            qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "floodservice.moc"
