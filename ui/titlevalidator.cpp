/*
 * Deletes double quotes from input and accepts the rest.
 */
#include "ui/titlevalidator.h"

namespace tk::ui {

QValidator::State TitleValidator::validate(QString& input, int& pos) const {
    const QChar quote(u'"');
    // Counts quotes left of the cursor before remove() erases them.
    pos -= static_cast<int>(input.left(pos).count(quote));
    input.remove(quote);
    return Acceptable;
}

}  // namespace tk::ui
