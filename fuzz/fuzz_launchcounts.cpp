// The launch-count table of RunnerContext: restore() from the state file's "LaunchCounts" entry, the
// relevance boost it gives, run() counting a launch, and save().
//
// Input: a mode byte, then either the whole state file (even mode; the table is read from the group
// "LumoraRunnerManager", as the manager does) or the entry's elements, one per line, written with
// writeEntry() (odd mode, so any element text gets there, commas and line breaks included).
//
// Checks: what save() writes is "<count> <id>" per element with distinct ids; a second restore/save of it
// gives the same table (the format is stable); a restored count raises a match's relevance by more than 0
// and at most 0.5, a zero count not at all; one run() adds exactly one to a count, also when save()
// merges it into the file the count was read from.

#include "fuzzcommon.h"

#include <abstractrunner.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QJsonObject>
#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace {

// A runner with unique results, so that a match's id is the id it was given, without a prefix.
class UniqueRunner : public Lumora::AbstractRunner
{
public:
    UniqueRunner()
        : Lumora::AbstractRunner(OrvPluginMetaData(
            QJsonObject { { QStringLiteral("OrvPlugin"),
                              QJsonObject { { QStringLiteral("Id"), QStringLiteral("fuzz") } } },
                { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } },
            QStringLiteral("fuzz.json")))
    {
    }
};

const QString s_groupName = QStringLiteral("LumoraRunnerManager");
const QString s_key = QStringLiteral("LaunchCounts");

// The table as save() wrote it: id -> count. Aborts on an element of another form. Unless onto is set,
// the file is written afresh; otherwise what save() adds is merged into the table the file holds.
QMap<QString, int> savedTable(Lumora::RunnerContext &context, const QString &file, bool onto = false)
{
    if (!onto) {
        QFile::remove(file);
    }
    OrvConfig config(file, OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group(s_groupName);
    context.save(group);
    FUZZ_CHECK(!config.isDirty(), QStringLiteral("save() did not sync"));
    const QStringList list
        = OrvConfig(file, OrvConfig::SimpleConfig).group(s_groupName).readEntry(s_key, QStringList());
    static const QRegularExpression form(
        QStringLiteral("\\A(0|[1-9][0-9]*) (.+)\\z"), QRegularExpression::DotMatchesEverythingOption);
    QMap<QString, int> table;
    for (const QString &element : list) {
        const QRegularExpressionMatch match = form.match(element);
        FUZZ_CHECK(match.hasMatch(), QStringLiteral("saved element ") + Fuzz::show(element));
        bool ok = false;
        const int count = match.captured(1).toInt(&ok);
        FUZZ_CHECK(ok, QStringLiteral("saved count ") + Fuzz::show(element));
        FUZZ_CHECK(!table.contains(match.captured(2)),
            QStringLiteral("saved twice: ") + Fuzz::show(match.captured(2)));
        table.insert(match.captured(2), count);
    }
    return table;
}

QString showTable(const QMap<QString, int> &table)
{
    QStringList parts;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        parts.append(QString::number(it.value()) + QLatin1Char(' ') + it.key());
    }
    return Fuzz::show(parts);
}

} // namespace

FUZZ_INITIALIZE_WITH_APPLICATION(QCoreApplication)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = Fuzz::scratchDir();
    Fuzz::Input input(data, size);
    const bool asElements = input.byte() & 1;
    const QByteArray rest = input.rest();

    const QString stateFile = dir + QStringLiteral("/findrastaterc");
    if (asElements) {
        QFile::remove(stateFile);
        OrvConfig config(stateFile, OrvConfig::SimpleConfig);
        config.group(s_groupName)
            .writeEntry(
                s_key, Fuzz::lines(reinterpret_cast<const uint8_t *>(rest.constData()), size_t(rest.size())));
        FUZZ_CHECK(config.sync(), stateFile);
    } else {
        Fuzz::writeFile(stateFile, rest);
    }

    UniqueRunner runner;
    Lumora::RunnerContext context;
    {
        const OrvConfig config(stateFile, OrvConfig::SimpleConfig);
        context.restore(config.group(s_groupName));
    }
    const QMap<QString, int> table = savedTable(context, dir + QStringLiteral("/saved1"));

    Lumora::RunnerContext again;
    {
        const OrvConfig config(dir + QStringLiteral("/saved1"), OrvConfig::SimpleConfig);
        again.restore(config.group(s_groupName));
    }
    const QMap<QString, int> table2 = savedTable(again, dir + QStringLiteral("/saved2"));
    FUZZ_CHECK(table == table2, showTable(table) + QStringLiteral(" != ") + showTable(table2));

    // The boost of each restored count, and one launch of each match.
    const qreal base = 0.25;
    QMap<QString, int> expected;
    int checked = 0;
    for (auto it = table.cbegin(); it != table.cend() && checked < 64; ++it, ++checked) {
        Lumora::QueryMatch match(&runner);
        match.setId(it.key());
        FUZZ_CHECK(match.id() == it.key(), Fuzz::show(match.id()));
        match.setRelevance(base);
        FUZZ_CHECK(context.addMatch(match), Fuzz::show(it.key()));
        const Lumora::QueryMatch added = context.match(it.key());
        FUZZ_CHECK(added.isValid(), Fuzz::show(it.key()));
        const qreal relevance = added.relevance();
        const QString detail = showTable({ { it.key(), it.value() } }) + QStringLiteral(" relevance ")
            + QString::number(relevance, 'g', 17);
        if (it.value() == 0) {
            FUZZ_CHECK(relevance == base, detail);
        } else {
            FUZZ_CHECK(std::isfinite(relevance) && relevance > base && relevance <= base + 0.5, detail);
        }
        context.run(added);
        expected.insert(it.key(), it.value() + (it.value() < INT_MAX ? 1 : 0));
    }
    // Merged into the file the table came from, and written afresh: one more launch each either way.
    for (const bool onto : { true, false }) {
        const QString file = dir + (onto ? QStringLiteral("/saved1") : QStringLiteral("/saved3"));
        const QMap<QString, int> after = savedTable(context, file, onto);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            FUZZ_CHECK(after.value(it.key(), -1) == it.value(),
                QStringLiteral("after one launch: ") + showTable({ { it.key(), after.value(it.key(), -1) } })
                    + QStringLiteral(", expected ") + QString::number(it.value()));
        }
    }
    return 0;
}
