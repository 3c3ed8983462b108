#ifndef SSHCONFIG_H
#define SSHCONFIG_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A host the user can open a session to, as its configuration or known hosts name it.
struct SshHost
{
    // What "ssh" is given: an alias of the configuration or a name from the known hosts.
    QString name;
    // From the configuration: the HostName, User and Port of the alias's block, when it sets them.
    QString hostName;
    QString user;
    // 0: ssh's own choice; from the known hosts, the port of a "[host]:port" name.
    int port = 0;
    bool fromConfig = false;

    // The arguments of the ssh command line that opens it: "-p 2222 host" for a known host with a
    // port, else the name alone.
    QStringList sshArguments() const;
};

/*
 * Reading the client configuration and the known hosts file. Both readers take bytes that anyone may
 * have written and return only names that are safe to hand to ssh as its destination.
 *
 * Configuration ("Keyword arguments" or "Keyword=arguments", keywords in any case, "#" comments):
 *
 *   Host web db.internal "quoted name"   each pattern is a host, unless it holds "*" or "?" or is
 *   Host *.example.org !bastion          negated: "*.example.org" and "!bastion" are not hosts
 *     HostName 10.0.0.5                  HostName, User and Port of the block go with its hosts
 *   Match host x                         ends the block; a Match block has no hosts
 *   Include work hosts.d/[a-z]?.conf   the patterns, as written, for the file reader to expand
 *
 * Known hosts ("names keytype key [comment]"):
 *
 *   host,10.0.0.5 ssh-ed25519 AAAA...    every name of the comma list
 *   [git.example.org]:2222 ssh-rsa ...   the name with its port
 *   |1|c2FsdA==|aGFzaA== ssh-rsa ...     hashed: nothing to show
 *   @cert-authority *.example.org ...    a key that signs others, @revoked a key to refuse: neither
 *                                        names a host the user connected to
 */
namespace SshConfig {

struct ConfigFile
{
    QVector<SshHost> hosts;
    QStringList includes;
};

// Whether @p name can be offered: no wildcard or negation, no blank or control character, and not
// starting with "-" (which ssh would read as an option).
bool isHostName(const QString &name);
// "host", "host:2222", or "[2001:db8::5]:2222" for an address that holds colons itself.
QString displayName(const QString &name, int port);
// The words of a configuration line, with double quotes grouping; an unquoted word starting with "#"
// begins a comment.
QStringList splitArguments(const QString &line);

ConfigFile parseConfig(const QByteArray &text);
QVector<SshHost> parseKnownHosts(const QByteArray &text);

} // namespace SshConfig

#endif
