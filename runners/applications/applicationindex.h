#ifndef APPLICATIONINDEX_H
#define APPLICATIONINDEX_H

#include "desktopexec.h"

#include <matcher.h>
#include <orvdesktopfile.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ByteReader;
class ByteWriter;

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
    // The same fields as the file holds them without a translation; empty where they equal the
    // translated ones.
    QString untranslatedName;
    QString untranslatedGenericName;
    QStringList untranslatedKeywords;
    QString workingDirectory;
    bool terminal = false;
    DesktopExec exec;
    QVector<DesktopAction> actions;

    DesktopExec::Fields fields() const { return { icon, name, path }; }
    // The line shown under the name: the generic name, or the comment when there is none.
    QString subtext() const { return genericName.isEmpty() ? comment : genericName; }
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
    // The program of TryExec, when it was looked for, goes to *tryExec; what reading the file found (its
    // size and modification time among it) to *seen.
    static LoadResult load(const QString &path, const QStringList &currentDesktops, ApplicationEntry *entry,
        QString *problem, QString *tryExec = nullptr, OrvDesktopFile::ReadStatus *seen = nullptr);
    // Whether TryExec's @p program is there.
    static bool programExists(const QString &program);
};

/*
 * The applications of the data folders, searchable by name, generic name, keywords, executable
 * name and comment, each in the current language and untranslated. Built once and then only read,
 * so one index can serve any number of threads.
 *
 * Lumora::Matcher grades the query against each entry's fields; the relevance is its score, which
 * weighs the fields so (the untranslated ones a little less):
 *   name 1.0, generic name 0.75, keywords and executable name 0.7, comment 0.5
 * so a name equal to the query scores 1.0 (the only exact match), a name starting with it 0.9, a
 * word of the name starting with it 0.8, a keyword equal to it 0.7, and typos never more than 0.2.
 * Within a score the shorter name comes first: "Text ed" finds "Text Editor", "firfox" Firefox.
 *
 * A search ranks the entries without the typo and subsequence grades first; since those score below
 * every other grade, they are looked for only when fewer entries than asked for matched otherwise.
 * Only the entries kept get their matched ranges worked out.
 *
 * What a search touches, so that its cost follows the entries that can match rather than all of
 * them (10,000 entries, the query "e": a few hundred ranked instead of thousands):
 *   1. the entries whose names may match (by their names' signature) are ranked first. Only a name
 *      scores above 0.75 (a generic name equal to the query), so when the limit is filled with names
 *      scoring more, no other entry can enter the list, and the rest is never looked at;
 *   2. otherwise every entry whose signature allows a match is ranked;
 *   3. the fuzzy grades, when still needed, only for the entries that hold a word the query may be a
 *      typo or a subsequence of: the index keeps the distinct words of all entries (a vocabulary) with
 *      the entries holding each, and asks the matcher about each word once.
 *
 * Memory: per entry a packed Lumora::Matcher::FieldSet, two signatures, the texts shown (name,
 * subtext, icon, path) in one string, and its words' places in the vocabulary. The rest of a
 * desktop entry (command lines, actions, keywords) is read again from its file when needed:
 * ApplicationEntry::load(), or entries() for tools and tests.
 */
class ApplicationIndex
{
public:
    struct Hit
    {
        int entry;
        qreal relevance;
        bool exact;
        // What matched in the entry's name and in its subtext().
        QVector<Lumora::TextRange> nameRanges;
        QVector<Lumora::TextRange> subtextRanges;
    };

    // Called for each broken desktop file met while building.
    using ProblemHandler = std::function<void(const QString &path, const QString &problem)>;

    // Larger desktop files are skipped as broken; real ones stay far below.
    static const qint64 s_maxFileSize = 1024 * 1024;

    // The "applications" folders of the data locations, the user's first.
    static QStringList applicationFolders();
    // How many threads a build, or a look at many files, uses at most: as many as the processors this
    // process may run on, four at most.
    static int workerThreads();
    // The names listed in XDG_CURRENT_DESKTOP.
    static QStringList currentDesktops();

    // What an index was built from, so that a copy kept on disk can tell whether it still holds.
    struct Sources
    {
        struct Folder
        {
            QString path;
            qint64 modified = -1; // nanoseconds since the epoch; -1 for a folder that is not there
        };
        struct File
        {
            int folder; // the folder it is in, by its place in folders
            int nameAt; // its name is names.mid(nameAt, nameSize)
            int nameSize;
            qint64 modified;
            qint64 size;
        };
        // The folders (those of build() and their sub-folders) and the desktop files read, with the
        // files' names side by side in one string: a large index has many.
        QVector<Folder> folders;
        QVector<File> files;
        QString names;
        // The programs of TryExec looked for, and whether they were found.
        QVector<QPair<QString, bool>> tryExecs;
        // When the build began, in nanoseconds since the epoch.
        qint64 builtAt = 0;

