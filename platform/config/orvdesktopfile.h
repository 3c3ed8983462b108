#ifndef ORVDESKTOPFILE_H
#define ORVDESKTOPFILE_H

#include "orvconfiggroup.h"

#include <memory>

class OrvDesktopFilePrivate;

/*
 * A file in the Desktop Entry format, opened read-only: groups "[Name]", entries "Key=Value", comments
 * "#", localised keys "Key[locale]".
 *
 * Its groups are ordinary OrvConfigGroups with the format's rules for reading: readEntry() of a key
 * without "[" returns the best translation for the user's languages, else the untranslated value; the
 * escapes \s \n \t \r \\ are decoded, and a string list is split at ";" (an escaped "\;" stays in the
 * element, a trailing ";" is optional). keyList() gives the keys as they stand in the file ("Name[de]"
 * included); hasKey() is true when readEntry() would find a value. Writes are ignored (with one warning
 * per object), and sync() has nothing to write.
 *
 * The user's languages are those the desktop picks translations in, from the environment: LC_ALL,
 * LC_MESSAGES or LANG, the first one set, as lang_COUNTRY.ENCODING@MODIFIER, which gives the suffixes
 * lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER and lang in that order (the encoding is not part of
 * them); unless that locale is "C" or "POSIX", the list in LANGUAGE ("fr:de"), each entry read the same
 * way, comes instead. No locale needs to be installed for this. A program that sets its own default with
 * QLocale::setDefault() gets that locale's language, country and script (as modifier, "latin" for
 * sr_Latn_RS, when it is not the language's usual one). The languages are those in force when the file
 * is read (or read again with reparseConfiguration()).
 */
class TERN5PLATFORM_EXPORT OrvDesktopFile
{
public:
    /*
     * The largest Desktop Entry file read, in bytes: 1 MiB, many times the largest real one. A larger
     * file, whatever size the file system reports for it (files in /proc report 0), gives empty groups
     * and a warning naming this limit; reading stops at the limit.
     */
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // A missing or unreadable file gives empty groups, and so does anything that is not a regular file
    // (symbolic links followed): it is not even opened, so a FIFO or a device never blocks the reader.
    explicit OrvDesktopFile(const QString &fileName);

    // What reading the file found, for a caller that reports failures itself.
    struct ReadStatus
    {
        enum Result {
            Read,
            Missing, // no such file, or a dangling symbolic link
            NotRegular, // a folder, a FIFO, a device, a socket: not opened
            TooLarge, // over MaxFileSize
            Unreadable, // error says why
        };
        Result result = Missing;
        QString error;
        // Size and modification time (ns since the epoch) as the opened file reported them before it
        // was read, or as the path reported them for a file that was refused; -1 when nothing is there.
        qint64 size = -1;
        qint64 modifiedNs = -1;
    };
    // The same, reporting to *status instead of warning when the file cannot be read.
    OrvDesktopFile(const QString &fileName, ReadStatus *status);
    ~OrvDesktopFile();

    // The "[Desktop Entry]" group.
    OrvConfigGroup desktopGroup() const;
    // The "[Desktop Action <action>]" group.
    OrvConfigGroup actionGroup(const QString &action) const;
    bool hasActionGroup(const QString &action) const;
    // Every group of the file, as a file object; groups made from it keep it alive.
    OrvSharedConfig::Ptr config() const;

    // The file name as given.
    QString fileName() const;
    QString readName() const;
    QString readComment() const;
    QString readGenericName() const;
    QString readIcon() const;
    QString readType() const;
    QString readUrl() const;
    QStringList readActions() const;
    bool noDisplay() const;

    // True when path ends in ".desktop"; the file itself is not looked at.
    static bool isDesktopFile(const QString &path);

private:
    Q_DISABLE_COPY(OrvDesktopFile)
    const std::unique_ptr<OrvDesktopFilePrivate> d;
};

#endif
