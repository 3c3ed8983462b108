#ifndef ORVCONFIGFILE_P_H
#define ORVCONFIGFILE_P_H

#include "orvfileutils.h"

#include <QByteArray>
#include <QString>

/*
 * The file-system side of the configuration component: the one bounded reader through which every
 * configuration, Desktop Entry and metadata file is read, and the safe replacement of a file on writing.
 */
class OrvConfigFile
{
public:
    enum ReadResult {
        Read, // *data holds the whole file
        Missing, // no such file (a dangling symbolic link included); no error
        Failed, // *error says why; *data is empty
    };

    /*
     * Reads the whole file at path, symbolic links followed unless links says otherwise, when it is a regular
     * file of at most maxSize bytes. The size the file system reports is not trusted: reading stops as soon
     * as more than maxSize bytes came, so that files reporting size 0 (those in /proc) are bounded too.
     * Anything other than a regular file (a folder, a FIFO, a device, a socket) is refused without being
     * read, and nothing blocks.
     *
     * *seen, when given, tells what was found at path: for a file read, its size and modification
     * time as the opened file reported them before it was read (so that a change while it is read
     * shows in a later look); for a refused file, as the path reported them, except that a file found
     * larger than maxSize only while it was read has the size of what came of it.
     */
    struct Seen
    {
        // Both -1 when nothing is there; the size of a folder is 0.
        qint64 size = -1;
        qint64 modifiedNs = -1;
        bool regular = false;
    };
    static ReadResult read(const QString &path, qint64 maxSize, QByteArray *data, QString *error,
        Seen *seen = nullptr, OrvFileUtils::Links links = OrvFileUtils::Links::Follow);

    // "64 MiB (67108864 bytes)": a size for a message.
    static QString sizeText(qint64 bytes);

    // Most symbolic links followed from a file to the file that is written: as many as the kernel follows.
    static constexpr int MaxLinkDepth = 40;

    /*
     * The file that writing path replaces: path itself when it is no symbolic link (*exists tells whether
     * it is there), otherwise the end of its chain of links, which must be a regular file. False with
     * *error for a dangling link, a chain of more than MaxLinkDepth links, or anything that is not a
     * regular file.
     */
    static bool resolveForWriting(const QString &path, QString *target, bool *exists, QString *error);

    /*
     * Replaces target (not a symbolic link: see resolveForWriting()) with data. The data goes to a new
     * temporary file in the same folder, created exclusively under a random name ("<name>.XXXXXX.tmp~",
     * never following or reusing anything planted there) with the permissions of the file it replaces
     * from the start; it is flushed to disk and renamed over target, and then the folder is flushed too.
     * Whoever reads target, and whatever happens to this process, sees the old or the new file, never a
     * part of one. On failure the temporary file is removed and *error says why.
     */
    static bool writeAtomically(const QString &target, const QByteArray &data, QString *error);

    /*
     * Removes temporary files of target that writers killed half-way left behind. Only to be called with
     * the lock file of target held, when no other writer can be busy with one.
     */
    static void removeStaleTemporaries(const QString &target);

    /*
     * Side files of target ("<target>.unsaved-XXXXXX"): writeSideFile() creates a new one holding data,
     * exclusively under a random name, never through a link, readable by the owner alone, flushed to
     * disk. sideFiles() lists the paths of those there now, in name order.
     */
    static bool writeSideFile(const QString &target, const QByteArray &data, QString *path, QString *error);
    static QStringList sideFiles(const QString &target);
};

#endif
