// What a query is: a command, a file or folder, a network location or plain text. Worked out once
// per query, on the first runner that asks.

#include "runnercontext_p.h"

#include <orvprotocolinfo.h>
#include <orvshell.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

namespace Lumora {

void RunnerContextPrivate::ensureType()
{
    if (typeKnown.load(std::memory_order_acquire)) {
        return;
    }
    QMutexLocker locker(&typeMutex);
    if (!typeKnown.load(std::memory_order_relaxed)) {
        determineType();
        typeKnown.store(true, std::memory_order_release);
    }
}

void RunnerContextPrivate::determineType()
{
    // A missing or unreadable file, a scheme nobody knows: all of it ends as UnknownType.
    type = RunnerContext::UnknownType;

    QString path = QDir::cleanPath(OrvShell::tildeExpand(term));

    // Commands first, so that an executable named by its full path is never taken for a file.
    const int space = path.indexOf(QLatin1Char(' '));
    if (!QStandardPaths::findExecutable(space < 0 ? path : path.left(space)).isEmpty()) {
        type = space > 0 ? RunnerContext::ShellCommand : RunnerContext::Executable;
        return;
    }

    QUrl url = QUrl::fromUserInput(term);
    // fromUserInput puts "http://" in front of anything without a scheme; undo that guess.
    if (url.scheme() == QLatin1String("http") && !term.startsWith(QLatin1String("http"))) {
        url.setScheme(QString());
    }

    const bool hasScheme = !url.scheme().isEmpty();
    const bool isLocalProtocol
        = hasScheme && OrvProtocolInfo::protocolClass(url.scheme()) == QLatin1String(":local");
    if ((hasScheme && !isLocalProtocol && !url.host(QUrl::FullyDecoded).isEmpty())
        || (hasScheme && isLocalProtocol && url.scheme() != QLatin1String("file"))
        || term.startsWith(QLatin1String("\\\\"))) {
        type = RunnerContext::NetworkLocation;
        return;
    }
    if (hasScheme && !isLocalProtocol) {
        return;
    }

    if (hasScheme) {
        path = QDir::cleanPath(url.toLocalFile());
    }
    if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
        return;
    }

    QFileInfo info(path);
    if (info.isSymLink()) {
        path = info.canonicalFilePath();
        info = QFileInfo(path);
        if (path.isEmpty()) {
            return;
        }
    }
    if (info.isDir()) {
        type = RunnerContext::Directory;
        mimeType = QStringLiteral("inode/folder");
    } else if (info.exists()) {
        type = RunnerContext::File;
        QMimeDatabase db;
        const QMimeType mime = db.mimeTypeForFile(path);
        if (!mime.isDefault()) {
            mimeType = mime.name();
        }
    }
}

} // namespace Lumora
