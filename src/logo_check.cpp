/*
 * Decides whether a logo file may be shown, refusing only something that exists but is no regular
 * file, or a picture too large to decode whole within Qt's per-picture limit.
 */
#include "logo_check.h"

#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace Launcher::Internal {

bool isShowableLogo(const QString &file)
{
    const QFileInfo info(file);
    if (info.exists() && !info.isFile()) {
        qWarning().noquote() << QStringLiteral("Not showing %1: not a regular file").arg(file);
        return false;
    }
    const int limitMiB = QImageReader::allocationLimit();
    QImageReader reader(file);
    const QSize size = reader.size();
    // A limit of zero or below means Qt imposes none; a size the reader cannot tell lets the file
    // pass.
    if (limitMiB <= 0 || !size.isValid())
        return true;
    const QImage::Format format = reader.imageFormat();
    // An unknown format is counted at 32 bits per pixel.
    const int depth =
        format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    // In floating point: the product of two large sides overflows an integer.
    const double megabytes = double(size.width()) * size.height() * depth / 8 / (1024 * 1024);
    // E.g. 10000 x 10000 at 32 bits is 1e8 * 4 / 1048576, about 381 MB, refused under a limit of
    // 256.
    if (megabytes <= limitMiB)
        return true;
    qWarning().noquote() << QStringLiteral("Not showing %1: its %2 x %3 pixels take %4 MB, "
                                           "more than the limit of %5 MB for a picture")
                                .arg(file)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(megabytes, 0, 'f', 0)
                                .arg(limitMiB);
    return false;
}

} // namespace Launcher::Internal
