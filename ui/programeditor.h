#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "control/program.h"
#include "control/programedit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTimeEdit;
class QUndoStack;

namespace tk::ui {

class ProgramPreview;

/// Where the furnace's running program stands, for the editor's banner.
struct RunningProgram {
    QString fileTitle;
    control::ProgramTable table;
    int row = 1;               // 1-based row of the table
    double remainingMs = 0.0;  // what the row still has to run
    bool holding = false;
};

/// The program editor: a window of its own, not modal, for writing setpoint programs as segments
/// (target, rate or time or "as fast as possible", soak, relays, holdback) with a live preview,
/// checks before save and use, a library of templates and the operator's own programs folder.
class ProgramEditor : public QWidget {
    Q_OBJECT

public:
    struct Options {
        control::ProgramLimits limits;
        /// The library of schedules opened as templates; empty: DefaultLibraryFolder().
        QString libraryFolder;
        /// The operator's own programs; empty: DefaultUserFolder().
        QString userFolder;
        /// Where the furnace's program stands; nullopt (or no function) while none runs.
        std::function<std::optional<RunningProgram>()> runningProgram;
        /// "Use": load the saved file into the program frame as "Load program" does. The file
        /// has been saved and checked; the path is absolute.
        std::function<void(const QString& path)> use;
        /// "Use, start at furnace temperature": "Use", then the program started where its curve
        /// meets the furnace's temperature; gives whether it started and what to say. Empty: no
        /// such button.
        std::function<std::pair<bool, QString>(const QString& path)> useAndStartAtTemperature;
        /// "Use, start at": "Use", then the program waits and starts at when (at the furnace's
        /// temperature when atTemperature); gives whether the start was set and what to say.
        /// Empty: no delayed start in the editor.
        std::function<std::pair<bool, QString>(const QString& path, const QDateTime& when,
                                               bool atTemperature)>
            useAndStartAt;
        /// The start that waits, as the operator reads it ("Starts at 06:00 (in 5:59:12)");
        /// empty when none waits.
        std::function<QString()> waitingStart;
        /// Cancels the waiting start; gives what to say.
        std::function<QString()> cancelStart;
        /// The clock for "ends at"; empty: the system's.
        std::function<QDateTime()> now;
    };

    explicit ProgramEditor(Options options, QWidget* parent = nullptr);
    ~ProgramEditor() override;

    /// share/thermokit/programs of the installed program (beside its bin/), else the first of the
    /// desktop's data folders that holds one.
    static QString DefaultLibraryFolder();
    /// QStandardPaths::AppDataLocation + "/programs".
    static QString DefaultUserFolder();

    /// Opens a program file for editing; false (and the reason shown) when it cannot be read.
    bool OpenFile(const QString& path);
    /// Checks and writes the program to path; false (and the reason shown) when a check refuses
    /// it, the running program's file is meant or the file cannot be written.
    bool SaveTo(const QString& path);
    /// A new empty program.
    void NewProgram();

    const control::ProgramDocument& Document() const { return m_document; }
    void SetLimits(const control::ProgramLimits& limits);
    QString FilePath() const { return m_path; }
    QUndoStack* UndoStack() const { return m_undo; }
    /// Re-reads the running program's position and the waiting start (the window does this
    /// every second itself).
    void RefreshRunning();
    /// The next time of day the "Start at" field names, from now: today's, or tomorrow's once
    /// today's has passed.
    QDateTime StartAtFromField() const;
    /// The operator's programs list again (after a save it is refreshed itself).
    void RefreshMyPrograms();

    /// The document a command sets; the undo stack's commands call it.
    void ApplyDocument(const control::ProgramDocument& document);

private:
    void BuildWidgets();
    void Change(const control::ProgramDocument& document, const QString& what);
    void RefreshAll();
    void RefreshTable();
    void RefreshSummary(bool withIssues = true);
    void OnCellChanged(int row, int column);
    void AddRow();
    void RemoveRow();
    void DuplicateRow();
    void MoveRow(int by);
    void Save();
    void SaveAs();
    void Use();
    void UseAndStartAtTemperature();
    void UseAndStartAt();
    void RefreshWaiting();
    // Saves and checks the program for "Use"; false (and the reason shown) when it cannot be.
    bool ReadyForUse();
    void OpenTemplate();
    void OpenMine();
    void ShowMessage(const QString& text, bool error);
    bool RunningFileIs(const QString& path) const;
    QDateTime Now() const;

    Options m_options;
    control::ProgramDocument m_document;
    QString m_path;
    bool m_refreshing = false;
    std::optional<RunningProgram> m_running;

    QUndoStack* m_undo = nullptr;
    QLabel* m_runningLabel = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_startEdit = nullptr;
    QTableWidget* m_table = nullptr;
    QComboBox* m_endRelay1 = nullptr;
    QComboBox* m_endRelay2 = nullptr;
    ProgramPreview* m_preview = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QListWidget* m_issues = nullptr;
    QLabel* m_message = nullptr;
    QComboBox* m_templates = nullptr;
    QListWidget* m_myPrograms = nullptr;
    QPushButton* m_useButton = nullptr;
    QTimeEdit* m_startAtTime = nullptr;
    QCheckBox* m_startAtTemperature = nullptr;
    QPushButton* m_startAtButton = nullptr;
    QPushButton* m_cancelStartButton = nullptr;
    QLabel* m_waitingLabel = nullptr;
};

}  // namespace tk::ui
