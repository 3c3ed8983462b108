/*
 * Expands a leading tilde by cutting out the user name, resolving it to a home folder and joining
 * the rest back on.
 */
#include "orvshell.h"

#include <QDir>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace OrvShell {

static QString homeOf(const QString &user)
{
    if (user.isEmpty()) {
        return QDir::homePath();
    }
    const QByteArray name = user.toLocal8Bit();
    // sysconf() may return -1 for "no fixed limit", hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pwd;
    passwd *result = nullptr;
    // getpwnam_r, not getpwnam: this may run on several threads at once.
    if (getpwnam_r(name.constData(), &pwd, buffer.data(), buffer.size(), &result) != 0 || !result) {
        return QString();
    }
    // pw_dir points into buffer, so it is converted before the buffer goes.
    return QFile::decodeName(result->pw_dir);
}

QString tildeExpand(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    int end = path.indexOf(QLatin1Char('/'));
    if (end < 0) {
        end = path.size();
    }
    // For "~bob/x" end is 4, giving "bob" here and "/x" below; for "~" the name is empty.
    const QString home = homeOf(path.mid(1, end - 1));
    if (home.isEmpty()) {
        return path;
    }
    return home + path.midRef(end);
}

} // namespace OrvShell
