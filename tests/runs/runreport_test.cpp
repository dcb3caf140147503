/*
 * Records synthetic runs through Recorder into a temporary store, reopens that store read-only and
 * checks what is made from it: PDF report, CSV, run list, chart image and the note that compares a
 * run's effort with an earlier one. The samples are computed from their index, so each expected
 * figure can be worked out by hand. In both fixtures the order is BeginRun, samples, EndRun, Flush
 * and then RunStore::Open. Calls that return an error are checked with ASSERT_FALSE, since an
 * empty result means success.
 */
#include "runs/runreport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "runs/recorder.h"
#include "runs/runstore.h"

namespace tk::runs {
namespace {

constexpr std::int64_t kT0 = 1'781'000'000'000;  // 2026-06-09 10:13:20 UTC
// Seconds east of UTC: the texts below show local time, so 10:13:20 UTC appears as 12:13:20.
constexpr std::int32_t kOffset = 7200;

// A file that can't be opened reads as empty, so the checks on its content fail.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A firing with known answers: a three-row program at 2 kW, 40 % power throughout, 20 minutes
// with the first 2 waiting for the band, then a fault and its acknowledgement.
class RunReportTest : public ::testing::Test {
protected:
    // A failed ASSERT in here also keeps the test body from running, so the tests can use m_store
    // without checking it.
    void SetUp() override {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        RunStart start;
        start.time = {kT0, kOffset};
        start.boardSerial = "12-34567-8901";
        start.thermocouple = "K";
        start.programTitle = "bisque.prg";
        start.programText =
            "Bisque\r\n\"heat\",20,10,32\r\n\"soak\",120,10,0\r\n\"end\",120,0,0\r\n";
        start.pidText = "Kp=4 Ti=200 Td=20";
        start.startedBy = "program";
        start.source = "window";
        m_id = recorder.BeginRun(start);
        // The end is included: 2401 samples bound 2400 intervals of 500 ms, which makes exactly 20
        // minutes.
        for (int i = 0; i <= 2400; ++i) {
            RunSample s;
            s.time = {kT0 + i * 500LL, kOffset};
            s.ambient = 21.5;
            // Held at 20 for the first 240 samples (2 min), then up to 120 over 1200 samples (10
            // min). At i = 840 it is 20 + 600 / 1200 * 100 = 70. The max keeps the ramp from
            // starting below 20 during the wait.
            s.setpoint = i < 1440 ? 20 + std::max(0, i - 240) / 1200.0 * 100 : 120;
            // 20 degrees under the setpoint while waiting, so the run starts at 0, then 1 degree
            // under, which makes 119 the highest temperature.
            s.process = s.setpoint + (i < 240 ? -20.0 : -1.0);
            s.power = 40;
            // Row 1 lasts 1440 samples, 12 min against the 10 planned; the 2 extra are the
            // holdback.
            s.programRow = i < 1440 ? 1 : 2;
            s.phase = i < 240 ? ProgramPhase::kHoldback : ProgramPhase::kRunning;
            recorder.Sample(s);
            // The fault falls 1000 s into the run and its acknowledgement 30 s later, while
            // samples go on to the end.
            if (i == 2000) {
                recorder.Event({s.time, "fault", "Over temperature", "", 119.0});
                recorder.Event({{s.time.epochMs + 30'000, kOffset}, "ack", "", "window", 119.0});
            }
        }
        recorder.EndRun({{kT0 + 2400 * 500LL, kOffset}, EndHow::kFault, "Over temperature"});
        // The store below reads the file while the recorder is still alive, so everything recorded
        // has to be written out first.
        ASSERT_FALSE(recorder.Flush());
        auto opened = RunStore::Open(Path(), RunStore::Mode::kReadOnly);
        ASSERT_TRUE(opened.store);
        m_store = std::move(opened.store);
    }
    std::string Path() const { return m_dir.filePath(QStringLiteral("runs.sqlite")).toStdString(); }
    QString Out(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Declared before m_store: members are destroyed in reverse order, so the store is closed
    // before its folder is removed.
    QTemporaryDir m_dir;
    std::int64_t m_id = 0;
    std::unique_ptr<RunStore> m_store;
};

TEST_F(RunReportTest, TheReportIsAPdfOfAtMostTwoPagesWithTheRunsFigures) {
    for (const char* tool : {"pdftoppm", "pdftotext", "pdfinfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (Debian: poppler-utils)";
    ReportOptions options;
    options.ratedWatts = 2000;
    options.pricePerKwh = 0.5;
    options.currency = "EUR";
    options.version = "1.4.2";
    options.settingsPath = "/home/op/.config/thermokit/config.ini";
    const QString pdf = Out("report.pdf");
    ASSERT_FALSE(WriteReport(*m_store, "latest", pdf.toStdString(), options));
    ASSERT_TRUE(ReadAll(pdf).startsWith("%PDF"));

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished());
    const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
    // Takes the rest of the line after the label. Without the label toInt gives 0, which the lower
    // bound below catches.
    const auto pages =
        infoText.section(QStringLiteral("Pages:"), 1).trimmed().section('\n', 0, 0).toInt();
    EXPECT_GE(pages, 1);
    EXPECT_LE(pages, 2);

    QProcess text;
    // The layout option keeps a table row's cells on one line, which the pattern for row 1 further
    // down relies on; the last dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished());
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // 40 % of 2 kW for 20 minutes: 0.2667 kWh, at 0.5 a kWh 0.13.
    EXPECT_TRUE(words.contains(QStringLiteral("Energy 0.27 kWh"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Cost 0.13 EUR")));
    EXPECT_TRUE(words.contains(QStringLiteral("Highest temperature 119.0 °C")));
    EXPECT_TRUE(words.contains(QStringLiteral("Fault: Over temperature")));
    EXPECT_TRUE(words.contains(QStringLiteral("Fault acknowledged (window)")));
    EXPECT_TRUE(words.contains(QStringLiteral("12-34567-8901")));
    EXPECT_TRUE(words.contains(QStringLiteral("Kp=4 Ti=200 Td=20")));
    EXPECT_TRUE(words.contains(QStringLiteral("/home/op/.config/thermokit/config.ini")));
    EXPECT_TRUE(words.contains(QStringLiteral("Thermokit 1.4.2")));
    // Row 1: planned 10 min, ran 12 min of which 2 waited for the band.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("1 +20.0 °C +10 min +12 min +2 min"))
                    .match(words)
                    .hasMatch())
        << words.toStdString();

    // It renders.
    QProcess render;
    // First page only, at a low resolution, so exactly one image is expected even if the report
    // has two pages.
    render.start(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-f"),
         QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf, Out("page")});
    ASSERT_TRUE(render.waitForFinished());
    ASSERT_EQ(render.exitCode(), 0);
    QDir dir(m_dir.path());
    // A wildcard, because pdftoppm adds the page number to the given name and may pad it with
    // zeros.
    const auto pngs = dir.entryList({QStringLiteral("page*.png")});
    ASSERT_EQ(pngs.size(), 1);
    const QImage page(dir.filePath(pngs[0]));
    ASSERT_FALSE(page.isNull());
    EXPECT_LT(page.width(), page.height());  // A4 upright
}

TEST_F(RunReportTest, CsvIsTheDataLogFormatWithAClockTimeColumn) {
    const QString csv = Out("run.csv");
    ASSERT_FALSE(ExportCsv(*m_store, m_id, csv.toStdString()));
    const QList<QByteArray> lines = ReadAll(csv).split('\n');
    // Fatal on a mismatch, so the fixed indexes below stay in range.
    ASSERT_EQ(lines.size(), 1 + 1 + 2401 + 1 + 1);  // start, header, rows, stop, after last end
    EXPECT_EQ(lines[0], "Logging started at 2026-06-09 12:13:20\r");
    EXPECT_EQ(lines[1], "Clock time\tTime\tAmbient\tProcess\tSetpoint\tPower\r");
    EXPECT_EQ(lines[2], "2026-06-09 12:13:20.000\t 0\t 21.5\t 0\t 20\t 40\r");
    EXPECT_EQ(lines[3], "2026-06-09 12:13:20.500\t .5\t 21.5\t 0\t 20\t 40\r");
    // Sample i is at index i + 2, so this is the last one, i = 2400, at 1200 s. Splitting at the
    // line feed leaves the carriage return on each line.
    EXPECT_EQ(lines[2402], "2026-06-09 12:33:20.000\t 1200\t 21.5\t 119\t 120\t 40\r");
    EXPECT_EQ(lines[2403], "Logging stopped at 2026-06-09 12:33:20\r");
    EXPECT_TRUE(lines[2404].isEmpty());
}

TEST_F(RunReportTest, ListAndRunNamesForTheCommandLine) {
    EXPECT_EQ(ListRunsText(*m_store),
              "1\t2026-06-09 12:13\tbisque.prg\t119.0 °C\t20 min\tFault: "
              "Over temperature\trated power not set\n");
    // 40 % of 2 kW for 20 minutes.
    EXPECT_EQ(ListRunsText(*m_store, {}, 2000.0),
              "1\t2026-06-09 12:13\tbisque.prg\t119.0 °C\t20 min\tFault: Over temperature\t0.27 "
              "kWh\n");
    // A filter text that matches no run gives an empty string, not a message.
    EXPECT_EQ(ListRunsText(*m_store, "glaze"), "");
    struct Case {
        const char* name;
        bool found;
    };
    // Only the word "latest" or the whole number of an existing run is accepted: "1x" is refused
    // although it starts with a valid one.
    for (const Case& c : {Case{"latest", true}, Case{"1", true}, Case{"2", false}, Case{"0", false},
                          Case{"1x", false}, Case{"", false}}) {
        SCOPED_TRACE(c.name);
        common::ActionError error;
        EXPECT_EQ(ResolveRun(*m_store, c.name, error).has_value(), c.found);
        // The message has to be filled exactly when no run is found, so both sides are true or
        // both false.
        EXPECT_EQ(error.message.empty(), c.found);
    }
    // An unknown run must report an error and leave no file behind.
    EXPECT_TRUE(WriteReport(*m_store, "2", Out("x.pdf").toStdString(), {}));
    EXPECT_FALSE(QFile::exists(Out("x.pdf")));
    EXPECT_TRUE(
        ExportCsv(*m_store, m_id, (m_dir.path() + "/no/such/folder/run.csv").toStdString()));
}

TEST_F(RunReportTest, TheChartIsSavedAsPngOrSvg) {
    const QString png = Out("chart.png");
    ASSERT_FALSE(WriteChartImage(*m_store, m_id, png.toStdString(), QSize(800, 500)));
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(800, 500));
    int red = 0, green = 0;
    // Counts pixels by how far one channel stands out, so grey, black and white count for neither
    // trace: (200, 100, 100) is red, (200, 150, 150) is not.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) ++red;
            if (c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++green;
        }
    EXPECT_GT(red, 300);    // the process trace across the chart
    EXPECT_GT(green, 300);  // the power trace
    // Apart from the path the arguments are the same as for the PNG, so the file name's ending
    // picks the format.
    const QString svg = Out("chart.svg");
    ASSERT_FALSE(WriteChartImage(*m_store, m_id, svg.toStdString(), QSize(800, 500)));
    EXPECT_TRUE(ReadAll(svg).contains("<svg"));
}

}  // namespace
}  // namespace tk::runs

namespace tk::runs {
namespace {

// Runs of a program recorded straight into a store: each 20 minutes at one power, rows as in the
// firing above, ended as told.
class EffortNoteTest : public ::testing::Test {
protected:
    static constexpr const char* kBisque =
        "Bisque\r\n\"heat\",20,10,32\r\n\"soak\",120,10,0\r\n\"end\",120,0,0\r\n";
    std::int64_t Record(Recorder& recorder, int nth, const char* programText, double power,
                        EndHow how) {
        // Starts are an hour apart and each run lasts 20 minutes, so runs don't overlap and a
        // higher nth is a later run.
        const std::int64_t t0 = kT0 + nth * 3'600'000LL;
        RunStart start;
        start.time = {t0, kOffset};
        // Title and path are the same for every run, even the one with another program, so only
        // the program text can tell them apart.
        start.programTitle = "bisque.prg";
        start.programPath = "/home/op/bisque.prg";
        start.programText = programText;
        start.startedBy = "program";
        const std::int64_t id = recorder.BeginRun(start);
        for (int i = 0; i <= 2400; ++i) {
            RunSample s;
            s.time = {t0 + i * 500LL, kOffset};
            s.setpoint = 100;
            s.process = 100;
            s.power = power;
            // The row times don't depend on the arguments, so runs of one program differ in energy
            // but not in time per row.
            s.programRow = i < 1440 ? 1 : 2;
            s.phase = ProgramPhase::kRunning;
            recorder.Sample(s);
        }
        recorder.EndRun({{t0 + 2400 * 500LL, kOffset}, how, ""});
        return id;
    }
    std::string Path() const { return m_dir.filePath(QStringLiteral("runs.sqlite")).toStdString(); }

    QTemporaryDir m_dir;
};

// Four runs in time order: a stopped one, a finished one, one of another program and the one under
// test. Picking simply the run before, or the first with the same text, would give the wrong
// reference.
TEST_F(EffortNoteTest, ARunIsComparedWithTheLastFinishedRunOfTheSameProgram) {
    Recorder recorder(Path());
    ASSERT_FALSE(recorder.Open());
    const auto stopped = Record(recorder, 0, kBisque, 10, EndHow::kStopped);
    const auto first = Record(recorder, 1, kBisque, 40, EndHow::kFinished);
    const auto other = Record(recorder, 2, "Glaze\r\n\"heat\",20,10,0\r\n\"end\",20,0,0\r\n", 80,
                              EndHow::kFinished);
    const auto worn = Record(recorder, 3, kBisque, 50, EndHow::kFinished);
    ASSERT_FALSE(recorder.Flush());
    auto opened = RunStore::Open(Path(), RunStore::Mode::kReadOnly);
    ASSERT_TRUE(opened.store);
    RunStore& store = *opened.store;

    EXPECT_EQ(ComparableRun(store, worn), first);
    // A chosen reference of another program gives way to the last run of this one.
    EXPECT_EQ(ComparableRun(store, worn, other), first);
    EXPECT_EQ(ComparableRun(store, worn, stopped), first);  // it did not finish
    EXPECT_FALSE(ComparableRun(store, first));              // only a stopped run before it
    EXPECT_FALSE(ComparableRun(store, other));
    // The energies stand as the powers do, 50 to 40, hence 25 % more. No rated power is passed,
    // and the share doesn't need one because it would cancel out.
    EXPECT_EQ(EffortNoteFor(store, worn),
              "needed 25 % more energy than run " + std::to_string(first) +
                  " with the same program: worn elements or a failing relay?");
    // With no comparable run before it there is no note.
    EXPECT_FALSE(EffortNoteFor(store, first));

    // Placed after the store checks, so those still run on a machine without the tool.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
    const QString pdf = m_dir.filePath(QStringLiteral("worn.pdf"));
    ASSERT_FALSE(WriteReport(store, worn, pdf.toStdString(), ReportOptions{}));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished());
    // Turns line breaks and repeated spaces into single spaces, so the sentence is found even
    // where the page wraps it.
    const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(words.contains(QStringLiteral("Needed 25 % more energy than run %1").arg(first)))
        << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("rated power not set"))) << words.toStdString();
}

}  // namespace
}  // namespace tk::runs
