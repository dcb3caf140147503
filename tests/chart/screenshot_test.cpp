/*
 * Saves images through SaveScreenshot into a fresh temporary folder and checks the outcome from
 * three sides: the name built from the time, the raw bytes of the bitmap, and the pixels Qt loads
 * back from it. The main test draws a full chart first, so the comparison covers the real drawing
 * and not just flat colour. Further tests vary the image width, save twice within one second, and
 * make the folder refuse the file. In the refusal tests the result must still carry the intended
 * path and the system's own error text.
 */
#include "chart/screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"

namespace tk::chart {
namespace {

// Month, day, hour, minute and second are all below 10, so a missing zero pad in any of them
// changes the expected name.
const QDateTime kWhen(QDate(2017, 5, 7), QTime(9, 3, 4));

TEST(ScreenshotFileNameTest, DateAndTimeZeroPaddedOnA24HourClock) {
    const struct {
        QDateTime when;
        const char* name;
    } cases[] = {
        {kWhen, "2017-05-07_09-03-04.bmp"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)), "1999-12-31_23-59-59.bmp"},
        {QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0)), "2026-01-01_00-00-00.bmp"},
        {QDateTime(QDate(2026, 7, 1), QTime(13, 5, 9, 999)), "2026-07-01_13-05-09.bmp"},
    };
    // The last case carries 999 ms and still expects second 09: the fraction is dropped, not
    // rounded up to 10.
    for (const auto& c : cases) EXPECT_EQ(ScreenshotFileName(c.when), c.name);
}

// A chart with every colour of the drawing: grid, sweep line, both traces, masks, white frame
// and text, black interior.
QImage RenderedChart(ChartModel& model, ChartRenderer& renderer) {
    ChartSettingsText texts;
    texts.showXGrid = texts.showUpperYGrid = texts.showLowerYGrid = true;
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    for (int i = 0; i < 300; ++i) {
        // The first trace climbs from 20 to 49.9, the second value stays at 50, and the sine
        // swings between 13 and 17, so the curves have both slopes and flat parts to draw.
        model.AddChartSample(i * 10000, 20.0 + 0.1 * i, 50.0, 15.0 + 2.0 * std::sin(i / 20.0));
    }
    renderer.Render(model);
    return renderer.Image();
}

// QImage equality also compares the pixel format, and a loaded 24-bit file need not come back in
// the format it was drawn in, so both sides of a comparison are brought to RGB32.
QImage AsRgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed open is recorded
    // here and yields an empty array, which the caller has to catch with its own size check.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

int Read16(const QByteArray& bytes, int offset) {
    // No bounds check: the caller must know that the bytes are there. The read works at unaligned
    // offsets, which the bitmap header needs.
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}
int Read32(const QByteArray& bytes, int offset) {
    // Signed on purpose: in a bitmap header a negative height means rows stored top-down, so a
    // plain positive height also confirms the bottom-up order.
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

// Each test gets its own fixture object and thus its own empty folder, which QTemporaryDir deletes
// when the fixture is destroyed.
class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Folder() const { return m_dir.path(); }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparison.
    QStringList Files() const { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(ScreenshotTest, SavesThe24BitBitmapPixelForPixel) {
    ChartModel model;
    ChartRenderer renderer;
    const QImage chart = RenderedChart(model, renderer);
    const std::set<QRgb> chartColours = {qRgb(0, 0, 0),      qRgb(20, 20, 20), qRgb(100, 100, 100),
                                         qRgb(0, 255, 255),  qRgb(255, 0, 0),  qRgb(0, 255, 0),
                                         qRgb(255, 255, 255)};
    std::set<QRgb> seen;
    const QImage rgb = AsRgb32(chart);
    for (int row = 0; row < rgb.height(); ++row) {
        for (int col = 0; col < rgb.width(); ++col) seen.insert(rgb.pixel(col, row));
    }
    // Guards the pixel comparison below, which a blank chart would pass just as well. Further
    // colours in the image are allowed.
    for (QRgb colour : chartColours) ASSERT_TRUE(seen.count(colour)) << std::hex << colour;

    // "Reset display" leaves the canvas alone: a screenshot taken before the next redraw still
    // shows the old traces.
    ChartSettingsText texts;
    model.ResetChart(texts, 3000000);
    model.ReadChartSettings(texts);

    // The image is fetched from the renderer again rather than taken from the copy made before the
    // reset; the final comparison with that earlier copy is what shows the canvas was left alone.
    const ScreenshotResult result = SaveScreenshot(renderer.Image(), Folder(), kWhen);
    ASSERT_TRUE(result.Ok()) << result.error.toStdString();
    EXPECT_TRUE(result.Message().isEmpty());
    EXPECT_EQ(result.path, QDir(Folder()).filePath("2017-05-07_09-03-04.bmp"));
    EXPECT_EQ(Files(), QStringList{"2017-05-07_09-03-04.bmp"});

    const QByteArray bytes = ReadAll(result.path);
    // 54 bytes are the 14-byte file header and the 40-byte info header. The fixed offsets read
    // below all lie inside them.
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    // The header's own length field must match the real file: 54 + 1588 * 441 = 700362 bytes.
    EXPECT_EQ(Read32(bytes, 2), bytes.size());
    EXPECT_EQ(Read32(bytes, 18), 529);
    EXPECT_EQ(Read32(bytes, 22), 441);
    EXPECT_EQ(Read16(bytes, 28), 24);          // bits per pixel
    EXPECT_EQ(Read32(bytes, 30), 0);           // uncompressed
    EXPECT_EQ(bytes.size(), 54 + 1588 * 441);  // 529 * 3 bytes padded to 1588 per row

    QImage loaded;
    ASSERT_TRUE(loaded.load(result.path, "BMP"));
    EXPECT_EQ(AsRgb32(loaded), rgb);
}

TEST_F(ScreenshotTest, OddWidthsAndArbitraryColoursSurviveTheRowPadding) {
    // Widths 1 to 4 need 3, 2, 1 and 0 padding bytes a row; rows are stored bottom-up.
    for (int width = 1; width <= 4; ++width) {
        QImage image(width, 3, QImage::Format_RGB32);
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < width; ++col) {
                // Every pixel of an image gets a different colour, so swapped rows, columns or
                // channels would show. The values stay in range: the far corner, column 3 and row
                // 2, gives (190, 60, 35).
                image.setPixel(col, row, qRgb(10 + 60 * col, 200 - 70 * row, 7 * (row + col)));
            }
        }
        // The width serves as the second, so the four images get four names, 12-00-01 to 12-00-04,
        // and none replaces another.
        const QDateTime when(QDate(2020, 2, 29), QTime(12, 0, width));
        const ScreenshotResult result = SaveScreenshot(image, Folder(), when);
        ASSERT_TRUE(result.Ok()) << result.error.toStdString();
        QImage loaded;
        ASSERT_TRUE(loaded.load(result.path, "BMP")) << width;
        EXPECT_EQ(AsRgb32(loaded), image) << width;
    }
}

