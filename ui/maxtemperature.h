#pragma once

#include <QDialog>
#include <functional>

#include "station/commands.h"

class QLabel;
class QLineEdit;

namespace tk::furnace {
class Furnace;
}

namespace tk::ui {

class ErrorPresenter;

/// The question asked before a furnace first heats: its maximum temperature, in one field that
/// has the keyboard focus; Enter confirms; the thermocouple type's top is the ceiling. Not
/// modal: the control cycle goes on while the operator answers.
class MaxTemperatureWindow final : public QDialog {
    Q_OBJECT

public:
    MaxTemperatureWindow(double ceilingC, QWidget* parent);

    QLineEdit* Field() const { return m_field; }
    /// A refusal of the answer, shown under the field; the window stays open.
    void ShowRefusal(const QString& text);

signals:
    /// The operator confirmed a value within the field's range.
    void confirmed(double degC);

private:
    void Confirm();

    QLineEdit* m_field;
    QLabel* m_refusal;
};

/// The window's title, as the operator sees it.
inline constexpr char kMaxTemperatureTitle[] = "Furnace maximum temperature";

/// Asks for the furnace's maximum temperature over window; once the door has taken it, then()
/// runs (the request that was refused for want of it).
void AskFurnaceMaximum(QWidget& window, furnace::Furnace& furnace, std::function<void()> then);

/// Carries out the operator's request through the door. When it is refused because the
/// furnace's maximum temperature was never set, asks for it over window, sets it through the
/// door and then repeats the request; any other refusal is shown as usual.
void HeatOrAsk(QWidget& window, furnace::Furnace& furnace, ErrorPresenter& errors,
               std::function<station::ActionResult()> request);

}  // namespace tk::ui
