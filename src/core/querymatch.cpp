/*
 * Holds one search result as a thin handle over a private record: setters write to the record,
 * getters read from it. Several getters work out their answer at the time of the call, so the
 * category and the id fall back to the runner's while none is set, highlight ranges are cut to the
 * current text, and a match counts as enabled only while its runner exists. The runner can vanish
 * at any time, so methods that use it fetch the pointer once and test that copy. The id may come
 * from the caller or be derived from the data, and a flag records which. Comparison puts the
 * weaker match first.
 */
#include "querymatch.h"
#include "querymatch_p.h"

#include "abstractrunner.h"
#include "abstractrunner_p.h"
#include "runnercontext.h"

#include <QAction>
#include <QIcon>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lumora {

namespace {

// Front ends connect to matchesChanged by name as well as by function pointer, and a queued
// connection made by name looks the argument types up by name: they must be known as soon as the
// library is loaded, not only after the first function-pointer connection registered them.
void registerMatchTypes()
{
    qRegisterMetaType<QueryMatch>("Lumora::QueryMatch");
    qRegisterMetaType<QList<QueryMatch>>("QList<Lumora::QueryMatch>");
}
Q_CONSTRUCTOR_FUNCTION(registerMatchTypes)

// @p ranges (normalized) cut to a text of @p size characters.
QVector<TextRange> clippedRanges(const QVector<TextRange> &ranges, int size)
{
    // Ranges {2, 5} and {9, 3} cut to size 6 give just {2, 4}: the first loses its tail and the
    // second starts past the end.
    QVector<TextRange> clipped;
    for (const TextRange &range : ranges) {
        // The ranges are sorted by start, so once one begins past the text the rest do too.
        if (range.start >= size) {
            break;
        }
        clipped.append(TextRange { range.start, std::min(range.length, size - range.start) });
    }
    return clipped;
}

} // namespace

