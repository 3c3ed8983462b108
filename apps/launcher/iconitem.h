#ifndef ICONITEM_H
#define ICONITEM_H

#include <QIcon>
#include <QQuickPaintedItem>
#include <QVariant>

/*
 * Paints an icon given as a QIcon (what the model's decoration role holds) or as a theme icon name.
 * `valid` is false when there is nothing to paint, so that the view can show a placeholder instead.
 */
class IconItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY validChanged)

public:
    explicit IconItem(QQuickItem *parent = nullptr);

    QVariant source() const;
    void setSource(const QVariant &source);
    bool isValid() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void validChanged();

private:
    QVariant m_source;
    QIcon m_icon;
};

#endif
