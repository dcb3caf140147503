// The window's side of config.ini: what start-up shows after loading, and when it says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <memory>

#include "common/clock.h"
#include "support/eventloop.h"
#include "ui/aboutbox.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;

// Starts the real window on a config.ini prepared in a temporary folder, then checks the messages
// shown, the states of the controls and the file left at exit. A test writes the file or leaves it
// missing and calls Start(), which builds the controller, begins recording its messages and loads
// the settings. Results are read from m_messages, the form and the controller's choices. What
// closing does to the file can be checked after ShutDown(), which waits until the controller
// reports that it is done.
const QString kLoadError = QStringLiteral("Error loading config.ini. Default values used.");

// A file that cannot be opened gives an empty array, not a failure. Tests that cut or edit the
// bytes therefore check them before building their input.
QByteArray DataFile(const char* name) {
    QFile file(QStringLiteral(THERMOKIT_TEST_DATA "/settings/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A window started on a config.ini prepared in a folder of its own, with no board and no
// dialog server.
class SettingsLoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The controller is null when a test stopped before Start(), and already shut down when the
    // test called ShutDown() itself; both cases are skipped here.
    void TearDown() override {
        if (m_controller && !m_controller->ShutDownComplete()) ShutDown();
    }

    QString ConfigPath() const { return m_dir.filePath(QStringLiteral("config.ini")); }

    // True when every byte was accepted. The QFile closes on return, so the content is in place
    // before Start() reads it.
    bool WriteConfig(const QByteArray& bytes) {
        QFile file(ConfigPath());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    void Start() {
        Controller::Options options;
        options.useDialogServer = false;
        options.settingsPath = ConfigPath();
        m_controller = std::make_unique<Controller>(m_window, m_clock, options);
        // Connected before Load(), because loading itself emits the message that the tests look
        // for.
        QObject::connect(m_controller.get(), &Controller::messageShown,
                         [this](const QString& title, const QString& text) {
                             // Title and text are joined into one string, so a load failure is
                             // recorded as "Error: " followed by kLoadError.
                             m_messages << title + QStringLiteral(": ") + text;
                         });
        m_controller->Load();
    }

    // A failed ASSERT leaves just this function. A caller that depends on the finished shutdown
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    void ShutDown() {
        m_window.close();
        ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }));
    }

    QTemporaryDir m_dir;
    common::SteadyClock m_clock;
    MainWindow m_window;
    // Declared after the folder, clock and window it is built on, so it is destroyed before them.
    std::unique_ptr<Controller> m_controller;
    QStringList m_messages;
};

// The About box names the file this instance uses, also when --config gave another.
TEST_F(SettingsLoadTest, TheAboutBoxNamesTheSettingsFileInUse) {
    Start();
    EXPECT_EQ(m_window.About().SettingsFilePathShown(), ConfigPath());
    ShutDown();
}

TEST_F(SettingsLoadTest, AFirstStartShowsNoMessageAndWritesTheFileAtExit) {
    ASSERT_FALSE(QFile::exists(ConfigPath()));
    Start();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('\n').toStdString();
    Ui::MainWindow& ui = m_window.Form();
    EXPECT_EQ(ui.Combo8->currentText(), "K");
    EXPECT_TRUE(ui.Option6->isChecked());
    EXPECT_TRUE(ui.Command10->isEnabled());

    // The file is compared after the shutdown because a first start writes it at exit; a failed
    // shutdown ends the test here.
    ASSERT_NO_FATAL_FAILURE(ShutDown());
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('\n').toStdString();
    QFile written(ConfigPath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), DataFile("default-config.ini"));
}

