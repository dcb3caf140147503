#include "ui/chartview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"

namespace tk::ui {
namespace {

QImage Grab(ChartView& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A model reset at clock 0 with the texts and fed a rising trace.
void Fill(chart::ChartModel& model, const chart::ChartSettingsText& texts, double start) {
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    for (int i = 0; i < 100; ++i) model.AddChartSample(i * 6000, start + i, start + 10, 15.0);
}

TEST(ChartViewTest, ACanvasWithCrosshairThatFollowsThePointer) {
    ChartView view;
    EXPECT_EQ(view.size(), QSize(529, 441));
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(view.hasMouseTracking());
}

TEST(ChartViewTest, ShowsTheRenderersImageAsTheLastRedrawLeftIt) {
    ChartView view;
    EXPECT_EQ(Grab(view).pixel(281, 151), qRgb(0, 0, 0));  // nothing attached yet: black

    chart::ChartModel model;
    chart::ChartRenderer renderer;
    Fill(model, {}, 20.0);
    renderer.Render(model);
    view.SetChart(&renderer.Image(), &model);
    EXPECT_EQ(Grab(view), renderer.Image().convertToFormat(QImage::Format_RGB32));

    const QImage before = Grab(view);
    Fill(model, {}, 60.0);
    renderer.Render(model);
    view.Refresh();
    const QImage after = Grab(view);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, renderer.Image().convertToFormat(QImage::Format_RGB32));
}

// Counts the leave events a widget receives.
struct LeaveCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Leave) ++count;
        return false;
    }
    int count = 0;
};

class ChartViewPointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.resize(700, 600);
        m_view = new ChartView(&m_window);
        m_view->move(20, 30);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // The texts of the last readout raised, after moving the pointer to a pixel of the view.
    QStringList MoveTo(QPoint pixel) {
        QSignalSpy spy(m_view, &ChartView::CursorMoved);
        QTest::mouseMove(m_view, pixel);
        EXPECT_FALSE(spy.isEmpty()) << pixel.x() << "," << pixel.y();
        if (spy.isEmpty()) return {};
        const QList<QVariant> args = spy.takeLast();
        return {args.at(0).toString(), args.at(1).toString()};
    }

    QWidget m_window;
    ChartView* m_view = nullptr;
};

TEST_F(ChartViewPointerTest, AMoveReadsTheCanvasPointUnderThePointer) {
    chart::ChartModel model;
    chart::ChartRenderer renderer;
    chart::ChartSettingsText texts;
    texts.maxTime = "10";
    texts.upperMax = "242";
    Fill(model, texts, 20.0);
    renderer.Render(model);

    // Pixel row 151 is canvas y 289. Without a model the default scales apply.
    EXPECT_EQ(MoveTo({281, 151}), (QStringList{" 49.9 minutes", " 50 °C"}));
    m_view->SetChart(&renderer.Image(), &model);
    EXPECT_EQ(MoveTo({282, 151}), (QStringList{" 5.01 minutes", " 121 °C"}));
    EXPECT_EQ(MoveTo({55, 272}), (QStringList{" 0 minutes", " 0 °C"}));       // y 168
    EXPECT_EQ(MoveTo({508, 30}), (QStringList{" 10 minutes", " 242 °C"}));    // y 410
    EXPECT_EQ(MoveTo({281, 356}), (QStringList{" 4.99 minutes", " 15 °C"}));  // lower, y 84
    EXPECT_EQ(MoveTo({10, 151}), (QStringList{"", ""}));                      // left margin
    EXPECT_EQ(MoveTo({281, 290}), (QStringList{"", ""}));                     // between panels
}

TEST_F(ChartViewPointerTest, LeavingTheCanvasKeepsTheLastReadout) {
    ASSERT_EQ(MoveTo({281, 151}), (QStringList{" 49.9 minutes", " 50 °C"}));

    LeaveCounter leaves;
    m_view->installEventFilter(&leaves);
    QSignalSpy spy(m_view, &ChartView::CursorMoved);
    QTest::mouseMove(&m_window, QPoint(650, 550));  // outside the view
    QTest::mouseMove(&m_window, QPoint(5, 5));
    EXPECT_GE(leaves.count, 1);  // the view did see the pointer go
    EXPECT_TRUE(spy.isEmpty());
}

// Records the areas of the paint events a widget receives.
struct PaintRecorder : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

TEST_F(ChartViewPointerTest, ATickRepaintsOnlyTheAreasItsRedrawChanged) {
    chart::ChartModel model;
    chart::ChartRenderer renderer;
    chart::ChartSettingsText texts;
    texts.maxTime = "20";  // the sweep runs on
    Fill(model, texts, 20.0);
    renderer.Render(model);
    m_view->SetChart(&renderer, &model);
    QCoreApplication::processEvents();

    PaintRecorder recorder;
    m_view->installEventFilter(&recorder);
    model.AddChartSample(100 * 6000, 95.0, 30.0, 16.0);
    renderer.Render(model);
    m_view->Refresh();
    QCoreApplication::processEvents();
    QRegion changed;
    for (const QRect& area : renderer.ChangedAreas()) changed += area;
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(recorder.painted, changed);
    EXPECT_LT(changed.boundingRect().width(), 100);
    EXPECT_EQ(Grab(*m_view), renderer.Image().convertToFormat(QImage::Format_RGB32));

    // A redraw the view was not told of: the next refresh shows the whole canvas again.
    recorder.painted = QRegion();
    model.AddChartSample(101 * 6000, 96.0, 30.0, 16.0);
    renderer.Render(model);
    model.AddChartSample(102 * 6000, 97.0, 30.0, 16.0);
    renderer.Render(model);
    m_view->Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.painted, QRegion(m_view->rect()));
    EXPECT_EQ(Grab(*m_view), renderer.Image().convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace tk::ui