// Drops ranges with a negative start or no length, sorts the rest and joins those that overlap or
// touch. For example {5, 2}, {0, 3}, {3, 1}, {-1, 4} become {0, 4}, {5, 2}. clippedRanges()
// depends on this order.
QVector<TextRange> normalizedRanges(QVector<TextRange> ranges)
{
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                     [](const TextRange &r) { return r.start < 0 || r.length <= 0; }),
        ranges.end());
    std::sort(ranges.begin(), ranges.end(),
        [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    QVector<TextRange> merged;
    for (const TextRange &range : qAsConst(ranges)) {
        // In 64 bits: start + length of two large ints must not wrap.
        const qint64 end = qint64(range.start) + range.length;
        // The <= joins ranges that merely touch. Taking the larger end below keeps a range that
        // contains the next one whole: {0, 10} followed by {2, 3} stays {0, 10}.
        if (!merged.isEmpty() && range.start <= qint64(merged.last().start) + merged.last().length) {
            TextRange &last = merged.last();
            last.length
                = int(std::min<qint64>(std::max<qint64>(qint64(last.start) + last.length, end) - last.start,
                    std::numeric_limits<int>::max()));
        } else {
            merged.append(range);
        }
    }
    return merged;
}

QueryMatchPrivate::QueryMatchPrivate(AbstractRunner *r)
    : runner(r)
{
}

// Copying the QSharedData base does not take over the reference count; the new record starts its
// own. A field added to the record must be copied here too, or copies silently lose its value.
QueryMatchPrivate::QueryMatchPrivate(const QueryMatchPrivate &other)
    : QSharedData(other)
{
    runner = other.runner;
    type = other.type;
    matchCategory = other.matchCategory;
    id = other.id;
    text = other.text;
    subtext = other.subtext;
    matchedRanges = other.matchedRanges;
    subtextMatchedRanges = other.subtextMatchedRanges;
    mimeType = other.mimeType;
    urls = other.urls;
    icon = other.icon;
    iconName = other.iconName;
    data = other.data;
    relevance = other.relevance;
    selAction = other.selAction;
    enabled = other.enabled;
    idSetByData = other.idSetByData;
    actions = other.actions;
    multiLine = other.multiLine;
}

QueryMatchPrivate::~QueryMatchPrivate() = default;

// With a runner whose id is "files", the new id "a" becomes "files_a", and an empty one gives
// plain "files". A runner with unique results gets the new id unchanged, even when it is empty.
void QueryMatchPrivate::composeId(const QString &newId)
{
    // Look at the runner once: it may be destroyed on another thread at any moment.
    AbstractRunner *r = runner.data();
    if (r && AbstractRunnerPrivate::get(r)->hasUniqueResults) {
        id = newId;
    } else {
        if (r) {
            id = r->id();
        }
        if (!newId.isEmpty()) {
            id += QLatin1Char('_') + newId;
        }
    }
    // Marks the id as explicitly chosen, which is right for setId(); setData() has to raise the
    // flag again after calling this.
    idSetByData = false;
}

QueryMatch::QueryMatch(AbstractRunner *runner)
    : d(new QueryMatchPrivate(runner))
{
}

QueryMatch::QueryMatch(const QueryMatch &other) = default;

QueryMatch &QueryMatch::operator=(const QueryMatch &other)
{
    if (d != other.d) {
        d = other.d;
    }
    return *this;
}

QueryMatch::~QueryMatch() = default;

AbstractRunner *QueryMatch::runner() const
{
    return d->runner.data();
}

bool QueryMatch::isValid() const
{
    return d->runner;
}

void QueryMatch::setType(Type type)
{
    d->type = type;
}

QueryMatch::Type QueryMatch::type() const
{
    return d->type;
}

void QueryMatch::setMatchCategory(const QString &category)
{
    d->matchCategory = category;
}

QString QueryMatch::matchCategory() const
{
    if (d->matchCategory.isEmpty()) {
        if (AbstractRunner *r = d->runner.data()) {
            return r->name();
        }
    }
    return d->matchCategory;
}

void QueryMatch::setRelevance(qreal relevance)
{
    // "not greater than 0" also catches NaN, for which every comparison is false.
    d->relevance = relevance > 0 ? relevance : 0;
}

qreal QueryMatch::relevance() const
{
    return d->relevance;
}

void QueryMatch::setData(const QVariant &data)
{
    QueryMatchPrivate *p = d.data();
    p->data = data;
    // Data supplies the id only while there is none or the present one came from earlier data, so
    // a non-empty id given through setId() survives later calls. Data with an empty string form
    // leaves the id as it was.
    if (p->id.isEmpty() || p->idSetByData) {
        const QString newId = data.toString();
        if (!newId.isEmpty()) {
            p->composeId(newId);
            // Must come after composeId(), which clears the flag; otherwise the next setData()
            // would keep the id of the old data.
            p->idSetByData = true;
        }
    }
}

QVariant QueryMatch::data() const
{
    return d->data;
}

void QueryMatch::setId(const QString &id)
{
    QueryMatchPrivate *p = d.data();
    p->composeId(id);
}

QString QueryMatch::id() const
{
    if (d->id.isEmpty()) {
        if (AbstractRunner *r = d->runner.data()) {
            return r->id();
        }
    }
    return d->id;
}

#define TERN5_STRING_ACCESSORS(setter, getter, field)                                                        \
    void QueryMatch::setter(const QString &value)                                                            \
    {                                                                                                        \
        QueryMatchPrivate *p = d.data();                                                                     \
        p->field = value;                                                                                    \
    }                                                                                                        \
    QString QueryMatch::getter() const                                                                       \
    {                                                                                                        \
        return d->field;                                                                                     \
    }

TERN5_STRING_ACCESSORS(setText, text, text)
TERN5_STRING_ACCESSORS(setSubtext, subtext, subtext)
TERN5_STRING_ACCESSORS(setIconName, iconName, iconName)
TERN5_STRING_ACCESSORS(setMimeType, mimeType, mimeType)

#undef TERN5_STRING_ACCESSORS

void QueryMatch::setMatchedRanges(const QVector<TextRange> &ranges)
{
    // Stored sorted and merged but not cut to the text, so text and ranges may be set in either
    // order.
    const QVector<TextRange> normalized = normalizedRanges(ranges);
    QueryMatchPrivate *p = d.data();
    p->matchedRanges = normalized;
}

QVector<TextRange> QueryMatch::matchedRanges() const
{
    // Cutting happens on each read against the present text; the stored ranges stay whole and
    // reappear if a longer text is set.
    return clippedRanges(d->matchedRanges, d->text.size());
}

void QueryMatch::setSubtextMatchedRanges(const QVector<TextRange> &ranges)
{
    const QVector<TextRange> normalized = normalizedRanges(ranges);
    QueryMatchPrivate *p = d.data();
    p->subtextMatchedRanges = normalized;
}

QVector<TextRange> QueryMatch::subtextMatchedRanges() const
{
    return clippedRanges(d->subtextMatchedRanges, d->subtext.size());
}

void QueryMatch::setIcon(const QIcon &icon)
{
    QueryMatchPrivate *p = d.data();
    p->icon = icon;
}

QIcon QueryMatch::icon() const
{
    return d->icon;
}

void QueryMatch::setUrls(const QList<QUrl> &urls)
{
    QueryMatchPrivate *p = d.data();
    p->urls = urls;
}

QList<QUrl> QueryMatch::urls() const
{
    return d->urls;
}

void QueryMatch::setEnabled(bool enable)
{
    d->enabled = enable;
}

bool QueryMatch::isEnabled() const
{
    // The stored flag is left alone when the runner goes away; only the answer changes, and
    // operator< ranks by this answer.
    return d->enabled && d->runner;
}

void QueryMatch::setActions(const QList<QAction *> &actions)
{
    QueryMatchPrivate *p = d.data();
    p->actions = actions;
}

void QueryMatch::addAction(QAction *action)
{
    QueryMatchPrivate *p = d.data();
    p->actions.append(action);
}

QList<QAction *> QueryMatch::actions() const
{
    return d->actions;
}

void QueryMatch::setSelectedAction(QAction *action)
{
    d->selAction = action;
}

QAction *QueryMatch::selectedAction() const
{
    return d->selAction;
}

void QueryMatch::setMultiLine(bool multiLine)
{
    d->multiLine = multiLine;
}

bool QueryMatch::isMultiLine() const
{
    return d->multiLine;
}

void QueryMatch::run(const RunnerContext &context) const
{
    // Without a runner this does nothing. The enabled state is not consulted here, so callers that
    // care must check it first.
    if (AbstractRunner *r = d->runner.data()) {
        r->run(context, *this);
    }
}

bool QueryMatch::hasConfigurationInterface() const
{
    return false;
}

void QueryMatch::createConfigurationInterface(QWidget *parent)
{
    Q_UNUSED(parent)
}

// Relevances count as equal when they differ by at most one part in 10^12 of the smaller one;
// so an exact 0 equals only 0.
static bool fuzzyEqual(qreal r1, qreal r2)
{
    // For 0.5, a difference of 1e-13 scales to 0.1 and counts as equal, while 1e-12 scales to 1
    // and does not.
    return std::abs(r1 - r2) * 1000000000000.0 <= std::min(std::abs(r1), std::abs(r2));
}

// Compares by type, then enabled state, then relevance, then text; each later key matters only
// when the earlier ones tie.
bool QueryMatch::operator<(const QueryMatch &other) const
{
    if (d->type != other.d->type) {
        return d->type < other.d->type;
    }
    const bool enabled = isEnabled();
    if (enabled != other.isEnabled()) {
        // The two states differ here, so this is true exactly when this match is the disabled one,
        // which ranks it lower.
        return other.isEnabled();
    }
    if (!fuzzyEqual(d->relevance, other.d->relevance)) {
        return d->relevance < other.d->relevance;
    }
    // Among equals the later text ranks lower, so best-first lists read A to Z.
    if (d.constData() == other.d.constData()) {
        return false;
    }
    // Operands are swapped on purpose: "Banana" is less than "Apple" here, so "Apple" comes first
    // in a best-first list.
    return other.d->text < d->text;
}

} // namespace Lumora
