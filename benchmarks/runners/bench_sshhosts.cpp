// The SSH hosts runner's match() at 500 hosts: 300 aliases of a generated ~/.ssh/config (with
// HostName, User, three Include files) and 200 names of a generated known_hosts (100 lines of a name
// and its address). What is timed is
// what match() does on every keystroke: the check that no file changed (a few stat() calls), the
// matcher over every host and the rows for the best 20 (SshHosts::matches()).
//
// Baseline: a linear QString::contains(query, Qt::CaseInsensitive) scan of the same 500 names that
// collects the indices of the hits, the least any search of the names must do. The ratio is the cost
// of the matcher's grading (typos, initials, word starts) and of the rows over that floor.
//
// Each sample times a batch of calls and divides; the figure is the median of the samples.
// Target: at most 1 ms per match().

#include "sshhosts.h"

#include "../benchtiming.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int s_samples = 201;
constexpr int s_batch = 20;
constexpr double s_targetNs = 1e6;

template<typename F> double medianNs(F f)
{
    return Bench::medianNs(f, s_samples, s_batch);
}

bool write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

// 300 aliases over a main file and three included ones, 200 known hosts.
bool makeSsh(const QString &ssh)
{
    static const char *const roles[]
        = { "web", "db", "cache", "queue", "build", "mail", "proxy", "backup", "monitor", "search" };
    static const char *const sites[] = { "fra", "ams", "nyc", "sfo", "sgp" };
    QByteArray config = "Host *\n    ServerAliveInterval 60\n\nInclude conf.d/*.conf\n\n";
    QByteArray included[3];
    for (int i = 0; i < 300; ++i) {
        const QByteArray alias
            = QByteArray(roles[i % 10]) + '-' + sites[(i / 10) % 5] + '-' + QByteArray::number(i / 50 + 1);
        const QByteArray block
            = "Host " + alias + "\n    HostName " + alias + ".infra.example.com\n    User ops\n\n";
        (i % 4 == 0 ? config : included[i % 3]) += block;
    }
    // 100 lines of a name and its address: 200 names.
    QByteArray known;
    for (int i = 0; i < 100; ++i) {
        const QByteArray address
            = "10.1." + QByteArray::number(i / 50) + '.' + QByteArray::number(i % 50 + 1);
        const QByteArray names = i % 5 == 0
            ? QByteArray("[git" + QByteArray::number(i) + ".example.org]:2222,[" + address + "]:2222")
            : QByteArray("host" + QByteArray::number(i) + ".lab.example.net," + address);
        known
            += names + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    }
    bool ok = write(ssh + QStringLiteral("/config"), config)
        && write(ssh + QStringLiteral("/known_hosts"), known);
    for (int i = 0; i < 3; ++i) {
        ok = ok && write(ssh + QStringLiteral("/conf.d/part%1.conf").arg(i), included[i]);
    }
    return ok;
}

} // namespace

int main()
{
    QTemporaryDir home;
    const QString ssh = home.filePath(QStringLiteral(".ssh"));
    if (!home.isValid() || !makeSsh(ssh)) {
        std::fprintf(stderr, "sshhosts: cannot write the generated files\n");
        return 1;
    }
    SshHostsCache cache(ssh, home.path());
    QElapsedTimer firstRead;
    firstRead.start();
    const auto index = cache.index();
    const double readMs = firstRead.nsecsElapsed() / 1e6;
    const int hostCount = index->hosts().size();

    QStringList names;
    for (const SshHost &host : index->hosts()) {
        names.append(host.name);
    }

    struct Case
    {
        const char *query;
        const char *what;
    };
    const Case cases[] = {
        { "db-ams", "two words of an alias" },
        { "prxy", "a typo" },
        { "ssh build", "with the ssh prefix" },
        { "git45", "a known host" },
    };
    bool met = true;
    std::printf("sshhosts: %d hosts (read in %.2f ms)\n", hostCount, readMs);
    for (const Case &c : cases) {
        const QString query = QString::fromUtf8(c.query);
        QList<Lumora::QueryMatch> rows;
        std::vector<int> hits;
        const double matchNs = medianNs([&] { rows = SshHosts::matches(nullptr, cache, query); });
        const QString bare = query.startsWith(QLatin1String("ssh ")) ? query.mid(4) : query;
        const double baselineNs = medianNs([&] {
            hits.clear();
            for (int i = 0; i < names.size(); ++i) {
                if (names.at(i).contains(bare, Qt::CaseInsensitive)) {
                    hits.push_back(i);
                }
            }
        });
        met = met && matchNs <= s_targetNs;
        std::printf("sshhosts: \"%s\" (%s): match() %.1f us, %d rows, first \"%s\"\n", c.query, c.what,
            matchNs / 1000, int(rows.size()), rows.isEmpty() ? "" : qPrintable(rows.constFirst().text()));
        std::printf("sshhosts:   baseline %.1f us (substring scan, %d hits); ratio %.1f\n", baselineNs / 1000,
            int(hits.size()), matchNs / baselineNs);
    }
    std::printf("sshhosts: reads of the files during the runs: %d (1: nothing read again while typing)\n",
        cache.readCount());
    std::printf(
        "sshhosts: target <= %.0f us per match(): %s\n", s_targetNs / 1000, met ? "target met" : "NOT met");
    return hostCount == 500 && cache.readCount() == 1 ? 0 : 1;
}
