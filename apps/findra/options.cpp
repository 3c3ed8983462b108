/*
 * Turns the command line into an Options value, or into one message that says why it cannot.
 * parseOptions() lets QCommandLineParser split the arguments, then checks single values first and
 * combinations of options second, and stops at the first problem. The mode starts as Query from
 * the reset of Options and changes only when a mode option is set. Later checks lean on earlier
 * ones, so their order is part of the logic.
 */
#include "options.h"

#include <QCommandLineParser>

#include <cmath>

namespace Findra {

// Written by hand because the options in parseOptions() carry no descriptions. A new option, or a
// new default for timeoutSeconds, has to be entered here as well.
QString usageText()
{
    return QStringLiteral(
        "Usage: findra [OPTIONS] TEXT...\n"
        "       findra -i [OPTIONS] [TEXT...]\n"
        "       findra --list-runners | --history | --suggest PREFIX\n"
        "\n"
        "Runs TEXT as one query over every installed runner and prints the matches, best first:\n"
        "position, relevance, runner, text and subtext.\n"
        "\n"
        "Options:\n"
        "  -i, --interactive   search as you type: Up and Down select, Tab picks an action,\n"
        "                      Enter runs the selected match, Escape or Ctrl-C quits\n"
        "  --runner ID         ask only the runner ID\n"
        "  --json              one JSON object per line\n"
        "  --run N             run the N-th match of the list\n"
        "  --action ID         with --run: run it through the match's action ID\n"
        "  --timeout SECONDS   stop waiting for runners after SECONDS (default 5; 0: no limit)\n"
        "  --list-runners      list the installed runners and the queries they understand\n"
        "  --history           print the queries whose matches were run, latest first\n"
        "  --suggest PREFIX    print the latest history entry that starts with PREFIX\n"
        "  -h, --help          show this message\n"
        "  --version           print findra's version\n"
        "\n"
        "Put -- before query text that starts with a dash.\n");
}

// When parsing itself fails, *options is left untouched; after a later failure it may be partly
// filled. Callers should therefore read it only when the result is true.
bool parseOptions(const QStringList &arguments, Options *options, QString *error)
{
    QCommandLineParser parser;
    // Letters after a single dash are separate short options: "-ih" means "-i -h".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Options are recognized after query text too, so "findra foo --json" prints JSON; everything
    // after "--" is query text.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The long name comes last in the list, because the message about combined modes takes
    // names().constLast().
    const QCommandLineOption interactive({ QStringLiteral("i"), QStringLiteral("interactive") }, QString());
    const QCommandLineOption runner(QStringLiteral("runner"), QString(), QStringLiteral("ID"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption run(QStringLiteral("run"), QString(), QStringLiteral("N"));
    const QCommandLineOption action(QStringLiteral("action"), QString(), QStringLiteral("ID"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption listRunners(QStringLiteral("list-runners"), QString());
    const QCommandLineOption history(QStringLiteral("history"), QString());
    const QCommandLineOption suggest(QStringLiteral("suggest"), QString(), QStringLiteral("PREFIX"));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions(
        { interactive, runner, json, run, action, timeout, listRunners, history, suggest, help, version });

    // parse() only reports a problem, where process() would print a message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    *options = Options();
    // Help and version return before any value is checked, so "--help --run x" still shows the
    // help. When both are given, help wins. An unknown option has already failed above.
    if (parser.isSet(help)) {
        options->mode = Options::Help;
        return true;
    }
    if (parser.isSet(version)) {
        options->mode = Options::Version;
        return true;
    }

    // The words foo and bar become "foo bar"; spaces inside a quoted argument are kept.
    options->query = parser.positionalArguments().join(QLatin1Char(' '));
    // value() gives the last occurrence of a repeated option and an empty string for one that was
    // not given.
    options->runnerId = parser.value(runner);
    options->json = parser.isSet(json);
    options->actionId = parser.value(action);
    options->suggestPrefix = parser.value(suggest);

    // An empty id would later mean every runner, so an explicit --runner "" is refused instead of
    // quietly widening the query.
    if (parser.isSet(runner) && options->runnerId.isEmpty()) {
        *error = QStringLiteral("--runner needs a runner id");
        return false;
    }
    if (parser.isSet(run)) {
        bool ok = false;
        options->runIndex = parser.value(run).toInt(&ok);
        // 0 stands for "run nothing" in runIndex, so it cannot be accepted as a match number. "0",
        // "-2" and "2x" all end here.
        if (!ok || options->runIndex < 1) {
            *error
                = QStringLiteral("--run needs a match number from 1 on, not \"%1\"").arg(parser.value(run));
            return false;
        }
    }
    if (parser.isSet(action) && !parser.isSet(run)) {
        *error = QStringLiteral("--action goes with --run N");
        return false;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        options->timeoutSeconds = parser.value(timeout).toDouble(&ok);
        if (!ok || !std::isfinite(options->timeoutSeconds) || options->timeoutSeconds < 0) {
            *error = QStringLiteral("--timeout needs a number of seconds, not \"%1\"")
                         .arg(parser.value(timeout));
            return false;
        }
    }

    // Exactly one mode; the query modes are the default.
    QStringList modes;
    // The names are gathered in this fixed order, whatever the order on the command line:
    // "--history -i" is reported as "--interactive and --history cannot be combined".
    for (const QCommandLineOption *option : { &interactive, &listRunners, &history, &suggest }) {
        if (parser.isSet(*option)) {
            modes.append(QStringLiteral("--") + option->names().constLast());
        }
    }
    if (modes.size() > 1) {
        *error = QStringLiteral("%1 cannot be combined").arg(modes.join(QStringLiteral(" and ")));
        return false;
    }
    // At most one of these is set from here on; with none of them the mode stays Query.
    if (parser.isSet(interactive)) {
        options->mode = Options::Interactive;
    } else if (parser.isSet(listRunners)) {
        options->mode = Options::ListRunners;
    } else if (parser.isSet(history)) {
        options->mode = Options::History;
    } else if (parser.isSet(suggest)) {
        options->mode = Options::Suggest;
    }

    const bool queryMode = options->mode == Options::Query || options->mode == Options::Interactive;
    // Outside the query modes exactly one mode option was set, so modes has an entry and
    // constFirst() may be called.
    if (!queryMode) {
        if (!options->query.isEmpty()) {
            *error = QStringLiteral("%1 takes no query text").arg(modes.constFirst());
            return false;
        }
        // --action needs no entry: it was refused above unless --run is set, and --run is in this
        // list.
        for (const QCommandLineOption *option : { &runner, &run, &timeout }) {
            if (parser.isSet(*option)) {
                *error = QStringLiteral("--%1 goes with a query, not with %2")
                             .arg(option->names().constFirst(), modes.constFirst());
                return false;
            }
        }
    }
    if (options->mode == Options::Interactive) {
        // The same holds here: refusing --run also rules out --action. --runner and --timeout are
        // accepted together with --interactive.
        for (const QCommandLineOption *option : { &json, &run }) {
            if (parser.isSet(*option)) {
                *error
                    = QStringLiteral("--%1 does not go with --interactive").arg(option->names().constFirst());
                return false;
            }
        }
    }
    // A blank query would be no query at all; a single runner may be asked with nothing, though,
    // since some list everything they have for an empty query.
    if (options->mode == Options::Query && options->query.trimmed().isEmpty()
        && options->runnerId.isEmpty()) {
        *error = QStringLiteral("no query given");
        return false;
    }
    return true;
}

} // namespace Findra
