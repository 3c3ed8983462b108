// A match whose icon name is a file path shows that file's picture, and a FIFO (or a link to one)
// at that path gives no icon at once instead of freezing the window that draws it.

#include "testenv.h"

#include "runnermatchimageprovider.h"
#include "runnermodel.h"

#include <querymatch.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class UntrustedIconsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconFile_data();
    void iconFile();
};

void UntrustedIconsTest::iconFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("picture") << "picture";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "fifo link";
}

void UntrustedIconsTest::iconFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QString path = dir.filePath(QStringLiteral("icon.png"));
    if (kind == QLatin1String("picture")) {
        QImage red(8, 8, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(path));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("fifo")) {
            path = fifo;
        } else {
            QVERIFY(QFile::link(fifo, path));
        }
    }

    RunnerModel model;
    Lumora::QueryMatch match(nullptr);
    match.setId(QStringLiteral("m"));
    match.setIconName(path);
    QVERIFY(QMetaObject::invokeMethod(
        &model, "matchesChanged", Q_ARG(QList<Lumora::QueryMatch>, QList<Lumora::QueryMatch> { match })));
    QCOMPARE(model.rowCount(), 1);
    const QString id = model.data(model.index(0, 0), RunnerModel::IconSource)
                           .toUrl()
                           .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                           .mid(1);
    QVERIFY(!id.isEmpty());

    // Should drawing wait on the FIFO, its writing end is opened after a generous while, so that the
    // wait ends and the test can fail rather than hang.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool unblocked = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            return;
        }
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                unblocked = true;
                ::close(fd);
            }
        }
    });
    const QImage image = RunnerMatchImageProvider::matchImage(id, QSize(16, 16));
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    QVERIFY2(!unblocked, "drawing waited on the FIFO");
    if (kind == QLatin1String("picture")) {
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.pixelColor(8, 8), QColor(Qt::red));
    } else {
        QVERIFY(image.isNull());
    }
}

TERN5_ISOLATED_TEST_MAIN_WITH(UntrustedIconsTest, QGuiApplication)

#include "tst_untrustedicons.moc"
