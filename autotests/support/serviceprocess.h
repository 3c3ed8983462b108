#ifndef TERN5_SERVICEPROCESS_H
#define TERN5_SERVICEPROCESS_H

// A service started as a real process for a test, with every line it prints on standard output.
// It is ready when its bus name is on the session bus (startOnBus) or when it prints a given line
// (startUntilLine); the destructor terminates it, and kills it if it does not end.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>

struct ServiceProcess
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList lines;

    // Standard error goes to the test's unless @p channels says otherwise.
    explicit ServiceProcess(QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        process->setProcessChannelMode(channels);
        QObject::connect(
            process.get(), &QProcess::readyReadStandardOutput, process.get(), [this] { collect(); });
    }
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    bool startOnBus(
        const QString &program, const QStringList &arguments, const QString &busName, int timeout = 30000)
    {
        if (!start(program, arguments)) {
            return false;
        }
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!QTest::qWaitFor(
                [&] {
                    return bus->isServiceRegistered(busName).value()
                        || process->state() == QProcess::NotRunning;
                },
                timeout)
            || !bus->isServiceRegistered(busName).value()) {
            qWarning() << program << "never claimed" << busName << "; it printed" << lines;
            return false;
        }
        return true;
    }

    bool startUntilLine(
        const QString &program, const QStringList &arguments, const QString &line, int timeout = 60000)
    {
        if (!start(program, arguments)) {
            return false;
        }
        if (!QTest::qWaitFor(
                [&] { return lines.contains(line) || process->state() == QProcess::NotRunning; }, timeout)
            || !lines.contains(line)) {
            qWarning() << program << "never printed" << line << "; it printed" << lines;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (process->state() == QProcess::NotRunning) {
            return;
        }
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

private:
    bool start(const QString &program, const QStringList &arguments)
    {
        process->start(program, arguments);
        if (!process->waitForStarted(20000)) {
            qWarning() << program << "did not start:" << process->errorString();
            return false;
        }
        return true;
    }

    void collect()
    {
        m_pending += process->readAllStandardOutput();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            lines.append(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    QByteArray m_pending;
};

#endif
