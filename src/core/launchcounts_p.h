#ifndef LUMORA_LAUNCHCOUNTS_P_H
#define LUMORA_LAUNCHCOUNTS_P_H

#include <QHash>
#include <QString>
#include <QStringList>

namespace Lumora {

/*
 * How often each match id was run: what raises a match's relevance, and what the state file keeps
 * ("LaunchCounts", launchcounts.cpp). Counts of this process that the file does not have yet are told
 * apart from those read from it, so that a save adds only this process's launches to what other
 * processes wrote meanwhile.
 *
 * A value; the context record holds one and guards it with its lock.
 */
class LaunchCounts
{
public:
    // The count of @p id, 0 when it was never run.
    int count(const QString &id) const { return m_counts.value(id, 0); }
    bool isEmpty() const { return m_counts.isEmpty(); }

    // @p id was run once more, after every earlier one.
    void counted(const QString &id);

    // What a save hands to the state file: the launches since the last save, every count known here,
    // and the ids run since then, most recent first. From then on those launches count as saved.
    struct Unsaved
    {
        QHash<QString, int> added;
        QHash<QString, int> counts;
        QStringList recent;
    };
    Unsaved takeUnsaved();

    // @p stored counts read from the state file (the first storedLimit of them); launches not saved
    // yet stay on top of them.
    void merge(const QHash<QString, int> &stored);

    // The state file keeps at most this many ids, the most recently run ones.
    static constexpr int storedLimit = 1000;

private:
    QHash<QString, int> m_counts;
    // m_counts as last read from or handed to the state file: what a save adds is the difference.
    QHash<QString, int> m_saved;
    // When each id counted since the last save was last run (m_serial, rising).
    QHash<QString, quint64> m_lastRun;
    quint64 m_serial = 0;
};

} // namespace Lumora

#endif
