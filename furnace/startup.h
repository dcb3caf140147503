#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "app/commandline.h"
#include "control/furnacemodel.h"
#include "control/runjournal.h"

namespace tk::furnace {

class Furnace;

/// A model as the command line prints it: "model at 150: gain 4.000 C/%, time constant 120.0 s,
/// lag 4.0 s, dead time 0.0 s, heating 600 C/h at full power, cooling 9 C/h".
std::string FurnaceModelLine(const control::FurnaceModel& model);
/// Every model and learnt heating rate of a furnace, a line each.
std::string FurnaceKnowledgeLines(const control::FurnaceKnowledge& knowledge);

/// An interrupted run found when a board was connected by hand: the question for the operator.
struct JournalOffer {
    QString text;
    bool canResume = false;
};

/// The program's start-up on a furnace, with or without a window: what the command line asks for,
/// through the furnace's door in the order a person would do it (the broker, connect, the values,
/// the power mode, the program, logging, tuning), and the run journal (an interrupted run taken
/// up with --resume, or offered once when a board is connected by hand). Nothing heats until
/// every check of the command line has passed: the power mode stays Off through the connection
/// and the journal, and a journal with a latched fault brings its run back held with the heater
/// off whatever the command line asks.
class Startup final : public QObject {
    Q_OBJECT

public:
    enum class Answer { kResume, kDiscard, kLater };

    /// journal is the interrupted run --resume takes up, read and checked before anything
    /// connected; empty without --resume or when there was none.
    Startup(Furnace& furnace, app::CommandLine commandLine,
            std::optional<control::RunJournal> journal, QObject* parent = nullptr);

    /// Carries out the command line. On a failure the line goes to standard error, quit is
    /// requested and ExitStatus() is not 0.
    QCoro::Task<> Run();
    int ExitStatus() const { return m_exitStatus; }

    /// The operator's answer to the offered journal.
    void AnswerJournal(Answer answer);

signals:
    /// Run() has done everything the command line asks for (status 0) or given up.
    void finished(int status);
    /// Thermokit should end now, with this status (the host shuts the furnace down first).
    void quitRequested(int status);
    /// An interrupted run waits for the operator's answer (AnswerJournal).
    void journalOffered(const tk::furnace::JournalOffer& offer);
    /// An interrupted run was taken up (or refused: reason not empty).
    void journalAnswered(const QString& reason);

private:
    QCoro::Task<bool> Connect();
    QCoro::Task<> RunTuning();
    QCoro::Task<bool> TakeUpJournal(control::RunJournal journal);
    void OfferJournal();
    QCoro::Task<> ResumeOffered(control::RunJournal journal);
    void ApplyJournalValues(const control::RunJournal& journal);
    // A journal's waiting start, its program loaded: kept with its time, started now when its
    // time came a short while ago, or left to the operator when long past.
    void TakeUpWaitingStart(const control::RunJournal& journal);
    void Fail(int status, const std::string& line);
    void Offer(const QString& text, bool canResume, std::optional<control::RunJournal> journal);

    Furnace& m_furnace;
    app::CommandLine m_commandLine;
    std::optional<control::RunJournal> m_journal;
    std::optional<control::RunJournal> m_offered;
    int m_exitStatus = 0;
    bool m_journalHandled = false;
    bool m_tuningFromCommandLine = false;
    std::string m_refusal;  // why the last journal was refused
};

}  // namespace tk::furnace
