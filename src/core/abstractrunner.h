#ifndef LUMORA_ABSTRACTRUNNER_H
#define LUMORA_ABSTRACTRUNNER_H

#include "tern5runner_export.h"

#include "querymatch.h"
#include "runnercontext.h"
#include "runnersyntax.h"

#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <orvservice.h>

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <memory>

class QAction;
class QMimeData;
class OrvPluginInfo;

namespace Lumora {

class AbstractRunnerPrivate;
class DataEngine;
class Package;

/**
 * Base class of every runner, the search plugins that turn a query into matches.
 *
 * A runner author overrides match(); everything else has a working default. The runner's identity
 * (id, name, description, icon) and its result flags come from its plugin metadata record.
 *
 * Threads: match() runs on worker threads, possibly several at once for one runner, while the
 * manager's thread reads the runner's properties. Everything else is called on the manager's thread.
 */
class TERN5RUNNER_EXPORT AbstractRunner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool matchingSuspended READ isMatchingSuspended WRITE suspendMatching NOTIFY matchingSuspended)
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(QString description READ description)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QIcon icon READ icon)
    Q_PROPERTY(int minLetterCount READ minLetterCount WRITE setMinLetterCount)
    Q_PROPERTY(QRegularExpression matchRegex READ matchRegex WRITE setMatchRegex)

public:
    enum Speed {
        SlowSpeed = 0,
        NormalSpeed = 1,
    };
    Q_ENUM(Speed)

    enum Priority {
        LowestPriority = 0,
        LowPriority = 1,
        NormalPriority = 2,
        HighPriority = 3,
        HighestPriority = 4,
    };
    Q_ENUM(Priority)

    /// Selects the metadata() overload that returns the record itself.
    enum RunnerReturnPluginMetaDataConstant { RunnerReturnPluginMetaData = 0 };

    ~AbstractRunner() override;

    /**
     * Finds matches for the context's query and adds them with context.addMatch(es).
     * Called on a worker thread; may run concurrently with itself and with the other operations
     * of this runner, so synchronise your own state. Once the manager has moved on to another
     * query, the context reports isValid() false and refuses further matches.
     * The default does nothing.
     */
    virtual void match(RunnerContext &context);

    /// Calls match() and adapts speed(): a run over 1.5 s demotes, three quick runs promote again.
    void performMatch(RunnerContext &context);

    /// Builds the run options widget of a runner that hasRunOptions(). Manager's thread.
    virtual void createRunOptions(QWidget *widget);

    /**
     * Runs a match this runner produced; reads match.selectedAction(). Manager's thread.
     * May call context.requestQueryStringUpdate() or context.ignoreCurrentMatchForHistory(); when
     * the match cannot be run, call context.reportRunFailure() with a reason for the user, so that
     * the launch is not counted and the front end learns of it. Returning without that means done.
     */
    virtual void run(const RunnerContext &context, const QueryMatch &match);

    /// Categories of the matches; by default a list holding name().
    virtual QStringList categories() const;
    /// Icon of a category; by default icon().
    virtual QIcon categoryIcon(const QString &category) const;

    /// Called when the runner's settings changed. Manager's thread.
    virtual void reloadConfiguration();

    QString id() const;
    QString name() const;
    QString description() const;
    QIcon icon() const;

    /// Never blocks: reports SlowSpeed while the speed is being changed on another thread.
    Speed speed() const;
    Priority priority() const;

    /// Query types this runner does not want; match() is not called for them (the job that would call
    /// it learns the query's type on its worker thread, and ends).
    RunnerContext::Types ignoredTypes() const;
    void setIgnoredTypes(RunnerContext::Types types);

    int minLetterCount() const;
    void setMinLetterCount(int count);

    QRegularExpression matchRegex() const;
    /*
     * With a valid, non-empty expression the runner is asked only for queries it matches. The
     * expression is tried on the job's worker thread, never on the manager's, and only on queries of
     * at most maxExpressionQueryLength characters: longer ones do not reach the runner. An expression
     * that takes longer than maxExpressionMatchMsec on one query is dropped with a warning, and the
     * runner is asked again as if it had none.
     */
    static constexpr int maxExpressionQueryLength = 1000;
    static constexpr int maxExpressionMatchMsec = 100;
    /// Turns the filter on only for a valid expression with a non-empty pattern.
    void setMatchRegex(const QRegularExpression &regex);
    bool hasMatchRegex() const;

    /// Sets matchRegex to "^word1|word2|..." (escaped) and minLetterCount to the shortest word.
    void setTriggerWords(const QStringList &triggerWords);

    bool isMatchingSuspended() const;
    bool hasRunOptions() const;
    /// Whether the runner's answers come from another process (a remote service, another
    /// application's search provider), which may be slow or hang: its jobs queue behind those of
    /// in-process runners of the same priority.
    bool runsOutOfProcess() const;

    QList<RunnerSyntax> syntaxes() const;
    /// The default syntax, or null.
    RunnerSyntax *defaultSyntax() const;

    QAction *action(const QString &id) const;
    QHash<QString, QAction *> actions() const;

    OrvPluginMetaData metadata(RunnerReturnPluginMetaDataConstant) const;
    /// The record converted to the older plugin-info type.
    OrvPluginInfo metadata() const;

    /// An empty package (legacy accessor).
    Package package() const;

