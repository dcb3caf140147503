#pragma once

#include <QString>
#include <QWidget>

class QImage;

namespace tk::chart {
class ChartModel;
}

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

    // Repaints from the image, after a redraw has changed it.
    void Refresh() { update(); }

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
    const chart::ChartModel* m_model = nullptr;
};

}  // namespace tk::ui
