#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/commandline.h"
#include "control/runjournal.h"
#include "station/runkeeper.h"
#include "station/tuning.h"

class QMessageBox;

namespace tk::ui {

class Controller;
class MainWindow;

/// The program's start-up beyond the window's load: what the command line asks for, done as the
/// operator's clicks would do it and in the same order (connect, power mode and values, program,
/// logging), and the run journal (kept at every tick, an interrupted run offered again).
class Startup final : public QObject {
    Q_OBJECT

public:
    /// journal is the interrupted run --resume takes up, read and checked before the window
    /// opened; empty without --resume or when there was none.
    Startup(Controller& controller, MainWindow& window, app::CommandLine commandLine,
            station::RunKeeper& keeper, std::optional<control::RunJournal> journal,
            QObject* parent = nullptr);

    /// Carries out the command line. On a failure the line goes to standard error, the window is
    /// closed (the heater off, as always) and ExitStatus() is not 0.
    QCoro::Task<> Run();
    int ExitStatus() const { return m_exitStatus; }
    /// The question about an interrupted run while it is open (tests answer it).
    QMessageBox* JournalQuestion() const { return m_question; }

signals:
    /// Run() has done everything the command line asks for (status 0) or given up.
    void finished(int status);
    /// An interrupted run was taken up (or refused: reason not empty).
    void journalAnswered(const QString& reason);

private:
    QCoro::Task<bool> Connect();
    // --autotune or --gain-schedule on the connected board: the result on standard output.
    QCoro::Task<> RunTuning();
    int FindRow(const app::ConnectTarget& target) const;
    QCoro::Task<bool> TakeUpJournal(const control::RunJournal& journal);
    QCoro::Task<> OfferJournal();
    QCoro::Task<> ResumeFromQuestion(control::RunJournal journal);
    void ApplyMode(control::PowerMode mode);
    void ApplyJournalValues(const control::RunJournal& journal);
    void Fail(int status, const std::string& line);
    void AskAboutJournal(const QString& text, bool canResume,
                         std::optional<control::RunJournal> journal);

    Controller& m_controller;
    MainWindow& m_window;
    app::CommandLine m_commandLine;
    station::RunKeeper& m_keeper;
    std::optional<control::RunJournal> m_journal;
    int m_exitStatus = 0;
    bool m_journalHandled = false;
    std::string m_refusal;  // why the last journal was refused
    QMessageBox* m_question = nullptr;
    station::Tuning* m_tuning = nullptr;  // the window's tuning run, when the command line runs it
};

}  // namespace tk::ui