Q_SIGNALS:
    /// Emitted by the manager when a match session starts.
    void prepare();
    /// Emitted by the manager when a match session ends.
    void teardown();
    void matchingSuspended(bool suspended);

public Q_SLOTS:
    /// Emits matchingSuspended() when the value changes.
    void suspendMatching(bool suspend);

protected:
    /// For runners that answer through another process; set in the constructor.
    void setRunsOutOfProcess(bool outOfProcess);

    friend class AbstractRunnerPrivate;

    AbstractRunner(const OrvPluginMetaData &pluginMetaData, QObject *parent = nullptr);
    /// The form a plugin factory calls; @p args is not used.
    AbstractRunner(QObject *parent, const OrvPluginMetaData &pluginMetaData, const QVariantList &args);
    /// Legacy factory form: args = [service storage id, metadata record (optional)].
    explicit AbstractRunner(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    /// Legacy service record.
    AbstractRunner(OrvService::Ptr service, QObject *parent = nullptr);
    /// Legacy package folder: metadata read from path + "/metadata.desktop".
    AbstractRunner(QObject *parent, const QString &path);

    /// The match's actions when it is valid, else none.
    virtual QList<QAction *> actionsForMatch(const QueryMatch &match);
    /// Called once by the manager after construction; by default calls reloadConfiguration().
    virtual void init();
    /// Drag data for a match: its URLs, or null when it has none. The caller owns the result.
    virtual QMimeData *mimeDataForMatch(const QueryMatch &match);

    /// This runner's settings: "findrarc", group "Runners", sub-group id() (or "UnnamedRunner").
    OrvConfigGroup config() const;

    void setHasRunOptions(bool hasRunOptions);
    void setSpeed(Speed newSpeed);
    void setPriority(Priority newPriority);

    QAction *addAction(const QString &id, const QIcon &icon, const QString &text);
    void addAction(const QString &id, QAction *action);
    void removeAction(const QString &id);
    void clearActions();

    void addSyntax(const RunnerSyntax &syntax);
    void addSyntax(const QString &exampleQuery, const QString &description);
    void addSyntax(const QStringList &exampleQueries, const QString &description);
    void setDefaultSyntax(const RunnerSyntax &syntax);
    void setSyntaxes(const QList<RunnerSyntax> &syns);

    /// Legacy data-engine access; null without a data-engine provider.
    Q_INVOKABLE Lumora::DataEngine *dataEngine(const QString &name) const;

private:
    bool hasUniqueResults() const;
    bool hasWeakResults() const;

    const std::unique_ptr<AbstractRunnerPrivate> d;
};

} // namespace Lumora

#endif
