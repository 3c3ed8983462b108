// A search provider for bench_searchproviders: owns the bus name given, answers every call of the
// search-provider interface after the given delay (a timer, so that calls overlap), with three results
// for any query. Usage: searchproviderservice BUS_NAME DELAY_MS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

// Answers search calls over D-Bus without blocking between them: a query slot works out its result
// at once, passes it to answerLater() and returns an empty value that is not sent. The event loop
// started by main() then fires one timer per call, so replies to overlapping calls wait side by
// side.
class Provider : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    explicit Provider(int delay)
        : m_delay(delay)
    {
    }

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms)
    {
        answerLater(QVariant::fromValue(idsFor(terms)));
        return {};
    }
    QStringList GetSubsearchResultSet(const QStringList &previous, const QStringList &terms)
    {
        Q_UNUSED(previous)
        answerLater(QVariant::fromValue(idsFor(terms)));
        return {};
    }
    QList<QVariantMap> GetResultMetas(const QStringList &ids)
    {
        QList<QVariantMap> metas;
        for (const QString &id : ids) {
            metas.append(QVariantMap { { QStringLiteral("id"), id }, { QStringLiteral("name"), id },
                { QStringLiteral("description"), QStringLiteral("a result") },
                { QStringLiteral("gicon"), QStringLiteral("text-x-generic") } });
        }
        answerLater(QVariant::fromValue(metas));
        return {};
    }
    // These two bypass answerLater(), so Qt replies to them at once, with no delay.
    void ActivateResult(const QString &, const QStringList &, uint) { }
    void LaunchSearch(const QStringList &, uint) { }

private:
    static QStringList idsFor(const QStringList &terms)
    {
        const QString stem = terms.join(QLatin1Char('-'));
        // The terms "foo" and "bar" give "foo-bar-1", "foo-bar-2" and "foo-bar-3".
        return { stem + QStringLiteral("-1"), stem + QStringLiteral("-2"), stem + QStringLiteral("-3") };
    }

    void answerLater(const QVariant &value)
    {
        // Keeps Qt from sending the slot's empty return value as the reply. message() and
        // connection() are valid only during the call, so the reply is built here and the timer
        // captures copies.
        setDelayedReply(true);
        const QDBusMessage reply = message().createReply(value);
        QDBusConnection bus = connection();
        QTimer::singleShot(m_delay, Qt::PreciseTimer, this, [bus, reply]() mutable { bus.send(reply); });
    }

    const int m_delay;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: searchproviderservice BUS_NAME DELAY_MS\n");
        return 2;
    }
    // Qt D-Bus cannot marshal this list type until it is registered, so this precedes exporting
    // the slots.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    Provider provider(QString::fromLocal8Bit(argv[2]).toInt());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first, so that a client that sees the name appear finds the object already
    // there.
    if (!bus.registerObject(QStringLiteral("/org/tern5/Bench"), &provider, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "searchproviderservice: cannot take %s\n", argv[1]);
        return 1;
    }
    return app.exec();
}

#include "searchproviderservice.moc"
