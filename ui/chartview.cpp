#include "ui/chartview.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "chart/chartgeometry.h"
#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"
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
    m_renderer = nullptr;
    m_model = model;
    update();
}

void ChartView::SetChart(const chart::ChartRenderer* renderer, const chart::ChartModel* model) {
    SetChart(renderer != nullptr ? &renderer->Image() : nullptr, model);
    m_renderer = renderer;
    if (renderer != nullptr) m_frame = renderer->Frame();
}

void ChartView::Refresh() {
    if (m_renderer == nullptr || m_renderer->Frame() != m_frame + 1) {
        update();
    } else {
        for (const QRect& area : m_renderer->ChangedAreas()) update(area);
    }
    if (m_renderer != nullptr) m_frame = m_renderer->Frame();
}

QSize ChartView::sizeHint() const { return {chart::kCanvasWidth, chart::kCanvasHeight}; }

void ChartView::paintEvent(QPaintEvent* event) {
    // Each area straight from the canvas into the window's backing store, in the canvas's own
    // pixel format, which the backing store takes without converting.
    QPainter painter(this);
    for (const QRect& area : event->region()) {
        if (m_image == nullptr || !m_image->rect().contains(area))
            painter.fillRect(area, Qt::black);
        if (m_image != nullptr) painter.drawImage(area.topLeft(), *m_image, area);
    }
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
