#ifndef RECENTFILES_H
#define RECENTFILES_H

#include <matcher.h>
#include <querymatch.h>

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>

// One file of the recently-used list.
struct RecentFile
{
    QString path; // absolute, local
    QUrl url; // as the list names it
    QString mimeType; // as the list gives it; may be empty
    QDateTime used; // the latest of the times the list records for it
};

namespace RecentFilesList {

// The largest list read, and the most entries taken from it (the toolkits keep far fewer).
constexpr qint64 s_maxFileBytes = 32 * 1024 * 1024;
constexpr int s_maxEntries = 20000;

/*
 * The files of a recently-used list in XBEL, the format the toolkits write to
 * "$XDG_DATA_HOME/recently-used.xbel":
 *
 *   <xbel version="1.0" xmlns:bookmark="..." xmlns:mime="...">
 *     <bookmark href="file:///home/u/notes.txt" added="2027-01-02T10:00:00.000001Z"
 *               modified="..." visited="...">
 *       <info><metadata owner="http://freedesktop.org">
 *         <mime:mime-type type="text/plain"/> ...
 *
 * Only local files count (a "file:" URL with an absolute path); an entry named twice is taken once,
 * with its latest time. The result is ordered most recently used first (then by path). Malformed XML
 * ends the reading where it starts: what was read before it is kept.
 */
QVector<RecentFile> parse(const QByteArray &xbel);

// The list's path: "recently-used.xbel" in the user's data folder.
QString defaultPath();

} // namespace RecentFilesList

/*
 * The files of one reading of the list, ready to be searched: each file's name and its folder
 * ("~/Documents/work", the home folder shortened) as Lumora::Matcher fields, the name counting more.
 * Immutable once built; safe to search from several threads at once.
 */
class RecentFilesIndex
{
public:
    using Exists = std::function<bool(const QString &path)>;

    struct Hit
    {
        int entry;
        qreal relevance;
        bool exact; // the query is the whole file name
        QVector<Lumora::TextRange> nameRanges;
        QVector<Lumora::TextRange> folderRanges;
    };

    RecentFilesIndex() = default;
    explicit RecentFilesIndex(QVector<RecentFile> files, const QString &home = QString());

    int size() const { return m_files.size(); }
    const RecentFile &file(int entry) const { return m_files.at(entry); }
    QString name(int entry) const { return m_names.at(entry); }
    QString folder(int entry) const { return m_folders.at(entry); }

    /*
     * The files whose name or folder matches @p query, best first, at most @p limit, leaving out
     * those @p exists says are gone (it is asked only about candidates, best first, until @p limit
     * are found). Relevance is the matcher's score, then recency: a file used more recently ranks
     * above one that matches as well, never above one that matches better.
     */
    QVector<Hit> search(const QString &query, int limit, const Exists &exists) const;

private:
    QVector<RecentFile> m_files;
    QVector<QString> m_names;
    QVector<QString> m_folders;
    QVector<Lumora::Matcher::FieldSet> m_fields;
    QVector<Lumora::Matcher::Signature> m_signatures;
};

#endif
