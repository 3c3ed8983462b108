// The SSH hosts runner's reading of ~/.ssh/config (runners/sshhosts/sshconfig.h):
// SshConfig::parseConfig() on the input as the file's bytes.
//
// Checks: every host it returns may go to ssh as its destination (SshConfig::isHostName: no pattern,
// negation, blank or leading "-"), and is ssh's last argument; ports are 0 or valid; Include patterns
// are not empty; and the same text with CRLF line ends reads the same.

#include "fuzzcommon.h"

#include <sshconfig.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

static QStringList describe(const SshConfig::ConfigFile &file)
{
    QStringList result;
    for (const SshHost &host : file.hosts) {
        result.append(host.name + QLatin1Char('|') + host.hostName + QLatin1Char('|') + host.user
            + QLatin1Char('|') + QString::number(host.port));
    }
    return result + file.includes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const SshConfig::ConfigFile file = SshConfig::parseConfig(text);
    for (const SshHost &host : file.hosts) {
        FUZZ_CHECK(SshConfig::isHostName(host.name) && host.fromConfig, Fuzz::show(host.name));
        FUZZ_CHECK(!host.name.contains(QLatin1Char('*')) && !host.name.contains(QLatin1Char('?'))
                && !host.name.startsWith(QLatin1Char('!')) && !host.name.startsWith(QLatin1Char('-')),
            Fuzz::show(host.name));
        FUZZ_CHECK(host.sshArguments() == QStringList { host.name }, Fuzz::show(host.sshArguments()));
        FUZZ_CHECK(host.port >= 0 && host.port <= 65535, QString::number(host.port));
    }
    for (const QString &pattern : file.includes) {
        FUZZ_CHECK(!pattern.isEmpty(), Fuzz::show(file.includes));
    }
    QByteArray crlf = text;
    crlf.replace('\n', "\r\n");
    FUZZ_CHECK(describe(SshConfig::parseConfig(crlf)) == describe(file), Fuzz::show(describe(file)));
    return 0;
}
