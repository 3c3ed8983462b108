// The SSH hosts runner's reading of ~/.ssh/known_hosts (runners/sshhosts/sshconfig.h):
// SshConfig::parseKnownHosts() on the input as the file's bytes.
//
// Checks: every name may go to ssh as its destination and was written in the input; a port is 0
// (ssh's own) or one of 1 to 65535 other than 22, and goes to ssh as "-p port"; nothing comes from a
// hashed ("|1|") or marked ("@...") line; and lines are read on their own: the file gives what its
// lines give one by one, in order.

#include "fuzzcommon.h"

#include <sshconfig.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

static QStringList describe(const QVector<SshHost> &hosts)
{
    QStringList result;
    for (const SshHost &host : hosts) {
        result.append(host.name + QLatin1Char(' ') + QString::number(host.port));
    }
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const QVector<SshHost> hosts = SshConfig::parseKnownHosts(text);
    const QString decoded = QString::fromUtf8(text);
    for (const SshHost &host : hosts) {
        FUZZ_CHECK(SshConfig::isHostName(host.name) && !host.fromConfig, Fuzz::show(host.name));
        FUZZ_CHECK(decoded.contains(host.name), Fuzz::show(host.name));
        FUZZ_CHECK(host.port == 0 || (host.port > 0 && host.port <= 65535 && host.port != 22),
            QString::number(host.port));
        const QStringList arguments = host.sshArguments();
        FUZZ_CHECK(arguments.constLast() == host.name
                && (host.port == 0 ? arguments.size() == 1
                                   : arguments.mid(0, 2)
                            == QStringList({ QStringLiteral("-p"), QString::number(host.port) })),
            Fuzz::show(arguments));
    }

    QStringList oneByOne;
    for (const QByteArray &line : text.split('\n')) {
        const QVector<SshHost> found = SshConfig::parseKnownHosts(line);
        const QByteArray start = line.trimmed();
        if (start.startsWith("|1|") || start.startsWith('@')) {
            FUZZ_CHECK(found.isEmpty(), Fuzz::show(QString::fromUtf8(line)));
        }
        oneByOne += describe(found);
    }
    FUZZ_CHECK(oneByOne == describe(hosts), Fuzz::show(describe(hosts)));
    return 0;
}
