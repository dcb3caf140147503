#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QImage;

namespace tk::chart {
class ChartModel;
class ChartRenderer;
}  // namespace tk::chart

namespace tk::ui {

// The chart canvas on the window: shows the renderer's off-screen image under a crosshair pointer
// and reports the time and temperature under the pointer as it moves.
class ChartView : public QWidget {
    Q_OBJECT

public:
    explicit ChartView(QWidget* parent = nullptr);

    // The image to show and the model whose applied settings the readout inverts. Both must
    // outlive this view or be replaced before they go; nullptr shows a black canvas and reads
    // the default settings.
    void SetChart(const QImage* image, const chart::ChartModel* model);
    // The same with the renderer's canvas, whose changed areas then tell what to repaint.
    void SetChart(const chart::ChartRenderer* renderer, const chart::ChartModel* model);

    // Repaints from the image after a redraw has changed it: only the areas the renderer's last
    // redraw changed when it followed the one shown before, otherwise the whole canvas.
    void Refresh();

    QSize sizeHint() const override;

signals:
    // Raised at every pointer move with the readout texts of its new position, both empty
    // outside the panels. Not raised when the pointer leaves, so the readout keeps its last texts.
    void CursorMoved(const QString& timeText, const QString& temperatureText);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    const QImage* m_image = nullptr;
    const chart::ChartRenderer* m_renderer = nullptr;
    std::uint64_t m_frame = 0;  // the renderer's redraw last asked for
    const chart::ChartModel* m_model = nullptr;
};

}  // namespace tk::ui
