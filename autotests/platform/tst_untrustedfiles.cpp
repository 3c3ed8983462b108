// A FIFO, or a link to one, wherever the library reads a file somebody else may have put there is
// refused at once: nothing waits for a writer that never comes.

#include "testenv.h"
#include "warningcapture.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvdesktopfile.h>
#include <orvlanguages_p.h>
#include <runnermanager.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/*
 * Runs action on this thread. Should it still be busy after a generous while (it waits on the
 * FIFO), the FIFO's writing end is opened, which lets the wait end; false then.
 */
bool returnsWithoutWaiting(const QString &fifo, const std::function<void()> &action)
{
    // Guards done, which both threads use. The watchdog also holds it while it probes the FIFO,
    // since wait_for() returns with the lock taken again.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> unblocked { false };
    const QByteArray name = QFile::encodeName(fifo);
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first wait, so an action that ends before the
        // watchdog gets here is not missed: done is already true and the thread leaves at once.
        if (finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            return;
        }
        // Goes on until the action ends, because one action may open the FIFO more than once and
        // each open would wait anew.
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            // Succeeds only while somebody has the FIFO open for reading, which is the fault.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // With no reader the non-blocking open fails and the next round tries again. An action
            // that is merely slow, say 12 seconds without touching the FIFO, therefore still
            // counts as not waiting.
            if (fd >= 0) {
                unblocked = true;
                ::close(fd);
            }
        }
    });
    // Must not throw: leaving with the watchdog still joinable would terminate the program.
    action();
    {
        // Set under the lock, so the change cannot fall between the watchdog's test of done and
        // its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
    // The thread uses this function's locals by reference, so it has to end before they go; the
    // join also makes unblocked final.
    watchdog.join();
    return !unblocked;
}

// Creates missing parent directories and replaces earlier content. False at the first step that
// fails, or on a short write.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

} // namespace

class UntrustedFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fifoRefused_data();
    void fifoRefused();
    void sideFileLinkNotFollowed();
};

void UntrustedFilesTest::fifoRefused_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("link");
    // Two rows for each place, the FIFO itself and a link to it: twelve in all.
    for (const char *place : { "configuration file", "globals file", "desktop file", "state file",
             "side file", "language aliases" }) {
        QTest::newRow(place) << QString::fromLatin1(place) << false;
        QTest::newRow(QByteArray(place).append(", a link to a FIFO").constData())
            << QString::fromLatin1(place) << true;
    }
}

void UntrustedFilesTest::fifoRefused()
{
    QFETCH(QString, place);
    QFETCH(bool, link);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString fifo = scratch.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(QDir().mkpath(configHome) && QDir().mkpath(dataHome));

    // Where the FIFO (or the link to it) goes.
    const QString config = scratch.filePath(QStringLiteral("settingsrc"));
    QString path;
    if (place == QLatin1String("configuration file") || place == QLatin1String("language aliases")) {
        path = config;
    } else if (place == QLatin1String("globals file")) {
        path = configHome + QStringLiteral("/tern5globals");
    } else if (place == QLatin1String("desktop file")) {
        path = scratch.filePath(QStringLiteral("app.desktop"));
    } else if (place == QLatin1String("state file")) {
        path = dataHome + QStringLiteral("/findrastaterc");
    } else if (place == QLatin1String("side file")) {
        QVERIFY(writeFile(config, "[General]\nkept=yes\n"));
        path = config + QStringLiteral(".unsaved-abcdef");
    }
    // The configuration and data directories outlive scratch, and neither link() nor rename()
    // replaces an existing entry, so a leftover would make the next row for that place fail.
    const auto placed = qScopeGuard([&path] { QFile::remove(path); });
    if (link) {
        QVERIFY(QFile::link(fifo, path));
    } else {
        QVERIFY(QFile::rename(fifo, path));
    }
    // After the rename the FIFO exists only at path; with a link it is still at its first name.
    const QString opened = link ? fifo : path;

    WarningCapture warnings(nullptr, WarningCapture::Swallow);
    // Starts false so that a place no branch below handles fails the row.
    bool refused = false;
    const bool prompt = returnsWithoutWaiting(opened, [&] {
        if (place == QLatin1String("configuration file")) {
            const OrvConfig file(path, OrvConfig::SimpleConfig);
            refused = file.groupList().isEmpty();
        } else if (place == QLatin1String("globals file")) {
            // Opens settingsrc, not the planted tern5globals: the FIFO can only be met while the
            // full configuration is put together.
            const OrvConfig file(QStringLiteral("settingsrc"), OrvConfig::FullConfig);
            refused = file.groupList().isEmpty();
        } else if (place == QLatin1String("desktop file")) {
            OrvDesktopFile::ReadStatus status;
            const OrvDesktopFile file(path, &status);
            // Compares the exact status, so a read that fails for another reason does not pass.
            refused = status.result == OrvDesktopFile::ReadStatus::NotRegular;
        } else if (place == QLatin1String("state file")) {
            const Lumora::RunnerManager manager;
            refused = manager.history().isEmpty();
        } else if (place == QLatin1String("side file")) {
            // Cuts at the last dot: "settingsrc.unsaved-abcdef" gives "settingsrc", the regular
            // file beside the FIFO.
            OrvConfig file(path.left(path.lastIndexOf(QLatin1Char('.'))), OrvConfig::SimpleConfig);
            OrvConfigGroup general = file.group("General");
            general.writeEntry("added", QStringLiteral("too"));
            // Here refusal means the configuration works as usual: the old entry is read and the
            // new one can be saved.
            refused = general.readEntry("kept", QString()) == QLatin1String("yes") && file.sync();
        } else if (place == QLatin1String("language aliases")) {
            refused = OrvLanguages::readAliases(path).isEmpty();
        }
    });
    // Needed besides refused: once the watchdog has opened and closed the writing end, a waiting
    // reader sees an empty file and could still report nothing found.
    QVERIFY2(prompt, "the reader waited on the FIFO");
    QVERIFY(refused);
}

// A side file is the writer's own: a link in its place, even to a file of the right form, is not
// applied, and stays for somebody to look at.
void UntrustedFilesTest::sideFileLinkNotFollowed()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("settingsrc"));
    const QString planted = scratch.filePath(QStringLiteral("planted"));
    QVERIFY(writeFile(config, "[General]\nvalue=old\n"));
    QVERIFY(writeFile(planted, "[Set][General]\nvalue=planted\n"));
    QVERIFY(QFile::link(planted, config + QStringLiteral(".unsaved-abcdef")));
    {
        WarningCapture warnings(nullptr, WarningCapture::Swallow);
        OrvConfig file(config, OrvConfig::SimpleConfig);
        // Checked before anything is written, so this covers loading alone.
        QCOMPARE(file.group("General").readEntry("value", QString()), QStringLiteral("old"));
        file.group("General").writeEntry("other", QStringLiteral("x"));
        QVERIFY(file.sync());
    }
    // The first object is gone by now, so this one shows what sync() left: the planted value must
    // not have been merged while saving.
    const OrvConfig file(config, OrvConfig::SimpleConfig);
    QCOMPARE(file.group("General").readEntry("value", QString()), QStringLiteral("old"));
    // isSymLink() looks at the entry itself, so a regular file put in its place would fail too.
    QVERIFY(QFileInfo(config + QStringLiteral(".unsaved-abcdef")).isSymLink());
}

TERN5_ISOLATED_TEST_MAIN(UntrustedFilesTest)

#include "tst_untrustedfiles.moc"
