#ifndef LUMORA_IMAGEICONENGINE_P_H
#define LUMORA_IMAGEICONENGINE_P_H

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>

namespace Lumora {

/*
 * The icon of a match whose image came over the bus, kept as an image. Matches are made on job
 * threads, where pixmaps have no place; the pixmap is made when the front end first asks the icon
 * for one, and from then on an ordinary pixmap icon answers every request.
 */
class ImageIconEngine : public QIconEngine
{
public:
    explicit ImageIconEngine(const QImage &image)
        : m_image(image)
    {
    }

    // Whether an icon made from an image can ever be shown in this process: not without a GUI
    // application, where a pixmap would take the process down.
    static bool canShowImages() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        realized().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        QSize actual = m_image.size();
        if (actual.width() > size.width() || actual.height() > size.height()) {
            actual.scale(size, Qt::KeepAspectRatio);
        }
        return actual;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return realized().pixmap(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        // What the pixmap icon it turns into reports: its one size, for the normal "off" image.
        if (mode != QIcon::Normal || state != QIcon::Off) {
            return {};
        }
        return { m_image.size() };
    }

    QIconEngine *clone() const override { return new ImageIconEngine(m_image); }

    const QImage &image() const { return m_image; }

private:
    QIcon realized()
    {
        QMutexLocker lock(&m_mutex);
        if (m_icon.isNull() && canShowImages()) {
            m_icon = QIcon(QPixmap::fromImage(m_image));
        }
        return m_icon;
    }

    const QImage m_image;
    // Copies of one icon share this engine, and front ends may ask from more than one thread.
    QMutex m_mutex;
    QIcon m_icon;
};

} // namespace Lumora

#endif
