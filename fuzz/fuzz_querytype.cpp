// Query type detection: RunnerContext::setQuery() on text from the input.
//
// A scratch home folder, made once per process, holds folders, files, executables and symbolic links
// (to a folder, to a file, dangling, and one to itself); HOME points at it, so that "~" expands there,
// and PATH holds only its bin folder, so that the executables found are ours alone.
//
// Input: up to two queries, one per line. The first is set and then replaced by the second on the same
// context; the result must be that of the second on a fresh context, so nothing of the first survives
// the reset. Every result must be a single known type, with a MIME type only for files and folders
// ("inode/folder" for these). A query naming one of the scratch entries, by "~/" path, absolute path or
// file URL, must get that entry's type.

#include "fuzzcommon.h"

#include <runnercontext.h>

#include <QDir>
#include <QFile>

namespace {

using Lumora::RunnerContext;

struct Known
{
    QString path;
    RunnerContext::Type type;
};

QString s_home;
QVector<Known> s_known;

void makeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    Fuzz::writeFile(path, content);
    if (executable) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void makeHome()
{
    s_home = Fuzz::scratchDir() + QStringLiteral("/home");
    QDir home(s_home);
    for (const char *dir : { "Documents", "with space", "bin", ".hidden" }) {
        home.mkpath(QString::fromLatin1(dir));
    }
    makeFile(s_home + QStringLiteral("/Documents/report.txt"), "a report\n");
    makeFile(s_home + QStringLiteral("/notes.md"), "# notes\n");
    makeFile(s_home + QStringLiteral("/with space/a b.txt"), "spaced\n");
    makeFile(s_home + QStringLiteral("/.hidden/data.bin"), QByteArray("\x00\x01\x02", 3));
    makeFile(s_home + QStringLiteral("/bin/tool"), "#!/bin/sh\n", true);
    QFile::link(s_home + QStringLiteral("/Documents"), s_home + QStringLiteral("/link-dir"));
    QFile::link(s_home + QStringLiteral("/notes.md"), s_home + QStringLiteral("/link-file"));
    QFile::link(s_home + QStringLiteral("/missing"), s_home + QStringLiteral("/dangling"));
    QFile::link(s_home + QStringLiteral("/loop"), s_home + QStringLiteral("/loop"));

    s_known = {
        { s_home, RunnerContext::Directory },
        { s_home + QStringLiteral("/Documents"), RunnerContext::Directory },
        { s_home + QStringLiteral("/with space"), RunnerContext::Directory },
        { s_home + QStringLiteral("/.hidden"), RunnerContext::Directory },
        { s_home + QStringLiteral("/link-dir"), RunnerContext::Directory },
        { s_home + QStringLiteral("/Documents/report.txt"), RunnerContext::File },
        { s_home + QStringLiteral("/notes.md"), RunnerContext::File },
        { s_home + QStringLiteral("/with space/a b.txt"), RunnerContext::File },
        { s_home + QStringLiteral("/.hidden/data.bin"), RunnerContext::File },
        { s_home + QStringLiteral("/link-file"), RunnerContext::File },
        { s_home + QStringLiteral("/dangling"), RunnerContext::UnknownType },
        { s_home + QStringLiteral("/loop"), RunnerContext::UnknownType },
        { s_home + QStringLiteral("/bin/tool"), RunnerContext::Executable },
    };

    qputenv("HOME", QFile::encodeName(s_home));
    qputenv("PATH", QFile::encodeName(s_home + QStringLiteral("/bin")));
}

// The type a query must get when it names a scratch entry; None when the oracle has no opinion.
RunnerContext::Type expectedType(const QString &term)
{
    if (term == QLatin1String("tool")) {
        return RunnerContext::Executable;
    }
    QString path;
    if (term == QLatin1String("~") || term.startsWith(QLatin1String("~/"))) {
        path = s_home + term.mid(1);
    } else if (term.startsWith(QLatin1String("file://")) && !term.contains(QLatin1Char('%'))
        && !term.contains(QLatin1Char(' ')) && !term.contains(QLatin1Char('#'))
        && !term.contains(QLatin1Char('?'))) {
        path = term.mid(7);
    } else if (term.startsWith(QLatin1Char('/'))) {
        path = term;
    } else {
        return RunnerContext::None;
    }
    const QString clean = QDir::cleanPath(path);
    const bool isUrl = term.startsWith(QLatin1String("file:"));
    for (const Known &known : qAsConst(s_known)) {
        if (clean == known.path) {
            // A file URL names the file, not a command: whether that makes an executable a File is
            // not this oracle's call.
            return isUrl && known.type == RunnerContext::Executable ? RunnerContext::None : known.type;
        }
        if (known.type == RunnerContext::Executable && !isUrl
            && clean.startsWith(known.path + QLatin1Char(' '))) {
            return RunnerContext::ShellCommand;
        }
    }
    return RunnerContext::None;
}

QString describe(const RunnerContext &context)
{
    return Fuzz::show(context.query()) + QStringLiteral(" -> type ") + QString::number(context.type())
        + QStringLiteral(" mime ") + Fuzz::show(context.mimeType());
}

void checkResult(const RunnerContext &context, const QString &term)
{
    const QString detail = describe(context);
    FUZZ_CHECK(context.query() == term, detail);
    if (term.isEmpty()) {
        return;
    }
    switch (context.type()) {
    case RunnerContext::UnknownType:
    case RunnerContext::NetworkLocation:
    case RunnerContext::Executable:
    case RunnerContext::ShellCommand:
        FUZZ_CHECK(context.mimeType().isEmpty(), detail);
        break;
    case RunnerContext::Directory:
        FUZZ_CHECK(context.mimeType() == QLatin1String("inode/folder"), detail);
        break;
    case RunnerContext::File:
        break;
    default:
        FUZZ_CHECK(false, QStringLiteral("not a single known type: ") + detail);
    }
    const RunnerContext::Type expected = expectedType(term);
    if (expected != RunnerContext::None) {
        FUZZ_CHECK(
            context.type() == expected, detail + QStringLiteral(", expected ") + QString::number(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    makeHome();
    static Fuzz::AppArgs args;
    static QCoreApplication app(args.argc, args.argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList terms = Fuzz::lines(data, size);
    const QString first = terms.value(0);
    const QString second = terms.value(1);

    RunnerContext reused;
    reused.setQuery(first);
    checkResult(reused, first);
    if (terms.size() < 2) {
        return 0;
    }
    reused.setQuery(second);
    checkResult(reused, second);

    RunnerContext fresh;
    fresh.setQuery(second);
    FUZZ_CHECK(fresh.query() == reused.query() && fresh.type() == reused.type()
            && fresh.mimeType() == reused.mimeType(),
        QStringLiteral("after ") + Fuzz::show(first) + QStringLiteral(": ") + describe(reused)
            + QStringLiteral(", fresh: ") + describe(fresh));
    return 0;
}
