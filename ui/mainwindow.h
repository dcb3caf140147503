#pragma once

#include <QWidget>
#include <memory>

#include "common/valuefield.h"

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class AboutBox;

// The sixteen operator values of the main window with their start-up captions and Enter checks.
// The cycle, the settings file and the tests read and write these, never the widgets.
struct OperatorFields {
    using Check = common::FieldCheck;
    common::ValueField manualPower{"0", Check::kManualPower};  // Label32, "Power control"
    common::ValueField adcZero{"16000", Check::kAdcZero};      // Label10, "Zero:"
    common::ValueField adcGain{"472", Check::kAdcGain};        // Label11, "Gain:"
    common::ValueField adcSamples{"500", Check::kAdcSamples};  // Label12, "Samples:"
    common::ValueField logSkip{"1", Check::kLogSkip};          // Label17, "Skip values:"
    common::ValueField manualSetpoint{"0", Check::kNone};      // Label33, "Manual setpoint (°C):"
    common::ValueField kp{"0", Check::kNonNegative};           // Label39
    common::ValueField ti{"100", Check::kIntegralTime};        // Label40
    common::ValueField td{"1", Check::kNonNegative};           // Label41
    common::ValueField gsKp{"0", Check::kNonNegative};         // Label45
    common::ValueField gsTi{".01", Check::kIntegralTime};      // Label46
    common::ValueField gsTd{"0.1", Check::kNonNegative};       // Label47
    common::ValueField relay1Threshold1{"0", Check::kNone};    // Label48
    common::ValueField relay1Threshold2{"0", Check::kNone};    // Label49
    common::ValueField relay2Threshold1{"0", Check::kNone};    // Label50
    common::ValueField relay2Threshold2{"0", Check::kNone};    // Label52
};

// The main window form: builds every control, owns the operator values and shows the About box.
// Behaviour of the controls is wired in by the parts that own it.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 957;
    static constexpr int kHeight = 618;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    OperatorFields& Fields() { return m_fields; }
    const OperatorFields& Fields() const { return m_fields; }

    // The generated form, for the code in ui/ that wires controls to their behaviour.
    Ui::MainWindow& Form() { return *m_ui; }

    AboutBox& About() { return *m_about; }

    // Both About buttons: the box, modeless, centred on this window and on top.
    void ShowAbout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> m_ui;
    OperatorFields m_fields;
    AboutBox* m_about;
};

}  // namespace tk::ui
