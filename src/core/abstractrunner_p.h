#ifndef LUMORA_ABSTRACTRUNNER_P_H
#define LUMORA_ABSTRACTRUNNER_P_H

#include "abstractrunner.h"

#include <dataengineconsumer.h>

#include <QReadWriteLock>

namespace Lumora {

class AbstractRunnerPrivate
{
public:
    explicit AbstractRunnerPrivate(AbstractRunner *r);
    ~AbstractRunnerPrivate();

    // Applies the metadata record's runner keys.
    void init();
    void init(const OrvService::Ptr &service);

    // What the library asks of any runner beyond its public interface: the manager calls the
    // protected virtuals through these, the context and matches read the result flags.
    static AbstractRunnerPrivate *get(const AbstractRunner *runner) { return runner->d.get(); }
    static void callInit(AbstractRunner *runner) { runner->init(); }
    static QList<QAction *> actionsForMatch(AbstractRunner *runner, const QueryMatch &match)
    {
        return runner->actionsForMatch(match);
    }
    static QMimeData *mimeDataForMatch(AbstractRunner *runner, const QueryMatch &match)
    {
        return runner->mimeDataForMatch(match);
    }

    AbstractRunner::Priority priority = AbstractRunner::NormalPriority;
    AbstractRunner::Speed speed = AbstractRunner::NormalSpeed;
    RunnerContext::Types blackListed;
    OrvPluginMetaData runnerDescription;
    // Read off runnerDescription by init(), when it is valid: asked for on every query, while the
    // record would look them up in its JSON (the name in the current locale) each time.
    bool described = false;
    QString id;
    QString name;
    AbstractRunner *runner;
    int fastRuns = 0;
    QReadWriteLock speedLock;
    QHash<QString, QAction *> actions;
    QList<RunnerSyntax> syntaxes;
    // Index into syntaxes rather than a pointer: the list may reallocate as syntaxes are added.
    int defaultSyntaxIndex = -1;
    bool hasRunOptions : 1;
    bool suspendMatching : 1;
    int minLetterCount = 0;
    QRegularExpression matchRegex;
    bool hasMatchRegex = false;
    bool outOfProcess = false;
    bool hasUniqueResults = false;
    bool hasWeakResults = false;
    // Its matches of type NoMatch are offered only when no other runner has a good one (the
    // manager holds them until the query's jobs are done).
    bool hasFallbackRows = false;
    DataEngineConsumer dataEngineConsumer;
};

} // namespace Lumora

#endif
