/*
 * Resolves the value it is given to an icon once, when the value is set, and paints that stored
 * icon on each repaint.
 */
#include "iconitem.h"

#include <QPainter>

IconItem::IconItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

QVariant IconItem::source() const
{
    return m_source;
}

void IconItem::setSource(const QVariant &source)
{
    if (source == m_source) {
        return;
    }
    // Read before m_icon is replaced, so that validChanged is emitted only when validity flips:
    // going from one usable icon to another emits sourceChanged alone.
    const bool wasValid = isValid();
    m_source = source;
    if (source.userType() == QMetaType::QIcon) {
        m_icon = source.value<QIcon>();
    } else if (source.canConvert<QString>() && !source.toString().isEmpty()) {
        m_icon = QIcon::fromTheme(source.toString());
    } else {
        m_icon = QIcon();
    }
    update();
    Q_EMIT sourceChanged();
    if (wasValid != isValid()) {
        Q_EMIT validChanged();
    }
}

bool IconItem::isValid() const
{
    return !m_icon.isNull();
}

void IconItem::paint(QPainter *painter)
{
    if (m_icon.isNull()) {
        return;
    }
    const QRect target = boundingRect().toAlignedRect();
    m_icon.paint(painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}
