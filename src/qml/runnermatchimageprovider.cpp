#include "runnermatchimageprovider.h"

#include "runnermodel.h"

#include <orvfileutils.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

namespace {

class MatchImageResponse : public QQuickImageResponse
{
public:
    // Called on the user-interface thread.
    void finish(const QImage &image)
    {
        m_image = image;
        Q_EMIT finished();
    }

    // Called on the loader's thread after finished(), which is queued to it: m_image is set by then.
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        return m_image.isNull() ? QStringLiteral("No such match or no icon") : QString();
    }

private:
    QImage m_image;
};

// The size to draw at: the requested one (one side may be 0: square), else the URL's, else none.
QSize wantedSize(const QSize &requested, int urlSize)
{
    const int width = requested.width() > 0 ? requested.width() : requested.height();
    const int height = requested.height() > 0 ? requested.height() : requested.width();
    if (width > 0 && height > 0) {
        return QSize(width, height);
    }
    return urlSize > 0 ? QSize(urlSize, urlSize) : QSize();
}

// What the user-interface thread drew of an icon, and the size it is to be shown at.
struct Drawn
{
    QImage image;
    QSize size;
};

QImage scaledToSize(const Drawn &drawn)
{
    if (drawn.image.isNull() || drawn.image.size() == drawn.size) {
        return drawn.image;
    }
    return drawn.image.scaled(drawn.size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

Drawn drawMatchIcon(const QString &id, const QSize &requestedSize);

// An icon file named by a match is somebody else's file: a picture, not a store of them.
const qint64 s_maxIconFileBytes = 16 * 1024 * 1024;

/*
 * The row's icon as RunnerModel::matchIcon() gives it, except for an icon name that is a file path:
 * that file is read here, as a regular file of bounded size opened without blocking. A QIcon made
 * from the path would open whatever is there on this thread, and a FIFO put there would freeze the
 * window.
 */
QIcon iconOfRow(const RunnerModel *model, int row)
{
    if (row < 0 || row >= model->rowCount()) {
        return QIcon();
    }
    const QModelIndex index = model->index(row, 0);
    const QString name = model->data(index, RunnerModel::IconName).toString();
    if (!model->data(index, RunnerModel::Icon).value<QIcon>().isNull() || !QDir::isAbsolutePath(name)) {
        return model->matchIcon(QString(), row);
    }
    QByteArray bytes;
    if (!OrvFileUtils::readUntrustedFile(name, s_maxIconFileBytes, &bytes)) {
        return QIcon();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const int most = 4 * RunnerMatchImageProvider::maxImageSide;
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > most || size.height() > most) {
        return QIcon();
    }
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

QImage RunnerMatchImageProvider::matchImage(const QString &id, const QSize &requestedSize)
{
    return scaledToSize(drawMatchIcon(id, requestedSize));
}

namespace {

Drawn drawMatchIcon(const QString &id, const QSize &requestedSize)
{
    const int queryStart = id.indexOf(QLatin1Char('?'));
    const QString path = id.left(queryStart);
    const QUrlQuery query(queryStart < 0 ? QString() : id.mid(queryStart + 1));
    const QStringList parts = path.split(QLatin1Char('/'));

    bool ok = false;
    RunnerModel *model = parts.size() >= 2 ? RunnerModel::fromImageKey(parts.at(0).toInt(&ok)) : nullptr;
    if (!ok || !model) {
        return {};
    }
    int row = -1;
    if (parts.size() == 3 && parts.at(1) == QLatin1String("row")) {
        row = parts.at(2).toInt(&ok);
        row = ok ? row : -1;
    } else if (parts.size() == 2) {
        // An id never holds a plain "/": it is percent-encoded, so "row/<n>" cannot be an id.
        const QString matchId = QUrl::fromPercentEncoding(parts.at(1).toUtf8());
        for (int i = 0; i < model->rowCount() && row < 0; ++i) {
            if (model->data(model->index(i, 0), RunnerModel::Id).toString() == matchId) {
                row = i;
            }
        }
    }
    const QIcon icon = iconOfRow(model, row);
    if (icon.isNull()) {
        return {};
    }

    QSize size = wantedSize(requestedSize, query.queryItemValue(QStringLiteral("size")).toInt());
    if (!size.isValid()) {
        const QList<QSize> available = icon.availableSizes();
        size = available.isEmpty() ? QSize(32, 32)
                                   : *std::max_element(available.cbegin(), available.cend(),
                                       [](const QSize &a, const QSize &b) { return a.width() < b.width(); });
    }
    // Any size may be asked for (a URL, a sourceSize): what is drawn is bounded, keeping the shape.
    const int side = RunnerMatchImageProvider::maxImageSide;
    if (size.width() > side || size.height() > side) {
        size = size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // The icon gives at most the largest picture it has; smaller requests it draws itself. Scaling
    // the largest one up is left to the caller, off this thread.
    QImage image = icon.pixmap(size).toImage();
    image.setDevicePixelRatio(1);
    return { image, size };
}

} // namespace

QQuickImageResponse *RunnerMatchImageProvider::requestImageResponse(
    const QString &id, const QSize &requestedSize)
{
    auto *response = new MatchImageResponse;
    QCoreApplication *app = QCoreApplication::instance();
    // Drawn on the user-interface thread, where the response now lives too: should the loader drop
    // it before then, its deletion happens there as well and the call below is simply not made.
    response->moveToThread(app->thread());
    QMetaObject::invokeMethod(
        response,
        [response, id, requestedSize] {
            const Drawn drawn = drawMatchIcon(id, requestedSize);
            if (drawn.image.isNull() || drawn.image.size() == drawn.size) {
                response->finish(drawn.image);
                return;
            }
            // A large picture is scaled on a pool thread; the response may be gone when it is done,
            // which the user-interface thread, where it is deleted, looks at.
            QPointer<MatchImageResponse> pending(response);
            QThreadPool::globalInstance()->start([pending, drawn] {
                const QImage scaled = scaledToSize(drawn);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [pending, scaled] {
                        if (pending) {
                            pending->finish(scaled);
                        }
                    },
                    Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
    return response;
}
