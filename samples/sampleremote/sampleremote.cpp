#include "sampleremote.h"

#include "findra1adaptor.h"

#include <QByteArray>
#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {

// One line per call, flushed at once: the reader is usually another process waiting for it.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

RemoteImage blueIcon()
{
    QImage image(10, 10, QImage::Format_RGBA8888);
    image.fill(QColor(Qt::blue));
    RemoteImage remote;
    remote.width = image.width();
    remote.height = image.height();
    remote.rowStride = image.bytesPerLine();
    remote.hasAlpha = true;
    remote.bitsPerSample = 8;
    remote.channels = 4;
    remote.data = QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes()));
    return remote;
}

RemoteMatch match1(const QString &id, const QString &iconName, const QVariantMap &properties)
{
    RemoteMatch match;
    match.id = id;
    match.text = QStringLiteral("Match 1");
    match.iconName = iconName;
    match.type = Lumora::QueryMatch::ExactMatch;
    match.relevance = 0.8;
    match.properties = properties;
    return match;
}

} // namespace

SampleRemote::SampleRemote(const QString &serviceName, bool showLifecycleMethodCalls)
{
    new Findra1Adaptor(this);
    // The records must be known before the first call reaches us, i.e. before the name is ours.
    Lumora::registerRemoteRunnerTypes();
    // Failures are deliberately ignored: a second instance whose name is taken simply stays silent.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerService(serviceName);
    bus.registerObject(QStringLiteral("/wren"), this, QDBusConnection::ExportAdaptors);
    m_showLifecycleMethodCalls = showLifecycleMethodCalls;
}

RemoteActions SampleRemote::Actions()
{
    const QString icon = QStringLiteral("document-browser");
    return {
        RemoteAction { QStringLiteral("action1"), QStringLiteral("Action 1"), icon },
        RemoteAction { QStringLiteral("action2"), QStringLiteral("Action 2"), icon },
    };
}

RemoteMatches SampleRemote::Match(const QString &searchTerm)
{
    printLine("Matching:" + searchTerm.toLocal8Bit());
    if (m_matchDelay > 0) {
        QThread::msleep(static_cast<unsigned long>(m_matchDelay));
    }

    // The first rule that applies wins, so the exact icon query comes before the substring test.
    if (searchTerm == QLatin1String("fooCostomIcon")) {
        return { match1(QStringLiteral("id2"), QString(),
            { { QStringLiteral("icon-data"), QVariant::fromValue(blueIcon()) } }) };
    }
    const QLatin1String delayPrefix("fooDelay");
    if (searchTerm.startsWith(delayPrefix)) {
        bool ok = false;
        const int delay = searchTerm.mid(delayPrefix.size()).toInt(&ok);
        // Anything that is not a plain non-negative number means no delay, so that a negative value
        // can never become an endless sleep.
        if (ok && delay > 0) {
            QThread::msleep(static_cast<unsigned long>(delay));
        }
        return { match1(QStringLiteral("id3"), QStringLiteral("icon1"),
            { { QStringLiteral("actions"), QStringList { QStringLiteral("action1") } } }) };
    }
    if (searchTerm.contains(QLatin1String("foo"))) {
        return { match1(QStringLiteral("id1"), QStringLiteral("icon1"),
            { { QStringLiteral("actions"), QStringList { QStringLiteral("action1") } },
                { QStringLiteral("multiline"), true } }) };
    }
    return {};
}

void SampleRemote::Run(const QString &id, const QString &actionId)
{
    printLine("Running:" + id.toLocal8Bit() + ':' + actionId.toLocal8Bit());
}

void SampleRemote::Teardown()
{
    if (m_showLifecycleMethodCalls) {
        printLine("Teardown");
    }
}

QVariantMap SampleRemote::Config()
{
    if (m_showLifecycleMethodCalls) {
        printLine("Config");
    }
    return {
        { QStringLiteral("MatchRegex"), QStringLiteral("^fo") },
        { QStringLiteral("MinLetterCount"), 4 },
    };
}
