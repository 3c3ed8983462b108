#ifndef TERN5_REALPROVIDERSESSION_H
#define TERN5_REALPROVIDERSESSION_H

// What the tests of real search providers from Debian share: an X display of their own (Xvfb),
// handed to the private session bus so that the providers it starts by activation can open it;
// findra run as a user runs it, over the system's data folder; and the provider asked directly, as
// the other desktop's shell asks it, for the answer findra is compared with.
//
//     RealProviderSession session;
//     QVERIFY2(session.start(), qPrintable(session.problem()));   // in initTestCase()
//     session.findra({ "--json", "london" });

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>

class RealProviderSession
{
public:
    struct Result
    {
        int status = -1;
        QString out;
        QString err;
        // The --json rows of one runner, in findra's order.
        QList<QJsonObject> rowsOf(const QString &runnerId) const
        {
            QList<QJsonObject> rows;
            for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
                if (row.value(QStringLiteral("runnerId")).toString() == runnerId) {
                    rows.append(row);
                }
            }
            return rows;
        }
    };

    // What a provider answered: the ids of its result set and the metas of the first of them.
    struct Answer
    {
        QStringList ids;
        QList<QVariantMap> metas;
        QString error;
    };

    ~RealProviderSession()
    {
        if (m_xvfb) {
            m_xvfb->terminate();
            m_xvfb->waitForFinished(10000);
        }
    }

    // Starts Xvfb and gives its display to the services the bus starts; false, with problem(), when
    // that fails.
    bool start()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            return fail(QStringLiteral("no session bus"));
        }
        if (!m_profile.isValid()) {
            return fail(QStringLiteral("no temporary folder"));
        }
        // A display of its own: Xvfb picks a free number and writes it to the descriptor given.
        m_xvfb = std::make_unique<QProcess>();
        m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb->start(QStringLiteral(XVFB_PATH),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("640x480x24"),
                // No reset when the last client goes, during which a new one finds no display.
                QStringLiteral("-noreset") });
        if (!m_xvfb->waitForStarted(20000)) {
            return fail(m_xvfb->errorString());
        }
        QByteArray number;
        const auto printed = [&] {
            number += m_xvfb->readAllStandardOutput();
            return number.contains('\n') || m_xvfb->state() == QProcess::NotRunning;
        };
        // Whether it did is looked at below.
        static_cast<void>(QTest::qWaitFor(printed, 30000));
        if (!number.contains('\n')) {
            return fail(QStringLiteral("Xvfb printed no display number"));
        }
        const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        // Services the bus starts get the bus's own environment plus these.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusMessage update = busCall(QStringLiteral("UpdateActivationEnvironment"));
        update << QVariant::fromValue(QMap<QString, QString> { { QStringLiteral("DISPLAY"), display } });
        const QDBusMessage reply = QDBusConnection::sessionBus().call(update);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return fail(reply.errorMessage());
        }
        return true;
    }

    static bool hasXvfb()
    {
        return !QStringLiteral(XVFB_PATH).isEmpty() && QFile::exists(QStringLiteral(XVFB_PATH));
    }

    QString problem() const { return m_problem; }

    // Starts the service of @p busName by activation and returns once it owns the name: the
    // provider is running, as in a session where it was used before. Empty, or why not.
    QString startService(const QString &busName)
    {
        QDBusMessage message = busCall(QStringLiteral("StartServiceByName"));
        message << busName << 0u;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
    }

    // Asks the provider at @p busName and @p path for @p terms, and for the metas of the first
    // @p shown ids, as the shell does.
    Answer ask(const QString &busName, const QString &path, const QStringList &terms, int shown = 5)
    {
        Answer answer;
        const QString interface = QStringLiteral("org.gnome.Shell.SearchProvider2");
        QDBusMessage initial
            = QDBusMessage::createMethodCall(busName, path, interface, QStringLiteral("GetInitialResultSet"));
        initial << terms;
        const QDBusMessage ids = QDBusConnection::sessionBus().call(initial, QDBus::Block, 30000);
        if (ids.type() != QDBusMessage::ReplyMessage || ids.signature() != QLatin1String("as")) {
            answer.error
                = ids.errorMessage() + QStringLiteral(" (signature ") + ids.signature() + QLatin1Char(')');
            return answer;
        }
        answer.ids = ids.arguments().constFirst().toStringList();
        QDBusMessage metas
            = QDBusMessage::createMethodCall(busName, path, interface, QStringLiteral("GetResultMetas"));
        metas << QStringList(answer.ids.mid(0, shown));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(metas, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("aa{sv}")) {
            answer.error = reply.errorMessage() + QStringLiteral(" (signature ") + reply.signature()
                + QLatin1Char(')');
            return answer;
        }
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QVariantMap map;
            array >> map;
            answer.metas.append(map);
        }
        array.endArray();
        return answer;
    }

    // findra with @p arguments, over the system's data folder (where the key files and the
    // applications' desktop files are) and settings of the test's own.
    Result findra(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_profile.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("TernDesk"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FINDRA_PATH), arguments);
        Result result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.status = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private:
    static QDBusMessage busCall(const QString &method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    }
    bool fail(const QString &why)
    {
        m_problem = why;
        return false;
    }

    std::unique_ptr<QProcess> m_xvfb;
    QTemporaryDir m_profile;
    QString m_problem;
};

#endif
