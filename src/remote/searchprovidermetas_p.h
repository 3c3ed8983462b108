#ifndef LUMORA_SEARCHPROVIDERMETAS_P_H
#define LUMORA_SEARCHPROVIDERMETAS_P_H

#include "tern5runner_export.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QLoggingCategory;

/*
 * The replies of a search provider, read with the same rigour as the remote runners' (dbusutils_p.h):
 * the shape of every value is checked before it is read, because a reading of the wrong shape takes
 * the process down inside Qt D-Bus. What is malformed is dropped with a warning; the rest is used.
 *
 * Result sets (GetInitialResultSet, GetSubsearchResultSet) are an "as" of result ids. Result metas
 * (GetResultMetas) are an "aa{sv}", one map per id asked for, in the order asked: a meta belongs to
 * the id at its place, whatever its own "id" says, as the other desktop's shell reads them. Providers
 * rely on that: one numbers its metas 1, 2, ... whatever the result ids, another answers the result
 * "special:search:TEXT" with a meta of the id "special:search". The meta's own id is the one the
 * provider is given back when its result is activated.
 *
 *   "id"             s   the id to activate the result with; required
 *   "name"           s   its title; required
 *   "description"    s   a second line
 *   "clipboardText"  s   text a copy action puts on the clipboard
 *   "icon"           v   a serialized icon: ("themed", <as names>, tried in turn), ("file", <s URI>),
 *                        ("bytes", <ay image file data>), ("emblemed", <(v a(va{sv}))>) whose first
 *                        member is the icon itself, or a string as "gicon" has it
 *   "gicon"          s   an icon as a string: a theme name, an absolute path or file: URI, or
 *                        ". GThemedIcon name1 name2 ..."
 *   "icon-data"      (iiibiiay)  raw pixels, the remote runners' image record, decoded by their
 *                        decoder (DBusRunner::decodeImage)
 *
 * The first of "icon", "gicon" and "icon-data" that gives an icon is used. Images (files, bytes,
 * pixels) are at most maxImageSide pixels each way; files and bytes at most maxImageBytes long.
 */
namespace Lumora {
namespace SearchProviders {

inline constexpr int maxImageSide = 2047;
inline constexpr int maxImageBytes = 4 * 1024 * 1024;

// An icon: theme names, the first the theme has standing for the icon, or an image; neither when null.
struct Icon
{
    QStringList names;
    QImage image;
    bool isNull() const { return names.isEmpty() && image.isNull(); }
};

struct ResultMeta
{
    // The id asked for, at the meta's place: the result it shows.
    QString resultId;
    // The meta's own id: what activating the result sends.
    QString id;
    QString name;
    QString description;
    QString clipboardText;
    Icon icon;
};

// The ids of a result-set reply's first argument @p reply, in order, without empty and repeated
// ids; nothing, after a warning naming @p sender, when it is not an "as".
TERN5RUNNER_EXPORT std::optional<QStringList> readResultIds(
    const QVariant &reply, const QString &sender, const QLoggingCategory &category);

// The metas of a GetResultMetas reply's first argument @p reply, paired by place with the ids in
// @p requested; a malformed meta (no string id, no string name) is dropped with a warning, the
// others keep their places. Nothing, after a warning, when the reply is not an "aa{sv}" or its
// number of metas is not that of the ids: there is no telling then which meta is whose.
TERN5RUNNER_EXPORT std::optional<QList<ResultMeta>> readResultMetas(const QVariant &reply,
    const QStringList &requested, const QString &sender, const QLoggingCategory &category);

// The icon of an "icon" value as it came out of the message (a variant, a string or an undecoded
// structure); null, after a warning, when it is none that can be shown.
TERN5RUNNER_EXPORT Icon iconFromSerialized(
    const QVariant &value, const QString &sender, const QLoggingCategory &category);
// The icon of a "gicon" string.
TERN5RUNNER_EXPORT Icon iconFromString(
    const QString &text, const QString &sender, const QLoggingCategory &category);
// An image file's contents, decoded within the bounds above; null, after a warning, otherwise.
TERN5RUNNER_EXPORT QImage imageFromBytes(
    const QByteArray &bytes, const QString &sender, const QLoggingCategory &category);
// A local image file, read within the bounds above; null, after a warning, otherwise.
TERN5RUNNER_EXPORT QImage imageFromFile(
    const QString &path, const QString &sender, const QLoggingCategory &category);

} // namespace SearchProviders
} // namespace Lumora

#endif
