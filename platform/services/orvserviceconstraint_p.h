#ifndef ORVSERVICECONSTRAINT_P_H
#define ORVSERVICECONSTRAINT_P_H

#include "tern5platform_export.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

/*
 * A constraint of OrvServiceTypeTrader::query(), parsed once and evaluated for any number of
 * services; the language is described in orvservicetypetrader.h. Holds no state beyond the parsed
 * tree, so one constraint may be evaluated from several threads at once.
 */
class TERN5PLATFORM_EXPORT OrvServiceConstraint
{
public:
    // The raw text of a key of the service's desktop group; an invalid variant when it is absent.
    using Properties = std::function<QVariant(const QString &name)>;

    // An empty constraint (blanks only included) is valid and matches everything; a malformed one
    // is invalid, with error() and errorPosition() (an index into @p text) set, and matches nothing.
    static OrvServiceConstraint parse(const QString &text);

    OrvServiceConstraint();
    OrvServiceConstraint(OrvServiceConstraint &&) noexcept;
    OrvServiceConstraint &operator=(OrvServiceConstraint &&) noexcept;
    ~OrvServiceConstraint();

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    int errorPosition() const { return m_errorPosition; }

    bool matches(const Properties &properties) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root; // null for the empty constraint
    QString m_error;
    int m_errorPosition = -1;
};

#endif
