// The runs window offscreen on a store with a 30-hour kiln firing and a short glaze run: the list,
// the whole-run chart, zoom and pan by keys, wheel and drag, the readout, the overlay and the
// search. With RUNS_SHOTS=<folder> it leaves its screenshots there to be looked at.
#include "ui/runswindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>

#include "runs/recorder.h"
#include "runs/runstore.h"

namespace tk::ui {
namespace {

using namespace tk::runs;

constexpr std::int64_t kT0 = 1'781'000'000'000;
// Samples are 500 ms apart, so one of these hours holds 7,200 samples, the figure the divisions
// and loop limits below are built on.
constexpr std::int64_t kHourMs = 3'600'000;

// Computes sample i of a firing from its index alone, so a test can work out an expected value
// again instead of storing it. The hour h picks the stage: 20 to 600 degrees at 100 an hour, on at
// 150 an hour, a hold at 1240, then cooling. Sample 72,000 is hour 10, still on the second ramp:
// 600 + 150 * 4.2 = 1230.
RunSample Kiln(std::int64_t i, std::int64_t t0) {
    const double h = static_cast<double>(i) / 7200.0;
    RunSample s;
    s.time = {t0 + i * 500, 3600};
    if (h < 5.8) {
        s.setpoint = 20 + 100 * h;
        s.programRow = 1;
    } else if (h < 10.07) {
        s.setpoint = 600 + 150 * (h - 5.8);
        s.programRow = 2;
    } else if (h < 10.4) {
        s.setpoint = 1240;
        s.programRow = 3;
    } else {
        // Cooling runs at 60 degrees an hour from hour 10.4, so at hour 30 the setpoint is still
        // 1240 - 60 * 19.6 = 64. The floor of 20 would only be met near hour 30.7.
        s.setpoint = std::max(20.0, 1240 - 60 * (h - 10.4));
        s.programRow = 4;
    }
    // The kiln lags on the way up and cools more slowly than planned at first.
    s.process = s.setpoint - 4 + 1.5 * std::sin(static_cast<double>(i) / 300.0);
    // Power swings between 30 and 80 while the program heats or holds and is exactly 0 in the
    // cooling row, where the phase turns to stopped as well.
    s.power = s.programRow == 4 ? 0 : 55 + 25 * std::sin(static_cast<double>(i) / 2000.0);
    s.phase = s.programRow == 4 ? ProgramPhase::kStopped : ProgramPhase::kRunning;
    return s;
}

// Shares one recorded store between its tests, because writing some 300,000 samples for each would
// be slow. A test gets its own store handle and its own window, so selection, zoom and typed text
// do not carry over from one to the next.
class RunsWindowTest : public ::testing::Test {
protected:
    // Writes both runs in a single batch. The ids 1 and 2 are given here, and the tests use them
    // directly. The glaze run starts 48 hours after the firing, well after its 30 hours are over,
    // which makes it the newest run.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        auto store = RunStore::Open(Path()).store;
        RunStart firing;
        firing.time = {kT0, 3600};
        firing.programTitle = "cone6.prg";
        firing.startedBy = "program";
        RunStart glaze = firing;
        glaze.time = {kT0 + 48 * kHourMs, 3600};
        glaze.programTitle = "glaze.prg";
        RunBatch batch;
        batch.begins = {{1, firing}, {2, glaze}};
        for (std::int64_t i = 0; i < 216'000; ++i) batch.samples.push_back({1, Kiln(i, kT0)});
        // Twelve hours of the same curve reach past the hold and 1.6 hours into the cooling, where
        // the glaze run is ended as stopped.
        for (std::int64_t i = 0; i < 12 * 7200; ++i) {
            RunSample s = Kiln(i, glaze.time.epochMs);
            s.process += 25;  // a hotter, faster kiln
            batch.samples.push_back({2, s});
        }
        // Sample 80,000 lies about 11.1 hours into the firing, and the acknowledgement 200 samples
        // later follows it by 100 seconds.
        batch.events.push_back(
            {1, {Kiln(80'000, kT0).time, "fault", "Over temperature", "", 1250}});
        batch.events.push_back({1, {Kiln(80'200, kT0).time, "ack", "", "window", 1245}});
        // A run ends at its last sample, not one step after it. Sample 215,999 is at 29 h 59 min
        // 59.5 s, hence the "29 h 59 min" expected in the list.
        batch.ends = {{1, {Kiln(215'999, kT0).time, EndHow::kFinished, {}}},
                      {2, {Kiln(12 * 7200 - 1, glaze.time.epochMs).time, EndHow::kStopped, {}}}};
        ASSERT_FALSE(store->Write(batch));
    }
    // Deleting the QTemporaryDir also removes the folder with the database in it, so this must
    // wait until the last test of the suite is done.
    static void TearDownTestSuite() { delete s_dir; }
    static std::string Path() {
        return s_dir->filePath(QStringLiteral("runs.sqlite")).toStdString();
    }

    // Opens the shared store read-only, so no test can change the data the next one relies on. The
    // fixed window size matters too: pointer positions are fractions of the chart's size and the
    // overlay test counts pixels.
    void SetUp() override {
        m_store = RunStore::Open(Path(), RunStore::Mode::kReadOnly).store;
        ASSERT_TRUE(m_store);
        ReportOptions options;
        options.ratedWatts = 11'000;
        m_window = std::make_unique<RunsWindow>(*m_store, options);
        m_window->resize(1400, 760);
        m_window->show();
        QApplication::processEvents();
    }

    // Lets pending events run first, so that the picture shows the state after the last key, click
    // or selection. The image is returned whether or not it is also saved.
    QImage Shot(const char* name) {
        QApplication::processEvents();
        const QImage image = m_window->grab().toImage();
        const QByteArray folder = qgetenv("RUNS_SHOTS");
        if (!folder.isEmpty()) image.save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
        return image;
    }
    // Sends the key straight to the chart, which needs no keyboard focus for it. sendEvent returns
    // after the event is handled, so the view can be read on the next line.
    void Key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(m_window->Chart(), &press);
    }
    std::int64_t Span() const {
        const auto& v = m_window->Chart()->View();
        return v.t1 > v.t0 ? v.t1 - v.t0 : 0;  // 0: the whole run
    }

    static QTemporaryDir* s_dir;
    std::unique_ptr<RunStore> m_store;
    // Declared after the store it is built on: members are destroyed in reverse order, so the
    // window goes before the store does.
    std::unique_ptr<RunsWindow> m_window;
};
QTemporaryDir* RunsWindowTest::s_dir = nullptr;

TEST_F(RunsWindowTest, ListsRunsNewestFirstAndShowsTheNewest) {
    auto* list = m_window->findChild<QTableWidget*>();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 1)->text(), "glaze.prg");
    EXPECT_EQ(list->item(1, 1)->text(), "cone6.prg");
    EXPECT_EQ(list->item(1, 3)->text(), "29 h 59 min");
    EXPECT_EQ(list->item(1, 4)->text(), "Finished");
    EXPECT_EQ(m_window->SelectedRun(), 2);
    EXPECT_EQ(m_window->Chart()->Series().id, 2);
    QLineEdit* search = nullptr;
    for (auto* edit : m_window->findChildren<QLineEdit*>())
        if (edit->placeholderText() == "Search runs") search = edit;
    ASSERT_TRUE(search);
    // setText emits textChanged at once, so the list is already filtered when the next line counts
    // its rows.
    search->setText("cone6");
    ASSERT_EQ(list->rowCount(), 1);
    // The run shown is no longer listed: the one that is takes its place.
    EXPECT_EQ(m_window->SelectedRun(), 1);
    EXPECT_EQ(m_window->Chart()->Series().id, 1);
    // The chart's series holds the whole firing, sample for sample: 30 * 7,200.
    EXPECT_EQ(m_window->Chart()->Series().t.size(), 216'000u);
}

TEST_F(RunsWindowTest, ZoomsAndPansByKeysWheelAndDragAndReadsOut) {
    m_window->SelectRun(1);
    EXPECT_EQ(m_window->SelectedRun(), 1);
    const QImage whole = Shot("runs-whole.png");
    RunChartWidget* chart = m_window->Chart();
    EXPECT_EQ(Span(), 0);

    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    const std::int64_t zoomed = Span();
    // Three presses leave an eighth of the run, as three halvings do: 30 h becomes 3.75 h. The
    // tolerance is 3 minutes.
    EXPECT_NEAR(static_cast<double>(zoomed), 30 * kHourMs / 8.0, kHourMs / 20.0);
    const std::int64_t t0 = chart->View().t0;
    Key(Qt::Key_Right);
    // One press moves the view by a fifth of its span, here 45 minutes, and leaves the span as it
    // was.
    EXPECT_NEAR(static_cast<double>(chart->View().t0 - t0), zoomed * 0.2, 2.0);
    EXPECT_EQ(Span(), zoomed);

    // Two wheel notches in about the pointer.
    const QPointF at(chart->width() * 0.6, chart->height() * 0.4);
    // An angle delta of 120 is one notch, so 240 is two. Each leaves 0.8 of the span, and 0.8 *
    // 0.8 gives the 0.64 checked below: 3.75 h becomes 2.4 h.
    QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    EXPECT_NEAR(static_cast<double>(Span()), zoomed * 0.64, 2.0);
    const QImage zoomedShot = Shot("runs-zoomed.png");
    EXPECT_NE(zoomedShot, whole);

    // Dragging to the left moves the window later.
    const std::int64_t before = chart->View().t0;
    QMouseEvent press(QEvent::MouseButtonPress, at, chart->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &press);
    const QPointF to = at - QPointF(200, 0);
    // For a move, Qt names no button as the cause but lists the left one as held. The release
    // below is the reverse: the left button caused it and none is held any more.
    QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, chart->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &release);
    EXPECT_GT(chart->View().t0, before);

    // The readout names the values under the pointer.
    const auto labels = m_window->findChildren<QLabel*>();
    const bool readout = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().contains("process") && l->text().contains("power");
    });
    EXPECT_TRUE(readout);

    // Zooming out past the whole run shows the whole run; nothing goes below a minute.
    for (int i = 0; i < 10; ++i) Key(Qt::Key_Minus);
    EXPECT_EQ(Span(), 0);
    // A 30-hour run is 1,800 minutes, so eleven halvings already reach the one-minute limit. The
    // other presses check that the span stays at exactly 60,000 ms.
    for (int i = 0; i < 30; ++i) Key(Qt::Key_Plus);
    EXPECT_EQ(Span(), 60'000);
    Key(Qt::Key_Home);
    EXPECT_EQ(Span(), 0);
}

TEST_F(RunsWindowTest, AnotherRunIsOverlaidAlignedAtItsStart) {
    m_window->SelectRun(1);
    const QImage alone = Shot("runs-alone.png");
    QPushButton* overlay = nullptr;
    for (auto* b : m_window->findChildren<QPushButton*>())
        if (b->text() == "Overlay") overlay = b;
    ASSERT_TRUE(overlay);
    // The button is checked while run 1 is shown. Selecting run 2 afterwards makes that the main
    // run and leaves run 1 as the overlay, so the order of these two lines decides which is which.
    overlay->setChecked(true);
    m_window->SelectRun(2);
    const QImage both = Shot("runs-overlay.png");
    // The overlay's own colour (light red) appears with it: the process trace's antialiased edges
    // have a few such pixels of their own, the overlay hundreds more.
    auto count = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 225 && c.green() > 140 && c.green() < 185 && c.blue() > 140 &&
                     c.blue() < 185;
            }
        return n;
    };
    EXPECT_GT(count(both), count(alone) + 300);

    // Aligned where both reach 600 degrees: the glaze run (25 degrees hotter on a 100 degrees an
    // hour ramp) gets there about 15 min earlier, so the firing is drawn that much earlier.
    QLineEdit* align = nullptr;
    for (auto* edit : m_window->findChildren<QLineEdit*>())
        if (edit->placeholderText().contains("Align")) align = edit;
    ASSERT_TRUE(align);
    align->setText("600");
    // setText does not emit editingFinished, which a user causes with Enter or by leaving the box,
    // so the test emits it.
    emit align->editingFinished();
    const QImage aligned = Shot("runs-overlay-600.png");
    EXPECT_NE(aligned, both);
    // The picture only proves that something moved. Aligning a freshly loaded copy gives the
    // number: leaving out the ripple, the glaze run reaches 600 at 5.59 h and the firing at about
    // 5.83 h, some 14 minutes apart and within the one-minute tolerance.
    RunSeries firing = LoadSeries(*m_store, 1);
    const RunSeries& glaze = m_window->Chart()->Series();
    ASSERT_TRUE(AlignAtTemperature(firing, glaze, 600));
    EXPECT_NEAR(static_cast<double>(firing.t[0]), -15 * 60'000, 60'000);
    EXPECT_EQ(firing.alignedAt, "600 °C");
    // Neither run gets anywhere near 5000 degrees, so there is no common point and the call
    // reports false.
    EXPECT_FALSE(AlignAtTemperature(firing, glaze, 5000));
}

TEST_F(RunsWindowTest, TheReferenceAndCostRowsTellTheirOwnerWhatWasChosen) {
    const auto button = [this](const char* text) {
        for (auto* b : m_window->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(text)) return b;
        // The cast gives both return statements the type QPushButton*. A bare nullptr would have a
        // type of its own, and the lambda's return type could not be deduced.
        return static_cast<QPushButton*>(nullptr);
    };
    std::vector<qint64> chosen;
    int program = 0, cleared = 0;
    QObject::connect(m_window.get(), &RunsWindow::referenceChosen,
                     [&chosen](qint64 id) { chosen.push_back(id); });
    QObject::connect(m_window.get(), &RunsWindow::programCurveChosen, [&program] { ++program; });
    QObject::connect(m_window.get(), &RunsWindow::referenceCleared, [&cleared] { ++cleared; });
    m_window->SelectRun(1);
    button("Use as reference")->click();
    EXPECT_EQ(chosen, std::vector<qint64>{1});
    button("Program's curve")->click();
    button("No reference")->click();
    EXPECT_EQ(program, 1);
    EXPECT_EQ(cleared, 1);

    // The energy column follows the rated power typed; none is "rated power not set".
    auto* list = m_window->findChild<QTableWidget*>();
    // Row 0 is the newest run, the glaze firing, although run 1 is the one selected. The energy
    // text is therefore checked for a run that is not on the chart.
    const QString at11kW = list->item(0, 5)->text();
    EXPECT_TRUE(at11kW.endsWith(QStringLiteral(" kWh"))) << at11kW.toStdString();
    std::vector<double> edited;
    QObject::connect(m_window.get(), &RunsWindow::costSettingsEdited,
                     [&edited](double watts, double, bool) { edited.push_back(watts); });
    QLineEdit* watts = nullptr;
    for (auto* edit : m_window->findChildren<QLineEdit*>())
        if (edit->placeholderText() == QStringLiteral("not set")) watts = edit;
    ASSERT_TRUE(watts);
    EXPECT_EQ(watts->text(), QStringLiteral("11000"));
    watts->clear();
    emit watts->editingFinished();
    EXPECT_EQ(list->item(0, 5)->text(), QStringLiteral("rated power not set"));
    // An emptied box is reported to the owner as 0 watts, and the list shows words in place of an
    // energy figure.
    EXPECT_EQ(edited, std::vector<double>{0.0});
    watts->setText(QStringLiteral("5500"));
    emit watts->editingFinished();
    // Half the power: half the energy, to the hundredth.
    EXPECT_NEAR(list->item(0, 5)->text().section(' ', 0, 0).toDouble(),
                at11kW.section(' ', 0, 0).toDouble() / 2, 0.006);
    EXPECT_EQ(edited.back(), 5500.0);
}

// Uses no fixture, since it needs a store that is still growing: the recorder writes to the file
// while the window reads it through a store of its own.
TEST(RunsWindowLive, FollowsARunBeingRecorded) {
    // Declared first and so destroyed last, after the window, the store and the recorder that use
    // the file inside it.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("live.sqlite")).toStdString();
    Recorder recorder(path);
    ASSERT_FALSE(recorder.Open());
    RunStart start;
    start.time = {kT0, 3600};
    start.startedBy = "manual";
    recorder.BeginRun(start);
    for (std::int64_t i = 0; i < 100; ++i) recorder.Sample(Kiln(i, kT0));
    ASSERT_FALSE(recorder.Flush());

    auto store = RunStore::Open(path).store;
    RunsWindow window(*store, ReportOptions{});
    window.show();
    // Nothing was selected by hand: the window picks the run by itself when it opens.
    ASSERT_EQ(window.SelectedRun(), 1);
    ASSERT_EQ(window.Chart()->Series().t.size(), 100u);
    for (std::int64_t i = 100; i < 250; ++i) recorder.Sample(Kiln(i, kT0));
    recorder.Event({Kiln(200, kT0).time, "fault", "Over temperature", "", 30});
    ASSERT_FALSE(recorder.Flush());
    // The window is told to look again rather than waited for, so the result does not depend on
    // timing. The 150 new samples must join the 100 already shown, with none lost or doubled.
    window.Refresh();
    const RunSeries& shown = window.Chart()->Series();
    ASSERT_EQ(shown.t.size(), 250u);
    // Series times count from the start of the run in milliseconds, so sample 249 is at 124,500
    // and not at an epoch time.
    EXPECT_EQ(shown.t.back(), 249 * 500);
    EXPECT_FLOAT_EQ(shown.process.back(), static_cast<float>(Kiln(249, kT0).process));
    EXPECT_TRUE(std::any_of(shown.markers.begin(), shown.markers.end(),
                            [](const auto& m) { return m.kind == "fault"; }));
}

}  // namespace
}  // namespace tk::ui
