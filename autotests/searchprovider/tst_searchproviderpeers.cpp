// findra over real search providers from Debian, each started by D-Bus activation from the system's
// service folder on a private session bus, on a display of its own: the clocks' (gnome-clocks),
// whose metas carry ids of their own numbered 1, 2, ...; the web browser's (epiphany-browser), whose
// one result "special:search:TEXT" comes with a meta of the id "special:search"; and the
// characters' (gnome-characters). findra's rows are compared with what each provider answers when
// asked directly, as the other desktop's shell asks it. Each test skips, saying why, when its
// package is missing.
//
// Each provider is started before findra runs, as in a session where it was used before: a provider
// being started may answer after the query's end, which findra, printing once, does not wait for.

#include "realprovidersession.h"
#include "testenv.h"

#include <QJsonArray>
#include <QTest>

namespace {

struct Peer
{
    QString package;
    QString keyFile;
    QString runnerId;
    QString busName;
    QString path;
};

const Peer clocks { QStringLiteral("gnome-clocks"),
    QStringLiteral("/usr/share/gnome-shell/search-providers/org.gnome.clocks.search-provider.ini"),
    QStringLiteral("org.gnome.clocks.search-provider"), QStringLiteral("org.gnome.clocks"),
    QStringLiteral("/org/gnome/clocks/SearchProvider") };
const Peer web { QStringLiteral("epiphany-browser"),
    QStringLiteral("/usr/share/gnome-shell/search-providers/org.gnome.Epiphany.SearchProvider.ini"),
    QStringLiteral("org.gnome.Epiphany.SearchProvider"), QStringLiteral("org.gnome.Epiphany.SearchProvider"),
    QStringLiteral("/org/gnome/Epiphany/SearchProvider") };
const Peer characters { QStringLiteral("gnome-characters"),
    QStringLiteral("/usr/share/gnome-shell/search-providers/org.gnome.Characters.search-provider.ini"),
    QStringLiteral("org.gnome.Characters.search-provider"), QStringLiteral("org.gnome.Characters"),
    QStringLiteral("/org/gnome/Characters/SearchProvider") };

QString dump(const RealProviderSession::Result &result)
{
    return result.out + result.err;
}

QStringList values(const QList<QJsonObject> &rows, const char *key)
{
    QStringList list;
    for (const QJsonObject &row : rows) {
        list.append(row.value(QLatin1String(key)).toString());
    }
    return list;
}

QStringList values(const QList<QVariantMap> &metas, const char *key)
{
    QStringList list;
    for (const QVariantMap &meta : metas) {
        list.append(meta.value(QLatin1String(key)).toString());
    }
    return list;
}

} // namespace

class TestSearchProviderPeers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void clocksLondon();
    void webSearchRow();
    void charactersForAWord();

private:
    // Skips unless @p peer is installed; starts it.
    bool prepare(const Peer &peer);

    RealProviderSession m_session;
    bool m_started = false;
};

void TestSearchProviderPeers::initTestCase()
{
    if (!RealProviderSession::hasXvfb()) {
        QSKIP("Xvfb is not installed; the real search providers need an X display");
    }
    m_started = m_session.start();
    QVERIFY2(m_started, qPrintable(m_session.problem()));
}

bool TestSearchProviderPeers::prepare(const Peer &peer)
{
    if (!QFile::exists(peer.keyFile)) {
        return false;
    }
    const QString problem = m_session.startService(peer.busName);
    if (!problem.isEmpty()) {
        qWarning("%s", qPrintable(QStringLiteral("%1 could not be started: %2").arg(peer.busName, problem)));
        return false;
    }
    return true;
}

#define PREPARE(peer)                                                                                        \
    do {                                                                                                     \
        if (!QFile::exists((peer).keyFile)) {                                                                \
            QSKIP(qPrintable(QStringLiteral("%1 is not installed, so its search provider cannot be tested "  \
                                            "(scripts/setup installs it: apt-get install "                   \
                                            "--no-install-recommends %1)")                                   \
                                 .arg((peer).package)));                                                     \
        }                                                                                                    \
        QVERIFY(prepare(peer));                                                                              \
    } while (false)

// "london": the clocks' results, in its order, as findra's rows. Its metas are numbered by place,
// so none of them carries the id of its result.
void TestSearchProviderPeers::clocksLondon()
{
    PREPARE(clocks);
    const RealProviderSession::Answer answer = m_session.ask(clocks.busName, clocks.path, { "london" });
    QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
    QVERIFY2(!answer.metas.isEmpty(), "the clocks provider found no London");
    QVERIFY(!answer.ids.contains(answer.metas.constFirst().value(QStringLiteral("id")).toString()));

    const RealProviderSession::Result result
        = m_session.findra({ QStringLiteral("--json"), QStringLiteral("london") });
    QVERIFY2(result.status == 0, qPrintable(dump(result)));
    const QList<QJsonObject> rows = result.rowsOf(clocks.runnerId);
    // The texts are the time in each place, which may turn over between the two questions.
    QCOMPARE(values(rows, "subtext"), values(answer.metas, "description"));
    QVERIFY2(
        values(rows, "subtext").contains(QStringLiteral("London, United Kingdom")), qPrintable(dump(result)));
    for (const QJsonObject &row : rows) {
        QVERIFY(!row.value(QStringLiteral("text")).toString().isEmpty());
        QCOMPARE(row.value(QStringLiteral("runnerName")).toString(), QStringLiteral("Clocks"));
    }
}

// Any text gets the browser's one row, "Search the web for ...", named by its result.
void TestSearchProviderPeers::webSearchRow()
{
    PREPARE(web);
    const RealProviderSession::Result result
        = m_session.findra({ QStringLiteral("--json"), QStringLiteral("findra") });
    QVERIFY2(result.status == 0, qPrintable(dump(result)));
    const QList<QJsonObject> rows = result.rowsOf(web.runnerId);
    QCOMPARE(rows.size(), 1);
    const QString text = rows.constFirst().value(QStringLiteral("text")).toString();
    QVERIFY2(text.startsWith(QLatin1String("Search the web for")) && text.contains(QLatin1String("findra")),
        qPrintable(text));
    QCOMPARE(rows.constFirst().value(QStringLiteral("id")).toString(),
        web.runnerId + QStringLiteral("_special:search:findra"));
    QVERIFY(rows.constFirst().value(QStringLiteral("actions")).toArray().contains(QStringLiteral("search")));
}

// A word gives the characters whose names have it: the provider's first five, in its order.
void TestSearchProviderPeers::charactersForAWord()
{
    PREPARE(characters);
    const RealProviderSession::Answer answer
        = m_session.ask(characters.busName, characters.path, { QStringLiteral("heart") });
    QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
    QVERIFY2(!answer.metas.isEmpty(), "the characters provider found no heart");

    const RealProviderSession::Result result
        = m_session.findra({ QStringLiteral("--json"), QStringLiteral("heart") });
    QVERIFY2(result.status == 0, qPrintable(dump(result)));
    const QList<QJsonObject> rows = result.rowsOf(characters.runnerId);
    QCOMPARE(values(rows, "text"), values(answer.metas, "name"));
    for (const QJsonObject &row : rows) {
        // The character itself goes to the clipboard.
        QVERIFY(row.value(QStringLiteral("actions")).toArray().contains(QStringLiteral("copy")));
    }
}

TERN5_ISOLATED_TEST_MAIN(TestSearchProviderPeers)

#include "tst_searchproviderpeers.moc"
