#ifndef APPLICATIONINDEX_H
#define APPLICATIONINDEX_H

#include "desktopexec.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// An action of a desktop entry ("Actions=" with a "[Desktop Action <id>]" group).
struct DesktopAction
{
    QString id;
    QString name;
    QString icon;
    DesktopExec exec;
};

// What the runner needs of one application's desktop entry, read in the current locale.
struct ApplicationEntry
{
    // The desktop file id: the path below the "applications" folder with "/" turned into "-".
    QString storageId;
    QString path;
    QString name;
    QString genericName;
    QString comment;
    QString icon;
    QStringList keywords;
    QString workingDirectory;
    bool terminal = false;
    DesktopExec exec;
    QVector<DesktopAction> actions;

    DesktopExec::Fields fields() const { return { icon, name, path }; }
    const DesktopAction *action(const QString &id) const;

    enum LoadResult {
        Loaded,
        // Not for this list: not an application, hidden, not for this desktop, TryExec missing.
        Skipped,
        // Broken: *problem says why.
        Invalid,
    };
    // Reads @p path. @p currentDesktops are the names of XDG_CURRENT_DESKTOP, checked against
    // OnlyShowIn and NotShowIn. Actions whose command line is broken are left out and reported in
    // *problem, while the entry itself still loads.
    static LoadResult load(
        const QString &path, const QStringList &currentDesktops, ApplicationEntry *entry, QString *problem);
};

/*
 * The applications of the data folders, searchable by name, generic name, keywords and executable
 * name. Built once and then only read, so one index can serve any number of threads.
 *
 * Ranking, best first (relevance; ties go to the shorter name):
 *   name equals the query                               1.0 (the only exact match)
 *   name starts with the query                          0.9
 *   a word of the name starts with the query            0.8
 *   every word of the query starts a word of the name   0.75
 *   generic name, a keyword or the executable equals    0.7
 *     ... starts with the query                         0.65
 *     ... has a word starting with it                   0.6
 *   name contains the query inside a word               0.5
 *   generic name, keyword or executable contain it      0.4
 * Matching ignores case. Matches inside a word need three letters: shorter ones are mostly noise.
 * "Text ed" matches "Text Editor" by word starts.
 */
class ApplicationIndex
{
public:
    struct Hit
    {
        int entry;
        qreal relevance;
        bool exact;
    };

    // Called for each broken desktop file met while building.
    using ProblemHandler = std::function<void(const QString &path, const QString &problem)>;

    // Larger desktop files are skipped as broken; real ones stay far below.
    static const qint64 s_maxFileSize = 1024 * 1024;

    // The "applications" folders of the data locations, the user's first.
    static QStringList applicationFolders();
    // The names listed in XDG_CURRENT_DESKTOP.
    static QStringList currentDesktops();

    // Reads every desktop file below @p folders (earlier folders hide files with the same id in
    // later ones).
    void build(
        const QStringList &folders, const QStringList &currentDesktops, const ProblemHandler &onProblem = {});

    const QVector<ApplicationEntry> &entries() const { return m_entries; }
    // The entry read from @p path, or null.
    const ApplicationEntry *entryForPath(const QString &path) const;
    // The folders the index was read from, with every sub-folder that exists, for watching.
    QStringList scannedFolders() const { return m_scannedFolders; }

    // The best @p limit entries for @p query, best first.
    QVector<Hit> search(const QString &query, int limit) const;

private:
    // The search fields in folded case, each with a mask of the characters it holds, so that an
    // entry missing a letter of the query costs one AND.
    struct Searchable
    {
        QString name;
        QString others; // generic name, keywords, executable name, separated by s_separator
        quint64 nameMask = 0;
        quint64 othersMask = 0;
    };

    QVector<ApplicationEntry> m_entries;
    QVector<Searchable> m_searchable;
    QHash<QString, int> m_byPath;
    QStringList m_scannedFolders;
};

#endif
