#ifndef TERN5_BENCH_DESKTOPCORPUS_H
#define TERN5_BENCH_DESKTOPCORPUS_H

// Generated desktop files for the applications benchmarks: names of one to three words out of fifty
// and a number, twenty translations of the name and the comment, keywords and an action, which is
// the size real ones have.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace BenchCorpus {

inline const char *const s_words[] = { "Image", "Photo", "Text", "Music", "Video", "Sound", "Mail", "Chat",
    "Paint", "Draw", "Office", "Sheet", "Note", "Code", "Term", "File", "Disk", "Net", "Web", "Map", "Clock",
    "Game", "Chess", "Card", "Puzzle", "Backup", "Scan", "Print", "Font", "Color", "Screen", "Record",
    "Stream", "Radio", "News", "Feed", "Book", "Reader", "Viewer", "Editor", "Manager", "Studio", "Player",
    "Browser", "Monitor", "Center", "Tool", "Maker", "Writer", "Finder" };
inline const int s_wordCount = int(sizeof(s_words) / sizeof(s_words[0]));
inline const char *const s_locales[] = { "de", "fr", "es", "it", "pt_BR", "nl", "pl", "sv", "fi", "da", "cs",
    "hu", "ru", "uk", "ja", "zh_CN", "ko", "tr", "el", "ca" };

inline QByteArray word(int i)
{
    return s_words[i % s_wordCount];
}

inline QString nameOf(int i)
{
    // One to three words; the number keeps names apart.
    QByteArray name = word(i * 7 + 3);
    if (i % 3 != 0) {
        name += ' ' + word(i * 13 + 5);
    }
    if (i % 5 == 0) {
        name += ' ' + word(i * 17 + 11);
    }
    return QString::fromLatin1(name + ' ' + QByteArray::number(i));
}

inline QByteArray desktopFile(int i)
{
    const QByteArray name = nameOf(i).toUtf8();
    QByteArray out = "[Desktop Entry]\nType=Application\nName=" + name + "\nGenericName=" + word(i * 3 + 1)
        + ' ' + word(i * 5 + 2) + "\nComment=Works with " + word(i * 11 + 7).toLower() + " files\nIcon=app-"
        + QByteArray::number(i) + "\nExec=/usr/bin/" + word(i).toLower() + "-" + QByteArray::number(i)
        + " --name %c %U\nKeywords=" + word(i * 19 + 1) + ';' + word(i * 23 + 2) + ';' + word(i * 29 + 3)
        + ";\nCategories=Utility;\nTerminal=false\nActions=new;\n";
    for (const char *locale : s_locales) {
        out += "Name[" + QByteArray(locale) + "]=" + name + ' ' + locale + '\n';
        out += "Comment[" + QByteArray(locale) + "]=Comment in " + locale + '\n';
    }
    out += "\n[Desktop Action new]\nName=New Window\nExec=/usr/bin/app-" + QByteArray::number(i) + " --new\n";
    return out;
}

// The one entry the end-to-end runs look for, as an editor's package ships it.
inline QByteArray vimDesktopFile()
{
    return "[Desktop Entry]\nType=Application\nName=Vim\nGenericName=Text Editor\n"
           "Comment=Edit text files\nExec=vim %F\nTerminal=true\nIcon=gvim\n"
           "Keywords=Text;editor;\nCategories=Utility;TextEditor;\nMimeType=text/plain;\n";
}

// Writes @p count files into @p folder: "vim.desktop" and count - 1 generated ones (none for 0).
inline bool writeFolder(const QString &folder, int count, bool withVim = false)
{
    if (!QDir().mkpath(folder)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const bool vim = withVim && i == count - 1;
        QFile file(folder + (vim ? QStringLiteral("/vim.desktop") : QStringLiteral("/app%1.desktop").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(vim ? vimDesktopFile() : desktopFile(i)) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace BenchCorpus

#endif
