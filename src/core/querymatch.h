#ifndef LUMORA_QUERYMATCH_H
#define LUMORA_QUERYMATCH_H

#include "tern5runner_export.h"

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QUrl>
#include <QVariant>
#include <QVector>

class QAction;
class QIcon;
class QWidget;

namespace Lumora {

class AbstractRunner;
class RunnerContext;
class QueryMatchPrivate;

/**
 * A run of characters of a displayed text: the UTF-16 position of its first character and how
 * many it spans. Runners use it to say which part of a match's text fits the query (see Matcher),
 * so that front ends can show it in bold.
 */
struct TextRange
{
    int start = 0;
    int length = 0;

    bool operator==(const TextRange &other) const { return start == other.start && length == other.length; }
    bool operator!=(const TextRange &other) const { return !(*this == other); }
};

/// @p ranges sorted by position, without empty or negative ones, overlapping and touching ones
/// merged into one.
TERN5RUNNER_EXPORT QVector<TextRange> normalizedRanges(QVector<TextRange> ranges);

/**
 * One result of one query: display texts and icon, how well it fits, a stable id, a payload for
 * the producing runner, optional URLs and actions.
 *
 * A small value handle on a copy-on-write record: copies share the record until one of them is
 * modified. Matches are filled in on worker threads and read on others; a shared record is never
 * written (a setter first gives its handle a record of its own), so reading one takes no lock. One
 * handle is not to be used from two threads at once. Two handles compare equal exactly when they
 * share one record.
 */
class TERN5RUNNER_EXPORT QueryMatch
{
public:
    /// Kinds of match; a higher value ranks higher.
    enum Type {
        NoMatch = 0,
        CompletionMatch = 10,
        PossibleMatch = 30,
        InformationalMatch = 50,
        HelperMatch = 70,
        ExactMatch = 100,
    };

    /// A new match produced by @p runner (may be null: such a match is invalid).
    explicit QueryMatch(AbstractRunner *runner = nullptr);
    QueryMatch(const QueryMatch &other);
    QueryMatch &operator=(const QueryMatch &other);
    ~QueryMatch();

    // The same match: one record shared by both copies. Inline, because lists of matches are
    // compared element by element whenever a front end checks what changed.
    bool operator==(const QueryMatch &other) const { return d == other.d; }
    bool operator!=(const QueryMatch &other) const { return d != other.d; }
    /// The match ordering: type, then enabled, then relevance, then reverse text order.
    bool operator<(const QueryMatch &other) const;

    /// The producing runner; null when none was given or it has been destroyed.
    AbstractRunner *runner() const;
    /// True while the producing runner exists.
    bool isValid() const;

    void setType(Type type);
    Type type() const;

    void setMatchCategory(const QString &category);
    /// The stored category, or the runner's name when none is stored.
    QString matchCategory() const;

    /// Values that are not greater than 0 (negative numbers, NaN) are stored as 0.
    void setRelevance(qreal relevance);
    qreal relevance() const;

    /// Stores the payload; while the id is empty or was derived from data, the id follows it.
    void setData(const QVariant &data);
    QVariant data() const;

    /// Without unique results the id is composed as runner id + "_" + @p id.
    void setId(const QString &id);
    /// The stored id, or the runner's id when none is stored.
    QString id() const;

    void setText(const QString &text);
    QString text() const;
    void setSubtext(const QString &text);
    QString subtext() const;

    /**
     * The parts of text() that matched the query, for front ends to highlight. Stored normalized
     * (normalizedRanges()); read back clipped to the text as it is then, so a range never reaches
     * past the end of text(). Empty by default: nothing in particular is highlighted.
     */
    void setMatchedRanges(const QVector<TextRange> &ranges);
    QVector<TextRange> matchedRanges() const;
    /// The same for subtext().
    void setSubtextMatchedRanges(const QVector<TextRange> &ranges);
    QVector<TextRange> subtextMatchedRanges() const;

    void setIcon(const QIcon &icon);
    QIcon icon() const;
    void setIconName(const QString &iconName);
    QString iconName() const;
    void setMimeType(const QString &mimeType);
    QString mimeType() const;
    void setUrls(const QList<QUrl> &urls);
    QList<QUrl> urls() const;

    void setEnabled(bool enable);
    /// True when enabled and the runner still exists.
    bool isEnabled() const;

    /// Actions are owned by their runner; the match holds plain pointers.
    void setActions(const QList<QAction *> &actions);
    void addAction(QAction *action);
    QList<QAction *> actions() const;

    /// The action the user picked, read by the runner when the match runs.
    void setSelectedAction(QAction *action);
    QAction *selectedAction() const;

    void setMultiLine(bool multiLine);
    bool isMultiLine() const;

    /// Hands the match to its runner's run(); does nothing when the runner is gone.
    void run(const RunnerContext &context) const;

    bool hasConfigurationInterface() const;
    void createConfigurationInterface(QWidget *parent);

private:
    QSharedDataPointer<QueryMatchPrivate> d;
};

} // namespace Lumora

Q_DECLARE_TYPEINFO(Lumora::TextRange, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(Lumora::TextRange)
Q_DECLARE_METATYPE(Lumora::QueryMatch)
Q_DECLARE_TYPEINFO(Lumora::QueryMatch, Q_MOVABLE_TYPE);

#endif