        // The modification time and size of @p name in the folder open as @p folder (a descriptor,
        // or AT_FDCWD for a path), both -1 when it is not there. Folders have size 0.
        static void stat(int folder, const QString &name, qint64 *modified, qint64 *size);
    };

    // Reads every desktop file below @p folders (earlier folders hide files with the same id in
    // later ones). What was read goes to @p sources, when given.
    void build(const QStringList &folders, const QStringList &currentDesktops,
        const ProblemHandler &onProblem = {}, Sources *sources = nullptr);

    // Writes the index, for a copy on disk; false when it cannot be kept (fields too long) or the
    // writing failed.
    bool writeTo(ByteWriter &out) const;
    // Reads an index written by writeTo(), to the end of @p in. The bytes are outside input: every
    // count, length and position is checked, and false (the index then empty) means they are not a
    // valid index.
    bool readFrom(ByteReader &in);

    int size() const { return m_summaries.size(); }
    // What a match of entry @p i shows.
    QString name(int i) const;
    QString subtext(int i) const;
    QString icon(int i) const;
    QString path(int i) const;
    QString storageId(int i) const;

    // Every entry in full, read again from its file on the first call (a file gone or broken since
    // the build gives an entry with the name, path and id only). For tools and tests: the runner
    // itself needs only the fields above, and reads one file when it runs a match.
    const QVector<ApplicationEntry> &entries() const;
    // The entry of entries() read from @p path, or null.
    const ApplicationEntry *entryForPath(const QString &path) const;
    // The folders the index was read from, with every sub-folder that exists, for watching.
    QStringList scannedFolders() const { return m_scannedFolders; }

    // The best @p limit entries for @p query, best first.
    QVector<Hit> search(const QString &query, int limit) const;

private:
    // Carries one build() through its steps (applicationindexbuild.cpp).
    class Builder;

    // The fields of an entry's FieldSet; the first ones in this order.
    enum Field { NameField, GenericNameField, CommentField, ProgramField, UntranslatedNameField };

    // The texts a match shows: name, subtext, icon and path (below its folder, when it has one), one
    // after the other in m_summaryText from textAt to the next entry's textAt; the other places are
    // counted from textAt.
    struct Summary
    {
        int textAt = 0;
        int subtextAt = 0;
        int iconAt = 0;
        int pathAt = 0;
        int idAt = 0; // where the path below the "applications" folder begins
        // The folder the path is below, by its place in m_pathPrefixes; -1: the path is whole.
        qint16 folder = -1;
        // The field shown as the subtext: GenericName or Comment.
        quint8 subtextField = 0;
    };

    // Distinct folded words of all entries, and the entries holding each (sorted, each once).
    struct Vocabulary
    {
        QString text;
        QVector<int> wordAt; // word w is text[wordAt[w], wordAt[w + 1])
        QVector<quint64> characters; // per word, Lumora::Matcher::tokenSignature(word).characters
        QVector<int> postingAt; // its entries are postings[postingAt[w], postingAt[w + 1])
        QVector<int> postings;
    };

    // Per pair of characters that begin two consecutive words of a field, the entries holding one
    // (sorted, each once): where a query word may match as Initials.
    struct InitialPairs
    {
        QVector<quint32> keys; // sorted; first << 16 | second
        QVector<int> postingAt;
        QVector<int> postings;
    };

    // The entries that may match @p word by a grade other than Typo or Subsequence, marked in
    // @p marks (one per entry: 2 where it may begin a word or match as initials, 1 where it can be a
    // Substring only); false, leaving @p marks alone, when any entry may.
    bool markPlain(const QString &word, std::vector<char> *marks) const;
    // The entries holding a word @p fuzzy may match as Typo or Subsequence, marked in @p marks.
    void markFuzzy(const QString &word, std::vector<char> *marks) const;

    struct Loaded
    {
        std::once_flag once;
        QVector<ApplicationEntry> entries;
        QHash<QString, int> byPath;
    };

    QStringView summaryPart(int i, int part) const;
    QStringView summaryText(int i) const;

    QVector<Summary> m_summaries;
    QString m_summaryText; // all entries' texts, in one block rather than a string each
    // The folders read, each with a "/" at the end: the summaries' paths are below them.
    QStringList m_pathPrefixes;
    QVector<Lumora::Matcher::FieldSet> m_fields;
    // Per entry, what its fields hold, and what its names hold, side by side so that a query rules
    // most entries out fast.
    QVector<Lumora::Matcher::Signature> m_signatures;
    QVector<Lumora::Matcher::Signature> m_nameSignatures;
    Vocabulary m_vocabulary;
    InitialPairs m_initialPairs;
    // The characters of all fields outside the vocabulary's words (Matcher::FieldSet::separators()).
    QString m_separators;
    QStringList m_scannedFolders;
    // entries(), read on demand; shared by the copies of an index.
    std::shared_ptr<Loaded> m_loaded = std::make_shared<Loaded>();
};

#endif
