#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QListWidget>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "support/eventloop.h"
#include "support/furnacelimit.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::testing {

// The whole window on a virtual board that runs as its own process on a pseudo-terminal, with
// its control FIFO: the fixture of the window tests. A test's SetUp calls StartWindow with the
// board's options; TearDown closes the window through its shut-down.
class WindowRig : public ::testing::Test {
protected:
    // The board with these options (its name, serial number and control FIFO are added) and the
    // window on a settings file in the private runtime folder; adjust may change the options.
    void StartWindow(QStringList boardOptions,
                     const std::function<void(ui::Controller::Options&)>& adjust = {}) {
        ASSERT_TRUE(m_runtime.isValid());
        m_fifo = m_runtime.filePath("control");
        m_board = std::make_unique<SimProcess>(
            QStringList{"--name", "vboard-1", "--serial", "12345678901", "--control", m_fifo} +
            boardOptions);
        ASSERT_TRUE(m_board->Ok());
        ui::Controller::Options options;
        options.useDialogServer = false;
        options.settingsPath = m_runtime.filePath("config.ini");
        if (adjust) adjust(options);
        m_controller = std::make_unique<ui::Controller>(m_window, m_clock, options);
        QObject::connect(&m_controller->Cycle(), &control::ControlCycle::tickCompleted,
                         [this] { ++m_ticks; });
        m_controller->Load();
        if (m_setFurnaceLimit) SetRigFurnaceLimit(m_controller->Furnace());
        m_window.show();
    }

    void TearDown() override {
        if (m_controller && !m_controller->ShutDownComplete()) {
            m_window.close();
            PumpUntil([&] { return m_controller->ShutDownComplete(); });
        }
        m_board.reset();
    }

    // Writes a control command to the board and returns its answer.
    QString Ask(const QString& command) {
        QFile fifo(m_fifo);
        if (!fifo.open(QIODevice::WriteOnly)) return {};
        fifo.write((command + "\n").toUtf8());
        fifo.close();
        return m_board->ReadLine();
    }

    // "Search for devices", the board's row, "Use selected", as the operator does it.
    void Connect() {
        QCoro::waitFor(m_controller->Search());
        Ui::MainWindow& ui = m_window.Form();
        ASSERT_EQ(ui.List1->count(), 2);
        ui.List1->setCurrentRow(1);
        m_controller->ConnectSelected();
        ASSERT_TRUE(PumpUntil([&] { return m_controller->Connected(); }));
    }

    void WaitTicks(int count) {
        const int seen = m_ticks;
        ASSERT_TRUE(PumpUntil([&] { return m_ticks >= seen + count; }));
    }
    int Ticks() const { return m_ticks; }

    // THERMOKIT_SHOTS=folder: the window as it shows, for a person to look at.
    void Shot(const QString& name) {
        if (qEnvironmentVariableIsSet("THERMOKIT_SHOTS")) {
            m_window.grab().save(qEnvironmentVariable("THERMOKIT_SHOTS") + "/" + name);
        }
    }

    PrivateRuntime m_runtime;
    QString m_fifo;
    std::unique_ptr<SimProcess> m_board;
    common::SteadyClock m_clock;
    ui::MainWindow m_window;
    std::unique_ptr<ui::Controller> m_controller;
    int m_ticks = 0;
    // The rig sets the furnace's maximum; a test of the question before the first heat clears it.
    bool m_setFurnaceLimit = true;
};

}  // namespace tk::testing