TEST_F(SettingsLoadTest, AFileThatExistsButIsNotReadWholeShowsTheMessageOnce) {
    const QByteArray changed = DataFile("changed-config.ini");
    ASSERT_FALSE(changed.isEmpty());
    // Empty bytes select the folder case, so the empty file is represented by a lone line break.
    const struct {
        const char* what;
        QByteArray bytes;  // empty: config.ini is a folder
    } cases[] = {
        {"a folder", {}},
        {"a file that ends after record 21", changed.left(changed.indexOf("1\r\n1\r\n100\r\n"))},
        {"an empty file", QByteArray("\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_dir.path()).removeRecursively();
        // removeRecursively() deletes the temporary folder itself, so it must be made again. For
        // the folder case mkpath() also creates a directory named config.ini, a path that exists
        // but cannot be read as a file.
        ASSERT_TRUE(QDir().mkpath(c.bytes.isEmpty() ? ConfigPath() : m_dir.path()));
        if (!c.bytes.isEmpty()) ASSERT_TRUE(WriteConfig(c.bytes));
        m_messages.clear();
        // The window is shared by all cases, so the old controller goes first; otherwise Start()
        // would build the new one while the old one is still attached to it.
        m_controller.reset();
        Start();
        // Comparing whole lists checks the wording and that the message came exactly once.
        EXPECT_EQ(m_messages, QStringList{QStringLiteral("Error: ") + kLoadError});
    }
}

// One wrong character on line 51: the window says so with the line, and closing it leaves the
// operator's file byte for byte as it was.
TEST_F(SettingsLoadTest, ABadLine51IsNamedAndTheFileIsNotWrittenOver) {
    // Splitting at the line feed leaves any carriage return on its line, so join() restores the
    // same line endings.
    QList<QByteArray> lines = DataFile("default-config.ini").split('\n');
    ASSERT_GT(lines.size(), 60);
    ASSERT_TRUE(lines[50].startsWith("\"Thermokit settings after line 51\""));
    lines[50].replace("line 51", "line 5l");  // one wrong character
    const QByteArray bytes = lines.join('\n');
    ASSERT_TRUE(WriteConfig(bytes));
    Start();
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Error: ") + kLoadError});
    QMessageBox* box = nullptr;
    // The box is still open after Start() has returned, so it can be found among the top-level
    // widgets by its text.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(top); b && b->text() == kLoadError) box = b;
    }
    ASSERT_NE(box, nullptr);
    // The line number stands in the box's informative text; the recorded message does not carry
    // it.
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("line 51")))
        << box->informativeText().toStdString();
    ShutDown();
    QFile kept(ConfigPath());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
}

TEST_F(SettingsLoadTest, TheLoadedModelsShowInTheControls) {
    ASSERT_TRUE(WriteConfig(DataFile("changed-config.ini")));
    Start();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('\n').toStdString();
    Ui::MainWindow& ui = m_window.Form();
    // Relay 1 in "Temperature", relay 2 in "Programmed": their ON and OFF buttons are off.
    EXPECT_TRUE(ui.Option7->isChecked());
    EXPECT_FALSE(ui.Option6->isChecked());
    EXPECT_FALSE(ui.Command10->isEnabled());
    EXPECT_FALSE(ui.Command11->isEnabled());
    EXPECT_TRUE(ui.Option11->isChecked());
    EXPECT_FALSE(ui.Command12->isEnabled());
    EXPECT_FALSE(ui.Command13->isEnabled());
    // The controls could look right while the controller holds other modes, so both sides are
    // checked.
    EXPECT_EQ(m_controller->Choices().relay1.mode, control::RelayMode::kTemperature);
    EXPECT_EQ(m_controller->Choices().relay2.mode, control::RelayMode::kProgrammed);
    // The operator's click on "Manual" afterwards gives the buttons back.
    ui.Option6->click();
    // click() goes through the button's own signals, as the operator's click does, so relay 1's
    // mode must change along with the buttons.
    EXPECT_TRUE(ui.Command10->isEnabled());
    EXPECT_TRUE(ui.Command11->isEnabled());
    EXPECT_EQ(m_controller->Choices().relay1.mode, control::RelayMode::kManual);

    EXPECT_EQ(ui.Combo8->currentIndex(), 1);
    EXPECT_EQ(ui.Combo2->currentIndex(), 1);
    EXPECT_TRUE(ui.Check2->isChecked());
    EXPECT_FALSE(ui.Check3->isChecked());
    EXPECT_TRUE(ui.Check7->isChecked());
    EXPECT_EQ(ui.Text26->text(), "Kiln 3, bisque firing");
    EXPECT_EQ(ui.Text36->text(), "3");
    EXPECT_TRUE(ui.Check1->isChecked());
    EXPECT_EQ(m_window.Fields().adcZero.Caption(), " 15872");
}

}  // namespace
}  // namespace tk::ui