TEST_F(ScreenshotTest, TwoScreenshotsInOneSecondLeaveTheLaterOne) {
    QImage first(529, 441, QImage::Format_RGB32);
    first.fill(qRgb(255, 0, 0));
    QImage second(529, 441, QImage::Format_RGB32);
    second.fill(qRgb(0, 255, 255));

    ASSERT_TRUE(SaveScreenshot(first, Folder(), kWhen).Ok());
    const ScreenshotResult later =
        SaveScreenshot(second, Folder(), kWhen.addMSecs(600));  // still 09:03:04
    ASSERT_TRUE(later.Ok()) << later.error.toStdString();

    // One file under the unchanged name: the second save replaces the first, with no numbered copy
    // beside it.
    EXPECT_EQ(Files(), QStringList{"2017-05-07_09-03-04.bmp"});
    QImage loaded;
    ASSERT_TRUE(loaded.load(later.path, "BMP"));
    EXPECT_EQ(AsRgb32(loaded), second);
}

TEST_F(ScreenshotTest, AFolderThatCannotBeWrittenGivesThePathAndTheSystemsReason) {
    // A folder inside a regular file cannot exist, whoever runs the test.
    const QString plainFile = QDir(Folder()).filePath("not-a-folder");
    {
        // The inner scope closes the file, leaving an empty regular file to be passed as the
        // folder.
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QImage image(529, 441, QImage::Format_RGB32);
    image.fill(Qt::black);

    const ScreenshotResult result = SaveScreenshot(image, plainFile, kWhen);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.path, plainFile + "/2017-05-07_09-03-04.bmp");
    // The expected words come from strerror and not from a literal, so the test holds in whatever
    // language the system reports its errors.
    EXPECT_TRUE(result.error.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))))
        << result.error.toStdString();
    EXPECT_TRUE(result.Message().contains(result.path)) << result.Message().toStdString();
    EXPECT_TRUE(result.Message().contains(result.error)) << result.Message().toStdString();
}

TEST_F(ScreenshotTest, AReadOnlyFolderGivesTheReasonAndKeepsTheEarlierFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    QImage first(8, 8, QImage::Format_RGB32);
    first.fill(qRgb(255, 0, 0));
    QImage second = first;
    second.fill(qRgb(0, 255, 0));
    const ScreenshotResult saved = SaveScreenshot(first, Folder(), kWhen);
    ASSERT_TRUE(saved.Ok());
    // Without the write bit no entry can be added to the folder, while the execute bit still lets
    // files in it be opened. The earlier file itself stays writable, so overwriting it in place
    // would succeed; the refusal expected below needs a save that creates a new entry.
    ASSERT_TRUE(QFile::setPermissions(Folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const ScreenshotResult result = SaveScreenshot(second, Folder(), kWhen);
    // Restored before any check, so the temporary folder can be deleted whatever the checks find.
    QFile::setPermissions(Folder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(result.Ok());
    EXPECT_TRUE(result.error.contains(QString::fromLocal8Bit(std::strerror(EACCES))))
        << result.error.toStdString();
    QImage loaded;
    ASSERT_TRUE(loaded.load(saved.path, "BMP"));
    EXPECT_EQ(AsRgb32(loaded), first);
}

}  // namespace
}  // namespace tk::chart
