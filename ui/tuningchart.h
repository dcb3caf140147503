#pragma once

#include <QPointF>
#include <QWidget>
#include <optional>
#include <vector>

#include "control/furnacemodel.h"
#include "control/modeltuning.h"

namespace tk::ui {

/// The tuning run's result as two small charts: above, the relay test's readings with the
/// identified model's reading under the same power (how well the model fits); below, the step
/// the model predicts with the proposed gains, from the room to the target.
class TuningChart final : public QWidget {
    Q_OBJECT

public:
    explicit TuningChart(QWidget* parent = nullptr);

    /// The run's samples and the model fitted to them (none: the readings alone).
    void SetRun(const std::vector<control::ModelSample>& record,
                const std::optional<control::FurnaceModel>& model);
    /// The predicted step (none: the lower chart says there is none).
    void SetPredicted(const std::optional<control::PredictedStep>& step);
    void Clear();

    /// What is drawn, in seconds and degrees C: the readings, the model's reading at the same
    /// times, and the predicted step's reading with its setpoint (up to two and a half times its
    /// settling within 0.5 degrees C, or the whole step where it never settles).
    const std::vector<QPointF>& Measured() const { return m_measured; }
    const std::vector<QPointF>& Modelled() const { return m_modelled; }
    const std::vector<QPointF>& Predicted() const { return m_predicted; }
    double PredictedSetpointC() const { return m_setpointC; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPointF> m_measured;
    std::vector<QPointF> m_modelled;
    std::vector<QPointF> m_predicted;
    double m_setpointC = 0.0;
    bool m_hasStep = false;
};

}  // namespace tk::ui
