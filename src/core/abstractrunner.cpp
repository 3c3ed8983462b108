/*
 * Keeps a runner's properties in a private object and supplies default behaviour for what a
 * subclass leaves alone. Construction stores a metadata record where one is found, then the
 * private init() copies its keys into plain members, which the getters return later without
 * another lookup. Matching enters through performMatch(), which times the virtual match() and
 * moves the speed between slow and normal. The speed has a lock of its own, because a worker may
 * change it while another thread asks. Without a valid record, the identity getters fall back on
 * the object name.
 */
#include "abstractrunner.h"
#include "abstractrunner_p.h"

#include "findra_debug.h"

#include <dataengine.h>
#include <orvplugininfo.h>
#include <orvsharedconfig.h>
#include <package.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMimeData>
#include <QReadLocker>
#include <QWriteLocker>

namespace Lumora {

// The two flags are bit-fields, which take no default initialiser in the class before C++20, so
// they are set here.
AbstractRunnerPrivate::AbstractRunnerPrivate(AbstractRunner *r)
    : runner(r)
    , hasRunOptions(false)
    , suspendMatching(false)
{
}

AbstractRunnerPrivate::~AbstractRunnerPrivate() = default;

void AbstractRunnerPrivate::init()
{
    // Read ahead of the validity check, with 0 (no minimum) as the fallback.
    minLetterCount = runnerDescription.value(QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 0);
    described = runnerDescription.isValid();
    // Without a valid record id and name stay empty, and the getters answer with objectName(),
    // which a subclass can still set after this constructor has run.
    if (!described) {
        return;
    }
    id = runnerDescription.pluginId();
    name = runnerDescription.name();
    const QString regexKey = QStringLiteral("X-Lumora-Runner-Match-Regex");
    if (runnerDescription.rawData().contains(regexKey)) {
        matchRegex = QRegularExpression(runnerDescription.value(regexKey));
        // An empty pattern is valid and would match any query, so it counts as having no filter.
        // setMatchRegex() applies the same test.
        hasMatchRegex = matchRegex.isValid() && !matchRegex.pattern().isEmpty();
    }
    hasUniqueResults = runnerDescription.value(QStringLiteral("X-Lumora-Runner-Unique-Results"), false);
    hasWeakResults = runnerDescription.value(QStringLiteral("X-Lumora-Runner-Weak-Results"), false);
    hasFallbackRows = runnerDescription.value(QStringLiteral("X-Tern5-Runner-Fallback-Rows"), false);
}

void AbstractRunnerPrivate::init(const OrvService::Ptr &service)
{
    // When the service gives no valid info, the record stays empty and init() still runs, leaving
    // the runner undescribed.
    const OrvPluginInfo info(service);
    if (info.isValid()) {
        runnerDescription = info.toMetaData();
    }
    init();
}

AbstractRunner::AbstractRunner(const OrvPluginMetaData &pluginMetaData, QObject *parent)
    : QObject(parent)
    , d(new AbstractRunnerPrivate(this))
{
    // The record has to be in place first: init() takes no argument and reads everything from it.
    d->runnerDescription = pluginMetaData;
    d->init();
}

AbstractRunner::AbstractRunner(
    QObject *parent, const OrvPluginMetaData &pluginMetaData, const QVariantList &args)
    : QObject(parent)
    , d(new AbstractRunnerPrivate(this))
{
    Q_UNUSED(args)
    d->runnerDescription = pluginMetaData;
    d->init();
}

AbstractRunner::AbstractRunner(QObject *parent, const QVariantList &args)
    : QObject(parent)
    , d(new AbstractRunnerPrivate(this))
{
    // With no arguments init() is skipped, so the members keep their initial values: minimum
    // length 0, no expression, not described.
    if (args.isEmpty()) {
        return;
    }
    // A valid record in the second argument wins, and the storage id is then not looked up. One
    // that cannot be converted or is invalid falls through to the lookup by the first argument.
    if (args.size() > 1) {
        const QVariant &second = args.at(1);
        if (second.canConvert<OrvPluginMetaData>()) {
            const OrvPluginMetaData metaData = second.value<OrvPluginMetaData>();
            if (metaData.isValid()) {
                d->runnerDescription = metaData;
                d->init();
                return;
            }
        }
    }
    const OrvService::Ptr service = OrvService::serviceByStorageId(args.at(0).toString());
    if (service) {
        d->init(service);
    } else {
        d->init();
    }
}

AbstractRunner::AbstractRunner(OrvService::Ptr service, QObject *parent)
    : QObject(parent)
    , d(new AbstractRunnerPrivate(this))
{
    d->init(service);
}

AbstractRunner::AbstractRunner(QObject *parent, const QString &path)
    : QObject(parent)
    , d(new AbstractRunnerPrivate(this))
{
    d->runnerDescription
        = OrvPluginInfo::fromDesktopFile(path + QStringLiteral("/metadata.desktop")).toMetaData();
    d->init();
}

// Defaulted here, where the private class is complete, since the unique_ptr has to delete it.
AbstractRunner::~AbstractRunner() = default;

void AbstractRunner::match(RunnerContext &context)
{
    Q_UNUSED(context)
}

/*
 * Speed adaptation. One run slower than 1.5 s demotes a normal runner; three runs faster than
 * 0.25 s on queries longer than two characters promote a slow one again. Short queries and runs
 * between the two limits neither count nor clear the counter; only a demotion clears it.
 */
void AbstractRunner::performMatch(RunnerContext &context)
{
    QElapsedTimer timer;
    timer.start();
    match(context);
    // This is elapsed time, not processor time: a match() that merely waits for a timer or another
    // process counts as slow too.
    const qint64 elapsed = timer.elapsed();
    const Speed current = speed();
    if (current != SlowSpeed && elapsed > 1500) {
        d->fastRuns = 0;
        setSpeed(SlowSpeed);
    } else if (elapsed < 250 && current == SlowSpeed) {
        if (context.query().length() > 2) {
            ++d->fastRuns;
            // The counter goes 1, 2, 3 over three quick runs, so the third is the one that
            // promotes.
            if (d->fastRuns > 2) {
                setSpeed(NormalSpeed);
            }
        }
    }
}

void AbstractRunner::createRunOptions(QWidget *widget)
{
    Q_UNUSED(widget)
}

void AbstractRunner::run(const RunnerContext &context, const QueryMatch &match)
{
    Q_UNUSED(context)
    Q_UNUSED(match)
}

QStringList AbstractRunner::categories() const
{
    return QStringList { name() };
}

QIcon AbstractRunner::categoryIcon(const QString &category) const
{
    Q_UNUSED(category)
    return icon();
}

void AbstractRunner::reloadConfiguration() { }

QList<QAction *> AbstractRunner::actionsForMatch(const QueryMatch &match)
{
    return match.isValid() ? match.actions() : QList<QAction *>();
}

void AbstractRunner::init()
{
    // Kept out of the constructor because a virtual call made there would not reach a subclass's
    // reloadConfiguration().
    reloadConfiguration();
}

QMimeData *AbstractRunner::mimeDataForMatch(const QueryMatch &match)
{
    const QList<QUrl> urls = match.urls();
    if (urls.isEmpty()) {
        return nullptr;
    }
    auto *result = new QMimeData;
    result->setUrls(urls);
    return result;
}

QString AbstractRunner::id() const
{
    // The flag decides, not the text: a valid record with an empty plugin id gives an empty id,
    // not the object name.
    return d->described ? d->id : objectName();
}

QString AbstractRunner::name() const
{
    return d->described ? d->name : objectName();
}

QString AbstractRunner::description() const
{
    return d->runnerDescription.isValid() ? d->runnerDescription.description() : objectName();
}

QIcon AbstractRunner::icon() const
{
    return d->runnerDescription.isValid() ? QIcon::fromTheme(d->runnerDescription.iconName()) : QIcon();
}

AbstractRunner::Speed AbstractRunner::speed() const
{
    // Never wait here: the manager asks while a worker may be changing the speed.
    if (!d->speedLock.tryLockForRead()) {
        return SlowSpeed;
    }
    // Copied while the read lock is held, as a writer may change the member as soon as it is
    // released.
    const Speed s = d->speed;
    d->speedLock.unlock();
    return s;
}

void AbstractRunner::setSpeed(Speed newSpeed)
{
    // Waits for readers to finish. While it holds the lock, speed() cannot get in and answers
    // SlowSpeed. The lock is not recursive, so the caller must not hold it already.
    QWriteLocker locker(&d->speedLock);
    d->speed = newSpeed;
}

AbstractRunner::Priority AbstractRunner::priority() const
{
    return d->priority;
}

void AbstractRunner::setPriority(Priority newPriority)
{
    d->priority = newPriority;
}

RunnerContext::Types AbstractRunner::ignoredTypes() const
{
    return d->blackListed;
}

void AbstractRunner::setIgnoredTypes(RunnerContext::Types types)
{
    d->blackListed = types;
}

int AbstractRunner::minLetterCount() const
{
    return d->minLetterCount;
}

void AbstractRunner::setMinLetterCount(int count)
{
    d->minLetterCount = count;
}

QRegularExpression AbstractRunner::matchRegex() const
{
    return d->matchRegex;
}

void AbstractRunner::setMatchRegex(const QRegularExpression &regex)
{
    d->matchRegex = regex;
    // An invalid expression such as "(" is still stored and returned by matchRegex(), but the
    // filter is off.
    d->hasMatchRegex = regex.isValid() && !regex.pattern().isEmpty();
}

bool AbstractRunner::hasMatchRegex() const
{
    return d->hasMatchRegex;
}

/*
 * The words "define" and "spell" give "^define|spell" and a minimum length of 5. The anchor binds
 * the first alternative only. An empty word adds only its separator, and not even that while the
 * pattern is still just the anchor.
 */
void AbstractRunner::setTriggerWords(const QStringList &triggerWords)
{
    // 0 means that no length has been taken yet. For "define" and "spell" it becomes 6, then 5. An
    // empty list leaves it at 0 and the pattern at "^", which matches any query.
    int minTriggerWordLetters = 0;
    QString constructedRegex = QStringLiteral("^");
    for (const QString &triggerWord : triggerWords) {
        if (constructedRegex.length() > 1) {
            constructedRegex += QLatin1Char('|');
        }
        // Escaped so that a word is taken literally: "c++" becomes "c\+\+". The length below is
        // that of the plain word, 3.
        constructedRegex += QRegularExpression::escape(triggerWord);
        if (minTriggerWordLetters == 0 || triggerWord.length() < minTriggerWordLetters) {
            minTriggerWordLetters = triggerWord.length();
        }
    }
    setMinLetterCount(minTriggerWordLetters);
    setMatchRegex(QRegularExpression(constructedRegex));
}

bool AbstractRunner::isMatchingSuspended() const
{
    return d->suspendMatching;
}

void AbstractRunner::suspendMatching(bool suspend)
{
    // An unchanged value emits nothing, so a listener that writes the same value back does not
    // start a loop.
    if (d->suspendMatching == suspend) {
        return;
    }
    d->suspendMatching = suspend;
    // Emitted after the value is stored, so a slot that calls isMatchingSuspended() sees the new
    // state.
    Q_EMIT matchingSuspended(suspend);
}

bool AbstractRunner::runsOutOfProcess() const
{
    return d->outOfProcess;
}

void AbstractRunner::setRunsOutOfProcess(bool outOfProcess)
{
    d->outOfProcess = outOfProcess;
}

bool AbstractRunner::hasRunOptions() const
{
    return d->hasRunOptions;
}

void AbstractRunner::setHasRunOptions(bool hasRunOptions)
{
    d->hasRunOptions = hasRunOptions;
}

bool AbstractRunner::hasUniqueResults() const
{
    return d->hasUniqueResults;
}

bool AbstractRunner::hasWeakResults() const
{
    return d->hasWeakResults;
}

QAction *AbstractRunner::addAction(const QString &id, const QIcon &icon, const QString &text)
{
    auto *a = new QAction(icon, text, this);
    // Front ends and the run of a match tell actions apart by this id.
    a->setData(id);
    d->actions.insert(id, a);
    return a;
}

void AbstractRunner::addAction(const QString &id, QAction *action)
{
    // The action's parent is left as it is, yet removeAction() and clearActions() delete what is
    // stored here, so it must be allocated with new.
    d->actions.insert(id, action);
}

void AbstractRunner::removeAction(const QString &id)
{
    // An unknown id gives null, and deleting null does nothing.
    QAction *a = d->actions.take(id);
    delete a;
}

QAction *AbstractRunner::action(const QString &id) const
{
    return d->actions.value(id);
}

QHash<QString, QAction *> AbstractRunner::actions() const
{
    return d->actions;
}

void AbstractRunner::clearActions()
{
    // The hashes that actions() returned earlier are copies and still hold these pointers, so they
    // must not be used afterwards.
    qDeleteAll(d->actions);
    d->actions.clear();
}

void AbstractRunner::addSyntax(const RunnerSyntax &syntax)
{
    d->syntaxes.append(syntax);
}

void AbstractRunner::addSyntax(const QString &exampleQuery, const QString &description)
{
    addSyntax(RunnerSyntax(exampleQuery, description));
}

void AbstractRunner::addSyntax(const QStringList &exampleQueries, const QString &description)
{
    addSyntax(RunnerSyntax(exampleQueries, description));
}

void AbstractRunner::setDefaultSyntax(const RunnerSyntax &syntax)
{
    d->syntaxes.append(syntax);
    // The new entry is the last one: with two syntaxes already listed its index is 2. A former
    // default stays in the list as an ordinary entry.
    d->defaultSyntaxIndex = d->syntaxes.size() - 1;
}

void AbstractRunner::setSyntaxes(const QList<RunnerSyntax> &syns)
{
    // The entry that was the default is gone with the old list.
    d->syntaxes = syns;
    d->defaultSyntaxIndex = -1;
}

QList<RunnerSyntax> AbstractRunner::syntaxes() const
{
    return d->syntaxes;
}

RunnerSyntax *AbstractRunner::defaultSyntax() const
{
    // Covers both "no default set" (-1) and an index past the end of the list.
    if (d->defaultSyntaxIndex < 0 || d->defaultSyntaxIndex >= d->syntaxes.size()) {
        return nullptr;
    }
    // Points into the list itself, so it holds only until the syntaxes are next added to or
    // replaced.
    return &d->syntaxes[d->defaultSyntaxIndex];
}

OrvPluginMetaData AbstractRunner::metadata(RunnerReturnPluginMetaDataConstant) const
{
    return d->runnerDescription;
}

OrvPluginInfo AbstractRunner::metadata() const
{
    return OrvPluginInfo::fromMetaData(d->runnerDescription);
}

Package AbstractRunner::package() const
{
    return Package();
}

DataEngine *AbstractRunner::dataEngine(const QString &name) const
{
    return d->dataEngineConsumer.dataEngine(name);
}

OrvConfigGroup AbstractRunner::config() const
{
    // For a runner without a valid record this is the object name, so a change of that name also
    // moves its settings to another group.
    QString group = id();
    if (group.isEmpty()) {
        group = QStringLiteral("UnnamedRunner");
    }
    const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(
        QStringLiteral("findrarc"), OrvConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    // A runner with the id "samplerunner" gets the group "samplerunner" inside "Runners". Those
    // with an empty id share "UnnamedRunner".
    return OrvConfigGroup(config, "Runners").group(group);
}

} // namespace Lumora

#include "moc_abstractrunner.cpp"
