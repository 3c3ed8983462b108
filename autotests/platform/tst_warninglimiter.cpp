// A search provider whose reply holds 100 000 malformed result metas costs the log a few lines, not
// 100 000: the first of each kind of fault in full, then one line with the count.

#include "warningcapture.h"

#include "searchprovidermetas_p.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

Q_LOGGING_CATEGORY(LIMITER_TEST, "tern5.test.limiter")

// The provider's side: answers GetResultMetas with the metas it was given, whatever was asked.
class MetasProvider : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tern5.test.Metas")

public:
    QList<QVariantMap> metas;

public Q_SLOTS:
    QList<QVariantMap> GetResultMetas(const QStringList &) { return metas; }
};

class WarningLimiterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void floodOfBadMetas();

private:
    // The first argument of the provider's reply, as a consumer receives it.
    QVariant replyOf(const QList<QVariantMap> &metas, int requested);

    QDBusConnection m_providerBus = QDBusConnection(QString());
    MetasProvider m_provider;
};

void WarningLimiterTest::initTestCase()
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    m_providerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("provider"));
    QVERIFY(m_providerBus.isConnected());
    QVERIFY(
        m_providerBus.registerObject(QStringLiteral("/metas"), &m_provider, QDBusConnection::ExportAllSlots));
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

QVariant WarningLimiterTest::replyOf(const QList<QVariantMap> &metas, int requested)
{
    m_provider.metas = metas;
    QDBusMessage call = QDBusMessage::createMethodCall(m_providerBus.baseService(), QStringLiteral("/metas"),
        QStringLiteral("org.tern5.test.Metas"), QStringLiteral("GetResultMetas"));
    QStringList ids;
    for (int i = 0; i < requested; ++i) {
        ids.append(QString::number(i));
    }
    call << ids;
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 120000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished() && !finished.wait(120000)) {
        return QVariant();
    }
    const QDBusMessage reply = watcher.reply();
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        ? reply.arguments().constFirst()
        : QVariant();
}

void WarningLimiterTest::floodOfBadMetas()
{
    const int total = 100000;
    QList<QVariantMap> metas;
    metas.reserve(total);
    for (int i = 0; i < total; ++i) {
        if (i % 2 == 0) {
            metas.append({ { QStringLiteral("id"), i }, { QStringLiteral("name"), QStringLiteral("n") } });
        } else {
            metas.append({ { QStringLiteral("id"), QString::number(i) }, { QStringLiteral("name"), i } });
        }
    }
    // Two good ones among them keep their places.
    metas[10] = { { QStringLiteral("id"), QStringLiteral("good") },
        { QStringLiteral("name"), QStringLiteral("Good") } };
    metas[11] = metas[10];
    const QVariant reply = replyOf(metas, total);
    QVERIFY(reply.isValid());

    QStringList requested;
    for (int i = 0; i < total; ++i) {
        requested.append(QString::number(i));
    }
    WarningCapture flood("tern5.test.limiter", WarningCapture::Swallow);
    const auto decoded = Lumora::SearchProviders::readResultMetas(
        reply, requested, QStringLiteral("org.example.Provider"), LIMITER_TEST());
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), 2);
    QCOMPARE(decoded->at(0).resultId, QStringLiteral("10"));
    const QStringList lines = flood.warnings();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(flood.count(QStringLiteral("it has no string id")), 1);
    QCOMPARE(flood.count(QStringLiteral("with a name of signature")), 1);
    // 50 000 of each kind, one of which went to the first line and one good meta replaced.
    QCOMPARE(flood.count(QStringLiteral(
                 "… 49998 more like it from org.example.Provider (result meta without an id)")),
        1);
    QCOMPARE(
        flood.count(QStringLiteral(
            "… 49998 more like it from org.example.Provider (result meta with a name of a wrong signature)")),
        1);
}

QTEST_GUILESS_MAIN(WarningLimiterTest)

#include "tst_warninglimiter.moc"
