#ifndef TEXTMARKUP_H
#define TEXTMARKUP_H

#include <QObject>
#include <QString>
#include <QVariantList>

/*
 * @p text as styled text (the subset of HTML a QML Text shows with Text.StyledText) with the parts
 * in @p ranges in bold. Ranges are {start, length} maps in UTF-16 positions, as the model's
 * matchedRanges role gives them; parts outside the text are dropped, overlapping ranges merge, and a
 * range never splits a surrogate pair. The text is escaped, so that "<", "&" and the like in a
 * match's text show as they stand, and runs of spaces keep their width.
 */
QString boldRanges(const QString &text, const QVariantList &ranges);

// boldRanges() for QML, as the singleton Markup of the module Tern5.Launcher.
class TextMarkup : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QString bold(const QString &text, const QVariantList &ranges) const;
};

#endif
