/*
 * Builds a message box from the offer, shows it and returns at once; the answer reaches the
 * start-up later, from the event loop, when a button is clicked.
 */
#include "ui/journalquestion.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tk::ui {

void AskAboutJournal(QWidget& window, furnace::Startup& startup,
                     const furnace::JournalOffer& offer) {
    auto* box = new QMessageBox(QMessageBox::Question, QObject::tr("Interrupted run"), offer.text,
                                QMessageBox::NoButton, &window);
    box->setObjectName(QStringLiteral("JournalQuestion"));
    // No pointer to the box outlives this call, so it frees itself on closing rather than staying
    // until the window goes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton* resume =
        offer.canResume ? box->addButton(QObject::tr("Resume"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* discard = box->addButton(QObject::tr("Discard"), QMessageBox::DestructiveRole);
    // As the only button with the reject role, this is the one Escape clicks.
    box->addButton(offer.canResume ? QObject::tr("Later") : QObject::tr("Keep"),
                   QMessageBox::RejectRole);
    // With the start-up as context, the connection ends if it is destroyed first, so the captured
    // reference is not used afterwards.
    QObject::connect(box, &QMessageBox::buttonClicked, &startup,
                     [&startup, resume, discard](QAbstractButton* button) {
                         using Answer = furnace::Startup::Answer;
                         // Without a Resume button the pointer is null and matches no click;
                         // "Later" and "Keep" both fall through to kLater.
                         startup.AnswerJournal(button == discard  ? Answer::kDiscard
                                               : button == resume ? Answer::kResume
                                                                  : Answer::kLater);
                     });
    box->show();
}

}  // namespace tk::ui
