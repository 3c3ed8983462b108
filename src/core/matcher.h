#ifndef LUMORA_MATCHER_H
#define LUMORA_MATCHER_H

#include "querymatch.h"
#include "tern5runner_export.h"

#include <QSharedDataPointer>
#include <QString>
#include <QStringView>
#include <QVector>

#include <functional>

namespace Lumora {

class MatcherPrivate;
class MatcherFieldPrivate;
class MatcherFieldSetPrivate;

/**
 * Decides whether a candidate fits what the user typed, how well, and which characters of it
 * matched: the one matching rule for every runner, so that "lo writer" or "firfox" behave the
 * same whichever runner offers the result.
 *
 * A candidate is a list of fields (its name, generic name, keywords, program, comment, ...), each
 * with a weight. The query is split into words at white space; every word has to match some field
 * (in any order), and each word is graded in each field, best first:
 *
 *   Exact        the whole query equals the whole field
 *   Prefix       the field starts with the query
 *   WordPrefix   a word of the field starts with it (words also start at a capital after a small
 *                letter: "Office" in "LibreOffice")
 *   Initials     it runs over the starts of consecutive words: "lo" for LibreOffice, "gt" for
 *                "GNOME Terminal", "texted" for "Text Editor"
 *   Substring    it occurs anywhere (three characters or more)
 *   Subsequence  its characters occur in order within one word, from the word's first one, with a
 *                few left out ("thunderbrd"; three characters or more)
 *   Typo         it is within edit distance 1 of a word or a word's beginning for 4 to 7
 *                characters, 2 for longer ones; a swap of two neighbours counts as 1 ("inkscpae")
 *
 * One- and two-character words match only as Prefix, WordPrefix or Initials. Matching ignores
 * case and accents: text is decomposed (NFKD), combining marks dropped and the rest case-folded,
 * so "evolucion" finds "Evolución" and "strasse" finds "Straße".
 *
 * score() is the grade's base times the field's weight, kept in (0, 1]: 1.0 Exact, 0.9 Prefix, 0.8
 * WordPrefix, 0.75 Initials, 0.5 Substring; a query of several words that do not match as one phrase
 * scores 0.95 times its weakest word. Weights are clamped to [0.5, 1], and the fuzzy grades
 * (Subsequence, Typo) score at most 0.2: a fuzzy match never outranks a plain one.
 *
 * Build a Field once per candidate and reuse it: it folds its text when made. An index of many
 * candidates keeps a FieldSet per candidate instead, which holds the same in one small block. A
 * Matcher, its fields and field sets are immutable values, safe to share between threads.
 */
class TERN5RUNNER_EXPORT Matcher
{
public:
    enum Grade {
        NoMatch = 0,
        Typo,
        Subsequence,
        Substring,
        Initials,
        WordPrefix,
        Prefix,
        Exact,
    };

    /// One searchable text of a candidate, folded once.
    class TERN5RUNNER_EXPORT Field
    {
    public:
        Field();
        /// @p weight says how much a match in this field counts (the name 1.0, a comment 0.5, ...).
        explicit Field(const QString &text, qreal weight = 1.0);
        Field(const Field &other);
        Field &operator=(const Field &other);
        ~Field();

        QString text() const;
        qreal weight() const;

    private:
        friend class Matcher;
        friend class MatcherPrivate;
        QSharedDataPointer<MatcherFieldPrivate> d;
    };

    /**
     * A candidate's fields packed into one block of memory: what match() and rank() need of them,
     * without their original texts, in a fraction of the memory of a QVector<Field>. match() and
     * rank() give the same results for a set as for the fields it was made from, with field
     * indices and ranges as for those fields.
     */
    class TERN5RUNNER_EXPORT FieldSet
    {
    public:
        FieldSet();
        explicit FieldSet(const QVector<Field> &fields);
        FieldSet(const FieldSet &other);
        FieldSet &operator=(const FieldSet &other);
        ~FieldSet();

