#pragma once

#include <QValidator>

namespace tk::ui {

/// For the five chart title boxes: drops every double quote typed or pasted, so a title can
/// always be written between double quotes in config.ini and read back whole.
class TitleValidator final : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace tk::ui
