// hungservice BUSNAME
//
// A remote runner service that takes every Match call and never answers it, as a service stuck in
// a loop or waiting on something that never comes. Actions and Config are answered at once, empty,
// so that only the hung Match holds anything up. Links Qt Core and DBus only.

#include "dbusutils_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <cstdio>
#include <vector>

class HungService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumora.findra1")
public Q_SLOTS:
    RemoteMatches Match(const QString &query)
    {
        Q_UNUSED(query)
        setDelayedReply(true);
        // Kept, never answered: the caller waits until it gives up.
        m_pending.push_back(message());
        return {};
    }
    RemoteActions Actions() { return {}; }
    QVariantMap Config() { return {}; }
    void Run(const QString &, const QString &) { }
    void Teardown() { }

private:
    std::vector<QDBusMessage> m_pending;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: hungservice BUSNAME\n");
        return 2;
    }
    Lumora::registerRemoteRunnerTypes();
    HungService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/runner"), &service, QDBusConnection::ExportAllSlots)
        || !bus.registerService(app.arguments().at(1))) {
        std::fprintf(stderr, "hungservice: cannot register on the session bus\n");
        return 1;
    }
    return app.exec();
}

#include "hungservice.moc"
