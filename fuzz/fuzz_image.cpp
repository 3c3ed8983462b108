// DBusRunner::decodeImage(): the pixel data of a remote match's "icon-data" property.
//
// Input: width, height, row stride (32-bit each), hasAlpha (one byte), bits per sample, channels (32-bit
// each), then the pixel data. The data is used in place, without a copy, so that a read past its end is
// caught by AddressSanitizer at the first byte.
//
// Checks: a null image exactly when the header is out of range or not 8-bit RGB(A); otherwise an image of
// the given size in ARGB32 (4 channels) or RGB32 (3 channels) whose rows hold the data's pixels as far as
// the data reaches and are left transparent beyond.

#include "fuzzcommon.h"

#include "dbusrunner_p.h"

#include <QGuiApplication>

namespace {

QString header(const RemoteImage &image, qint64 size)
{
    return QStringLiteral("%1x%2 stride %3 alpha %4 bits %5 channels %6 data %7")
        .arg(image.width)
        .arg(image.height)
        .arg(image.rowStride)
        .arg(image.hasAlpha)
        .arg(image.bitsPerSample)
        .arg(image.channels)
        .arg(size);
}

QRgb transparentIn(QImage::Format format)
{
    QImage one(1, 1, format);
    one.fill(Qt::transparent);
    return one.pixel(0, 0);
}

} // namespace

FUZZ_INITIALIZE_WITH_APPLICATION(QGuiApplication)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    RemoteImage image;
    image.width = input.i32();
    image.height = input.i32();
    image.rowStride = input.i32();
    image.hasAlpha = input.boolean();
    image.bitsPerSample = input.i32();
    image.channels = input.i32();
    const size_t headerSize = std::min<size_t>(size, 4 * 5 + 1);
    image.data
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data + headerSize), int(size - headerSize));

    const QImage result = DBusRunner::decodeImage(image);
    const qint64 dataSize = image.data.size();
    const QString detail = header(image, dataSize);
    const bool usable = image.width >= 1 && image.width <= 2047 && image.height >= 1 && image.height <= 2047
        && image.rowStride > 0 && image.bitsPerSample == 8 && (image.channels == 3 || image.channels == 4);
    FUZZ_CHECK(result.isNull() == !usable,
        detail + (result.isNull() ? QStringLiteral(": null") : QStringLiteral(": not null")));
    if (!usable) {
        return 0;
    }

    const bool alpha = image.channels == 4;
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    FUZZ_CHECK(result.width() == image.width && result.height() == image.height && result.format() == format,
        detail
            + QStringLiteral(": got %1x%2 format %3")
                  .arg(result.width())
                  .arg(result.height())
                  .arg(result.format()));

    const auto *bytes = reinterpret_cast<const uchar *>(image.data.constData());
    const qint64 rowBytes = qint64(image.width) * image.channels;
    const QRgb empty = transparentIn(format);
    for (int y = 0; y < image.height; ++y) {
        const qint64 start = qint64(y) * image.rowStride;
        if (start + rowBytes <= dataSize) {
            const uchar *in = bytes + start;
            for (int x = 0; x < image.width; ++x, in += image.channels) {
                const QRgb want = alpha ? qRgba(in[0], in[1], in[2], in[3]) : qRgb(in[0], in[1], in[2]);
                FUZZ_CHECK(result.pixel(x, y) == want,
                    detail
                        + QStringLiteral(": pixel %1,%2 is %3, want %4")
                              .arg(x)
                              .arg(y)
                              .arg(result.pixel(x, y), 8, 16, QLatin1Char('0'))
                              .arg(want, 8, 16, QLatin1Char('0')));
            }
        } else {
            // Beyond the data: the first, middle and last pixel of the row stand for all of it.
            for (int x : { 0, image.width / 2, image.width - 1 }) {
                FUZZ_CHECK(result.pixel(x, y) == empty,
                    detail
                        + QStringLiteral(": pixel %1,%2 beyond the data is %3")
                              .arg(x)
                              .arg(y)
                              .arg(result.pixel(x, y), 8, 16, QLatin1Char('0')));
            }
        }
    }
    return 0;
}
