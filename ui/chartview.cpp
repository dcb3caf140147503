#include "ui/chartview.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "chart/chartgeometry.h"
#include "chart/chartmodel.h"
#include "chart/chartsettings.h"
#include "chart/cursorreadout.h"

namespace tk::ui {

ChartView::ChartView(QWidget* parent) : QWidget(parent) {
    setFixedSize(chart::kCanvasWidth, chart::kCanvasHeight);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    // The image covers the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartView::SetChart(const QImage* image, const chart::ChartModel* model) {
    m_image = image;
    m_model = model;
    update();
}

QSize ChartView::sizeHint() const { return {chart::kCanvasWidth, chart::kCanvasHeight}; }

void ChartView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    if (m_image == nullptr || !m_image->rect().contains(area)) painter.fillRect(area, Qt::black);
    if (m_image != nullptr) painter.drawImage(area.topLeft(), *m_image, area);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    // The pixel under the pointer, in the canvas's y-up coordinates.
    const QPointF position = event->position();
    const double x = std::floor(position.x());
    const double y = (chart::kCanvasHeight - 1) - std::floor(position.y());

    static const chart::ChartSettings kDefaultSettings;
    const chart::ChartSettings& settings =
        m_model != nullptr ? m_model->Settings() : kDefaultSettings;
    const chart::CursorReadout readout = chart::ReadCursor(x, y, settings);
    emit CursorMoved(QString::fromStdString(readout.time),
                     QString::fromStdString(readout.temperature));
    QWidget::mouseMoveEvent(event);
}

}  // namespace tk::ui
