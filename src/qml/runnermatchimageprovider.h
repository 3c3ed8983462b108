#ifndef RUNNERMATCHIMAGEPROVIDER_H
#define RUNNERMATCHIMAGEPROVIDER_H

#include "runnermodel_export.h"

#include <QImage>
#include <QQuickAsyncImageProvider>

/*
 * Serves the icons of RunnerModel rows to Image items, as the image provider "runnermatch":
 *
 *   image://runnermatch/<model>/<match id, percent-encoded>[?size=<pixels>]
 *   image://runnermatch/<model>/row/<row>[?size=<pixels>]
 *
 * <model> is the key a model puts into its IconSource role, which gives the first form. The icon is
 * drawn at the Image's sourceSize, else at the size in the URL, else at the icon's own largest
 * size, scaled up as well as down, and never larger than maxImageSide either way (a larger request
 * is met at that bound, keeping its shape).
 *
 * Requests may come on the image loader's thread; icons are drawn on the user-interface thread,
 * where the models live, and a picture smaller than asked for is scaled up on a pool thread.
 */
class RUNNERMODEL_EXPORT RunnerMatchImageProvider : public QQuickAsyncImageProvider
{
public:
    // Many times the largest icon a row shows at the highest device pixel ratios.
    static constexpr int maxImageSide = 1024;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The picture for @p id (the part of the URL after "image://runnermatch/"); a null image when
    // there is no such model, match or icon. User-interface thread only.
    static QImage matchImage(const QString &id, const QSize &requestedSize);
};

#endif
