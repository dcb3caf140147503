#pragma once

#include "furnace/startup.h"

class QWidget;

namespace tk::ui {

/// Asks the operator, in a non-modal question over the window, whether the interrupted run the
/// start-up offers is taken up ("Resume"), thrown away ("Discard") or left for later; the answer
/// goes back to the start-up.
void AskAboutJournal(QWidget& window, furnace::Startup& startup,
                     const furnace::JournalOffer& offer);

}  // namespace tk::ui
