#include "sshconfig.h"

QStringList SshHost::sshArguments() const
{
    // An alias's own Port is ssh's to apply from the configuration.
    if (port > 0 && !fromConfig) {
        return { QStringLiteral("-p"), QString::number(port), name };
    }
    return { name };
}

namespace SshConfig {

bool isHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('-'))) {
        return false;
    }
    for (const QChar c : name) {
        if (c.isLetterOrNumber()) {
            continue;
        }
        switch (c.unicode()) {
        case '.':
        case '-':
        case '_':
        case ':': // IPv6 addresses
        case '%': // and their zone
        case '@':
        case '+':
            continue;
        default:
            return false;
        }
    }
    return true;
}

QString displayName(const QString &name, int port)
{
    if (port <= 0) {
        return name;
    }
    const QString host = name.contains(QLatin1Char(':')) ? QLatin1Char('[') + name + QLatin1Char(']') : name;
    return host + QLatin1Char(':') + QString::number(port);
}

QStringList splitArguments(const QString &line)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (const QChar c : line) {
        if (!quoted && !inWord && c == QLatin1Char('#')) {
            // A comment may end the line after its arguments.
            break;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord) {
        words.append(word);
    }
    return words;
}

static QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> result = text.split('\n');
    for (QByteArray &line : result) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return result;
}

ConfigFile parseConfig(const QByteArray &text)
{
    ConfigFile file;
    // The hosts of the block being read, as indices into file.hosts.
    int blockStart = file.hosts.size();
    bool hostNameSet = false;
    bool userSet = false;
    bool portSet = false;
    for (const QByteArray &raw : lines(text)) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        // The keyword ends at the first blank or "="; one "=" may stand between keyword and arguments.
        int end = 0;
        while (end < line.size() && line.at(end) != QLatin1Char(' ') && line.at(end) != QLatin1Char('\t')
            && line.at(end) != QLatin1Char('=')) {
            ++end;
        }
        const QString keyword = line.left(end).toLower();
        QString rest = line.mid(end).trimmed();
        if (rest.startsWith(QLatin1Char('='))) {
            rest = rest.mid(1).trimmed();
        }
        const QStringList arguments = splitArguments(rest);

        if (keyword == QLatin1String("host") || keyword == QLatin1String("match")) {
            blockStart = file.hosts.size();
            hostNameSet = userSet = portSet = false;
            if (keyword == QLatin1String("match")) {
                continue;
            }
            for (const QString &pattern : arguments) {
                if (!isHostName(pattern)) {
                    continue;
                }
                SshHost host;
                host.name = pattern;
                host.fromConfig = true;
                file.hosts.append(host);
            }
        } else if (keyword == QLatin1String("include")) {
            for (const QString &pattern : arguments) {
                if (!pattern.isEmpty()) {
                    file.includes.append(pattern);
                }
            }
        } else if (arguments.isEmpty()) {
            continue;
        } else if (keyword == QLatin1String("hostname") && !hostNameSet) {
            // The first value of a block counts, as for ssh; "%h" and the like are left as written.
            hostNameSet = true;
            for (int i = blockStart; i < file.hosts.size(); ++i) {
                file.hosts[i].hostName = arguments.constFirst();
            }
        } else if (keyword == QLatin1String("user") && !userSet) {
            userSet = true;
            for (int i = blockStart; i < file.hosts.size(); ++i) {
                file.hosts[i].user = arguments.constFirst();
            }
        } else if (keyword == QLatin1String("port") && !portSet) {
            portSet = true;
            bool ok = false;
            const int port = arguments.constFirst().toInt(&ok);
            if (ok && port > 0 && port < 65536) {
                for (int i = blockStart; i < file.hosts.size(); ++i) {
                    file.hosts[i].port = port;
                }
            }
        }
    }
    return file;
}

QVector<SshHost> parseKnownHosts(const QByteArray &text)
{
    QVector<SshHost> hosts;
    for (const QByteArray &raw : lines(text)) {
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.isEmpty() || fields.constFirst().isEmpty() || fields.constFirst().startsWith('#')) {
            continue;
        }
        // Marked lines (@cert-authority, @revoked and whatever comes later) name no host to offer.
        // Without a key type and a key the line is not an entry.
        if (fields.constFirst().startsWith('@') || fields.size() < 3) {
            continue;
        }
        const QByteArray &names = fields.constFirst();
        if (names.startsWith("|1|")) {
            continue;
        }
        for (const QByteArray &entry : names.split(',')) {
            QString name = QString::fromUtf8(entry);
            int port = 0;
            if (name.startsWith(QLatin1Char('['))) {
                const int close = name.indexOf(QLatin1String("]:"));
                bool ok = false;
                port = close > 1 ? name.mid(close + 2).toInt(&ok) : 0;
                if (!ok || port <= 0 || port > 65535) {
                    continue;
                }
                name = name.mid(1, close - 1);
                if (port == 22) {
                    port = 0;
                }
            }
            if (!isHostName(name)) {
                continue;
            }
            SshHost host;
            host.name = name;
            host.port = port;
            hosts.append(host);
        }
    }
    return hosts;
}

} // namespace SshConfig
