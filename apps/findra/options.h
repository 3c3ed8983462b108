#ifndef FINDRA_OPTIONS_H
#define FINDRA_OPTIONS_H

#include <QString>
#include <QStringList>

namespace Findra {

/// What the command line asks for.
struct Options
{
    enum Mode {
        Query, // findra TEXT...
        Interactive, // findra -i [TEXT...]
        ListRunners,
        History,
        Suggest,
        Help,
        Version,
    };
    Mode mode = Query;
    QString query; // the positional arguments joined by spaces, untrimmed
    QString runnerId; // empty: every runner
    bool json = false;
    int runIndex = 0; // 1-based position in the printed list; 0: run nothing
    QString actionId; // empty: the match's default action
    double timeoutSeconds = 5; // 0: wait as long as the runners take
    QString suggestPrefix;
};

/**
 * Reads @p arguments (the program name first). Returns false with a message in @p error for an
 * unknown option, a missing or malformed value, options that do not go together, or a query mode
 * without query text.
 */
bool parseOptions(const QStringList &arguments, Options *options, QString *error);

/// The usage message, ending in a line break.
QString usageText();

} // namespace Findra

#endif
