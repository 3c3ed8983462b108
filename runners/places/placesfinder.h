#ifndef PLACESFINDER_H
#define PLACESFINDER_H

#include <querymatch.h>
#include <runnercontext.h>

#include <QString>
#include <QUrl>
#include <QVector>

// One place a query names, or a completion of a folder path.
struct Place
{
    enum Kind { Folder, File, Network, Completion };
    Kind kind = Folder;
    QString text;
    QString subtext;
    // What opening the place opens; for a completion, the folder it names.
    QUrl url;
    // For a completion: the text to put into the search field.
    QString completion;
    // For a completion: the characters of text that matched what was typed after the last "/".
    QVector<Lumora::TextRange> matchedRanges;
    QString iconName;
    QString mimeType;
    qreal relevance = 0;
    // Typed as a path or URL (an exact match), not just a word that happens to name a folder.
    bool exact = false;
};

/*
 * Turns a query into places: the folder or file it names, a network location, and completions of
 * a folder path.
 *
 *   "/etc", "~/Documents", "Documents/notes.txt", "file:///tmp"
 *        the folder or file itself. "~" and "~user" expand; a relative path is taken from the home
 *        folder. A relative path without any "/" ("Music") still finds a folder or file of that name
 *        in the home folder, but as a possible match only: it may as well be a word.
 *   "https://example.org", "smb://server/share", "\\server\share"
 *        the location itself (from the query type the runner context detected).
 *   "~/Doc", "/usr/l", "~/Documents/", "~/Dokuments", "~/tele"
 *        the child folders of the folder before the last "/" whose names fit the rest as
 *        Lumora::Matcher grades them (a typo, a missing accent and a word inside the name included):
 *        names starting with it in the same case first, then the rest best first, at most
 *        completionLimit. Every child for an empty rest. Hidden folders only when the rest starts
 *        with ".".
 *
 * Not offered: a dangling symbolic link (there is nothing to open), devices and FIFOs, and an
 * executable file (opening it could run it; starting programs is for the command runners).
 */
namespace PlacesFinder {

// The local path @p query names, cleaned; empty when it cannot name one.
QString localPath(const QString &query);
// The URL of a network location typed as @p query; invalid when it is none.
QUrl networkUrl(const QString &query);

QVector<Place> find(const QString &query, Lumora::RunnerContext::Type type, int completionLimit = 20);

} // namespace PlacesFinder

#endif
