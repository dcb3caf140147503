#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace tk::chart {

/// The file name of a screenshot taken at `when`: yyyy-MM-dd_hh-mm-ss.bmp, 24-hour clock, every
/// part zero-padded (09:03:04 on 7 May 2017 gives "2017-05-07_09-03-04.bmp").
QString ScreenshotFileName(const QDateTime& when);

/// The image as an uncompressed 24-bit Windows bitmap: every colour kept exactly.
QByteArray EncodeBmp24(const QImage& image);

/// What became of one screenshot: the full path of the file and, when it could not be written,
/// the system's reason.
struct ScreenshotResult {
    QString path;
    QString error;  // empty on success
    bool Ok() const { return error.isEmpty(); }
    /// A sentence for the operator naming the path and the reason; empty on success.
    QString Message() const;
};

/// Saves `image` as a 24-bit BMP named after `when` in `folder`, replacing a file of that name.
/// The file appears whole or not at all; a failure leaves any earlier file of that name as it
/// was and is reported in the result, never shown.
ScreenshotResult SaveScreenshot(const QImage& image, const QString& folder, const QDateTime& when);

}  // namespace tk::chart
