#ifndef ORVSERVICETYPETRADER_H
#define ORVSERVICETYPETRADER_H

#include "tern5platform_export.h"

#include "orvservice.h"

/**
 * Finds legacy service declarations (OrvService) by service type, narrowed by a constraint.
 *
 * Constraint language
 * -------------------
 * A constraint is a boolean expression over the keys of a service's desktop group:
 *
 *     expression := conjunction { "or" conjunction }
 *     conjunction := negation { "and" negation }
 *     negation   := "not" negation | primary
 *     primary    := "(" expression ")"
 *                 | "exist" property
 *                 | operand ( "==" | "!=" ) operand
 *     operand    := property | string
 *     property   := "[" name "]"          name: letters, digits and "-", "_", ".", "@"
 *     string     := "'" { character | "\'" | "\\" } "'"
 *
 * Keywords are lower case; blanks between tokens are free; "and" binds tighter than "or", so
 * "a or b and c" means "a or (b and c)". Inside a string "\'" stands for a quote and "\\" for a
 * backslash; any other backslash sequence is an error.
 *
 * Meaning:
 *  - "exist [Key]" is true when the desktop group has the key, also with an empty value.
 *  - "==" and "!=" compare the raw texts exactly (case-sensitive). A comparison that names a key
 *    the service does not have is false, for "!=" as well: "[Key] != 'x'" only holds for services
 *    that have the key with another value. Hence "absent or empty" is written
 *        (not exist [X-Orvane-ParentApp]) or ([X-Orvane-ParentApp] == '')
 *  - An empty constraint (or one of blanks only) matches every service.
 *  - A malformed constraint (unknown word or character, unterminated string or property, missing
 *    operand, unbalanced parentheses, trailing text, nesting deeper than 64 levels) matches
 *    nothing; query() logs one warning naming the position of the fault.
 *
 * Never build a constraint by splicing raw text into it: pass values through quoted(), so that
 *     QStringLiteral("[X-Orvane-ParentApp] == ") + OrvServiceTypeTrader::quoted(app)
 * compares against app whatever characters it holds.
 *
 * Example: "[X-Orvane-ParentApp] == 'launcher' and not ([X-Orvane-Library] == '')"
 */
class TERN5PLATFORM_EXPORT OrvServiceTypeTrader
{
public:
    /// The process-wide trader. Safe to call from any thread.
    static OrvServiceTypeTrader *self();

    /**
     * The services (OrvService::allServices(): each storage id once, the user's copy winning) that
     * list @p serviceType among their service types and satisfy @p constraint, in the order of
     * allServices(): folder by folder, the user's first, by path within a folder. An empty
     * @p serviceType gives an empty list.
     *
     * Reads the service folders anew at every call, so installed and removed files show at once.
     * Holds no state: may be called from any thread, as reading desktop files may.
     */
    OrvService::List query(const QString &serviceType, const QString &constraint = QString()) const;

    /// @p value as a string literal of the constraint language: quoted, with "'" and "\" escaped.
    static QString quoted(const QString &value);

private:
    OrvServiceTypeTrader();
    ~OrvServiceTypeTrader();
    Q_DISABLE_COPY(OrvServiceTypeTrader)
};

#endif
