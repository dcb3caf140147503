#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "control/operatorvalues.h"

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class AboutBox;

// The sixteen operator values live below the window, where the cycle and the settings file
// reach them too.
using OperatorFields = control::OperatorFields;

// The main window form: builds every control, owns the operator values and shows the About box.
// Behaviour of the controls is wired in by the parts that own it.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 957;
    static constexpr int kHeight = 618;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The operator values the fields show: the furnace's once attached.
    OperatorFields& Fields() { return *m_shown; }
    const OperatorFields& Fields() const { return *m_shown; }
    // Which field of the values a commit is for, and the text typed into it.
    using FieldCommit =
        std::function<void(common::ValueField OperatorFields::*field, const std::string& typed)>;
    // The fields show these values from now on; Enter in a field hands the text to commit.
    void AttachFields(OperatorFields& fields, FieldCommit commit);

    // The generated form, for the code in ui/ that wires controls to their behaviour.
    Ui::MainWindow& Form() { return *m_ui; }

    AboutBox& About() { return *m_about; }

    // Both About buttons: the box, modeless, centred on this window and on top.
    void ShowAbout();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> m_ui;
    // Shown until a furnace's values are attached.
    OperatorFields m_placeholder;
    OperatorFields* m_shown = &m_placeholder;
    // Moves the window's outer rectangle to the middle of the screen's available area.
    void CentreOnScreen();

    AboutBox* m_about;
    bool m_placedOnScreen = false;
};

}  // namespace tk::ui
