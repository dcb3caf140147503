/*
 * Saves a chart image as a bitmap file named after a moment in time. The save step builds the
 * path, encodes the whole file in memory and hands the bytes to the atomic writer. A failure
 * travels back as text in the result, from which the operator's sentence is made on request.
 */
#include "chart/screenshot.h"

#include <QDir>
#include <QtEndian>
#include <cstdint>
#include <cstring>

#include "common/atomicfile.h"

namespace tk::chart {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kBitsPerPixel = 24;

// Little-endian fields written at a byte offset of the header.
void Put16(QByteArray& out, int offset, std::uint16_t value) {
    qToLittleEndian(value, out.data() + offset);
}
void Put32(QByteArray& out, int offset, std::uint32_t value) {
    qToLittleEndian(value, out.data() + offset);
}

}  // namespace

// The name resolves to one second, so two screenshots taken within the same second in one folder
// share a file.
QString ScreenshotFileName(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return QString::asprintf("%04d-%02d-%02d_%02d-%02d-%02d.bmp", date.year(), date.month(),
                             date.day(), time.hour(), time.minute(), time.second());
}

// The header fields sit at fixed byte offsets, followed at byte 54 by the pixel rows. A 529 x 441
// image has rows of 1587 bytes padded to 1588, giving 700308 pixel bytes and a file of 700362.
QByteArray EncodeBmp24(const QImage& image) {
    // The pixel loop reads each scan line as 32-bit QRgb values, which holds only after this
    // conversion.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width();
    const int height = rgb.height();
    // Each row of blue, green, red triples is padded to a whole number of 32-bit words.
    const int rowBytes = (width * 3 + 3) & ~3;
    const int dataOffset = kFileHeaderSize + kInfoHeaderSize;
    const qsizetype imageBytes = static_cast<qsizetype>(rowBytes) * height;

    // The zero fill also supplies the row padding and the header fields not written below.
    QByteArray out(dataOffset + imageBytes, '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    Put32(out, 10, dataOffset);
    Put32(out, 14, kInfoHeaderSize);
    Put32(out, 18, static_cast<std::uint32_t>(width));
    Put32(out, 22, static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
    Put16(out, 26, 1);                                   // planes
    Put16(out, 28, kBitsPerPixel);
    Put32(out, 30, 0);  // no compression
    Put32(out, 34, static_cast<std::uint32_t>(imageBytes));
    // A negative resolution would wrap to a huge unsigned number, so it is stored as 0.
    Put32(out, 38, static_cast<std::uint32_t>(qMax(0, rgb.dotsPerMeterX())));
    Put32(out, 42, static_cast<std::uint32_t>(qMax(0, rgb.dotsPerMeterY())));
    // Bytes 46 to 53: no palette, every colour important.

    char* data = out.data() + dataOffset;
    for (int row = 0; row < height; ++row) {
        const auto* pixels = reinterpret_cast<const QRgb*>(rgb.constScanLine(height - 1 - row));
        char* line = data + static_cast<qsizetype>(row) * rowBytes;
        for (int col = 0; col < width; ++col) {
            line[3 * col] = static_cast<char>(qBlue(pixels[col]));
            line[3 * col + 1] = static_cast<char>(qGreen(pixels[col]));
            line[3 * col + 2] = static_cast<char>(qRed(pixels[col]));
        }
    }
    return out;
}

QString ScreenshotResult::Message() const {
    if (Ok()) return {};
    // Both arguments go into one arg call, so a "%2" inside the path is not mistaken for a
    // placeholder.
    return QStringLiteral("The screenshot could not be saved to %1: %2")
        .arg(QDir::toNativeSeparators(path), error);
}

ScreenshotResult SaveScreenshot(const QImage& image, const QString& folder, const QDateTime& when) {
    ScreenshotResult result;
    result.path = QDir(folder).filePath(ScreenshotFileName(when));

    // Written beside the target and renamed over it, so a full disk never leaves half a bitmap.
    const QByteArray bytes = EncodeBmp24(image);
    // The view borrows the buffer of bytes, which must outlive this call, and carries an explicit
    // length because the bitmap contains zero bytes.
    if (auto failed = common::WriteFileAtomically(
            result.path.toStdString(),
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        result.error = QString::fromStdString(*failed);
    }
    return result;
}

}  // namespace tk::chart