        /// The number of fields it was made from.
        int size() const;
        /**
         * Calls @p visit with every word of every field as the matcher compares it (folded), from its
         * first character to the end of its run of letters and digits, so that an index can keep a
         * vocabulary for mayMatchFuzzily(). The views are valid during the call only.
         */
        void forEachToken(const std::function<void(QStringView token)> &visit) const;
        /**
         * Calls @p visit with the first characters (folded) of every two consecutive words of a field:
         * a query word can match as Initials only where its first character and a later one are such
         * a pair.
         */
        void forEachInitialPair(const std::function<void(QChar first, QChar second)> &visit) const;
        /**
         * The characters of the folded texts that lie outside every token of forEachToken() (blanks,
         * punctuation), each once. A text without any of them that occurs in a field lies within one
         * of its tokens.
         */
        QString separators() const;

        /**
         * The set as bytes, for an index kept on disk; empty for a set whose texts are too long to be
         * packed (see the class comment). Only fromData() of the same version of this library reads
         * them back.
         */
        QByteArray toData() const;
        /**
         * Reads a set written by toData() into @p set. The bytes may come from anywhere: every count,
         * offset and position is checked, and false (leaving @p set alone) means they do not make a
         * valid set.
         */
        static bool fromData(const QByteArray &data, FieldSet *set);

    private:
        friend class Matcher;
        QExplicitlySharedDataPointer<MatcherFieldSetPrivate> d;
    };

    struct Result
    {
        Grade grade = NoMatch;
        qreal score = 0;
        /// The field that gave the best match of the best word, -1 when nothing matched.
        int field = -1;
        /// For each field given to match(), the ranges of its text that matched, sorted, not
        /// overlapping, in UTF-16 positions of Field::text().
        QVector<QVector<TextRange>> ranges;

        bool isMatch() const { return grade != NoMatch; }
    };

    /**
     * Which characters a candidate's fields hold, and which begin a word, as two small bit sets.
     * An index keeps one per candidate and asks mayMatch() before match(): most candidates of a
     * query are ruled out without looking at their fields.
     */
    struct Signature
    {
        quint64 characters = 0;
        quint64 wordStarts = 0;
    };

    /// An empty query (or one of blanks only) matches nothing.
    explicit Matcher(const QString &query = QString());
    Matcher(const Matcher &other);
    Matcher &operator=(const Matcher &other);
    ~Matcher();

    QString query() const;
    bool isEmpty() const;
    /// The number of words the query is split into (see the class comment).
    int wordCount() const;
    /// Those words, folded as they are compared.
    QStringList words() const;

    Result match(const QVector<Field> &fields) const;
    Result match(const FieldSet &fields) const;
    /// Shorthand for one field.
    Result match(const Field &field) const;

    /**
     * The grade, score and field match() gives, without the ranges, which makes it the cheaper
     * call for ranking many candidates (ask match() for the ranges of those kept). Without
     * @p fuzzy the Subsequence and Typo grades are not tried: a candidate match() would find only
     * by them is NoMatch, while every other one gets the same result as from match(). Since fuzzy
     * matches score below all others, an index that finds enough candidates without them need not
     * look for them.
     */
    Result rank(const QVector<Field> &fields, bool fuzzy = true) const;
    Result rank(const FieldSet &fields, bool fuzzy = true) const;

    static Signature signature(const QVector<Field> &fields);
    static Signature signature(const FieldSet &fields);
    /// False when no candidate with @p signature can match (without the fuzzy grades unless
    /// @p fuzzy); true says only that it may.
    bool mayMatch(const Signature &signature, bool fuzzy = true) const;
    /**
     * False when no word of the query can match @p token, one of the words FieldSet::forEachToken()
     * gives, as Subsequence or Typo; true says only that it may. A candidate whose words all give
     * false has no fuzzy match: match() finds it, if at all, by a plain grade. An index that keeps
     * which candidates hold which words looks for fuzzy matches only among those that hold a word
     * for which this is true.
     */
    bool mayMatchFuzzily(QStringView token) const;
    /// The same, faster, for a token whose characters() an index keeps, as tokenSignature() gives them.
    bool mayMatchFuzzily(QStringView token, const Signature &tokenSignature) const;
    /// The signature of one folded token (as FieldSet::forEachToken() gives them).
    static Signature tokenSignature(QStringView token);

    /// @p text as the matcher compares it: accents dropped, case folded, blanks simplified.
    static QString fold(const QString &text);

private:
    QSharedDataPointer<MatcherPrivate> d;
};

} // namespace Lumora

Q_DECLARE_TYPEINFO(Lumora::Matcher::Field, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(Lumora::Matcher::FieldSet, Q_MOVABLE_TYPE);

#endif
