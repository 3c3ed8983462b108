#ifndef LUMORA_SEARCHPROVIDERICON_P_H
#define LUMORA_SEARCHPROVIDERICON_P_H

#include <QIcon>
#include <QIconEngine>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

namespace Lumora {
namespace SearchProviders {

/*
 * The icon of a result named by several theme names, best first ("org.example.Files-symbolic",
 * "folder"): it is the first of them the icon theme has. Matches are made on job threads, where the
 * theme is not looked at; the names are tried when a front end first draws the icon or asks whether
 * it has one, and the icon found answers from then on.
 */
class ThemedIconEngine : public QIconEngine
{
public:
    explicit ThemedIconEngine(const QStringList &names)
        : m_names(names)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        resolved().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return resolved().actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return resolved().pixmap(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return const_cast<ThemedIconEngine *>(this)->resolved().availableSizes(mode, state);
    }

    // The name of the icon found, or the first name when the theme has none of them.
    QString iconName() const override
    {
        const QIcon icon = const_cast<ThemedIconEngine *>(this)->resolved();
        return icon.isNull() ? m_names.value(0) : icon.name();
    }

    QIconEngine *clone() const override { return new ThemedIconEngine(m_names); }

    void virtual_hook(int id, void *data) override
    {
        // QIcon::isNull() asks here: an icon none of whose names the theme has is none.
        if (id == QIconEngine::IsNullHook) {
            *static_cast<bool *>(data) = resolved().isNull();
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

    const QStringList &names() const { return m_names; }

private:
    QIcon resolved()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_looked) {
            m_looked = true;
            for (const QString &name : qAsConst(m_names)) {
                if (QIcon::hasThemeIcon(name)) {
                    m_icon = QIcon::fromTheme(name);
                    break;
                }
            }
        }
        return m_icon;
    }

    const QStringList m_names;
    // Copies of one icon share this engine, and front ends may ask from more than one thread.
    QMutex m_mutex;
    bool m_looked = false;
    QIcon m_icon;
};

} // namespace SearchProviders
} // namespace Lumora

#endif
