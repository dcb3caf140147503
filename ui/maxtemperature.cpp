/*
 * Gets a furnace's maximum temperature from the operator when a request is refused for want of
 * one. HeatOrAsk runs the request and, on that one refusal, hands a repeat of it to
 * AskFurnaceMaximum, which opens a modeless window. The window only checks the number and emits
 * it; the lambda connected to its signal gives it to the furnace's door, then either shows the
 * door's refusal in the window or closes it and runs the repeat. The furnace and the error
 * presenter are held by pointer meanwhile, so both must outlive the window.
 */
#include "ui/maxtemperature.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/numbers.h"
#include "control/supervisor.h"
#include "furnace/furnace.h"
#include "ui/errorpresenter.h"
#include "ui/operatorpanels.h"

namespace tk::ui {

MaxTemperatureWindow::MaxTemperatureWindow(double ceilingC, QWidget* parent)
    : QDialog(parent), m_field(new QLineEdit(this)), m_refusal(new QLabel(this)) {
    setObjectName(QStringLiteral("MaxTemperatureWindow"));
    setWindowTitle(QString::fromUtf8(kMaxTemperatureTitle));
    // Accepting, rejecting and closing all delete the window, so each question builds a new one
    // and no pointer to it may be kept past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    const QString ceiling = QString::fromStdString(common::GeneralNumberText(ceilingC));
    auto* why = new QLabel(
        tr("Thermokit heats a furnace only below its maximum temperature, and this furnace's "
           "has never been set. It becomes the over-temperature limit and is kept for this "
           "board. Enter the furnace's maximum in \u00b0C (at most %1 \u00b0C, the top of the "
           "thermocouple fitted):")
            .arg(ceiling),
        this);
    why->setWordWrap(true);
    why->setObjectName(QStringLiteral("MaxTemperatureWhy"));

    // A number below the lower bound can still be typed, since it may be the start of a longer
    // one; Confirm therefore has to check the finished text again.
    auto* validator = new QDoubleValidator(station::kFurnaceMaximumLowestC, ceilingC, 1, m_field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // The C locale takes a point as the decimal sign, as in 850.5, whatever the system's locale.
    // Confirm parses with the same locale, and the two must stay alike.
    validator->setLocale(QLocale::c());
    m_field->setValidator(validator);
    m_field->setObjectName(QStringLiteral("MaxTemperatureField"));
    m_field->setPlaceholderText(tr("\u00b0C"));

    m_refusal->setObjectName(QStringLiteral("MaxTemperatureRefusal"));
    m_refusal->setWordWrap(true);
    m_refusal->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Enter in the field confirms; the OK button is not the default, so Enter never confirms
    // a value the field does not accept.
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &MaxTemperatureWindow::Confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_field, &QLineEdit::returnPressed, this, &MaxTemperatureWindow::Confirm);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(why);
    layout->addWidget(m_field);
    layout->addWidget(m_refusal);
    layout->addWidget(buttons);
    m_field->setFocus();
}

void MaxTemperatureWindow::ShowRefusal(const QString& text) {
    m_refusal->setText(text);
    m_refusal->show();
}

void MaxTemperatureWindow::Confirm() {
    if (!m_field->hasAcceptableInput()) {
        // The cast holds because the constructor installs a QDoubleValidator; another kind of
        // validator there would break it.
        const auto* v = static_cast<const QDoubleValidator*>(m_field->validator());
        ShowRefusal(tr("Enter a temperature above %1 and at most %2 \u00b0C.")
                        .arg(QString::fromStdString(common::GeneralNumberText(v->bottom())),
                             QString::fromStdString(common::GeneralNumberText(v->top()))));
        return;
    }
    // Emitting leaves the window open: the receiver closes it once the value has been taken.
    emit confirmed(QLocale::c().toDouble(m_field->text()));
}

void AskFurnaceMaximum(QWidget& window, furnace::Furnace& furnace, std::function<void()> then) {
    // One question at a time; the latest request is the one carried out.
    if (auto* open = window.findChild<MaxTemperatureWindow*>()) open->close();
    // The index picks the type only from 0 to 4; anything else, such as -1 or 7, falls back to
    // type 2, whose highest published temperature then becomes the ceiling.
    const int index = furnace.Choices().thermocoupleIndex;
    const auto type = static_cast<control::ThermocoupleType>(index >= 0 && index <= 4 ? index : 2);
    auto* ask = new MaxTemperatureWindow(control::PublishedRange(type).highest, &window);
    furnace::Furnace* owner = &furnace;
    // With the window as context object, the connection and the stored follow-up go when it is
    // deleted, so a cancelled question never repeats the request.
    QObject::connect(ask, &MaxTemperatureWindow::confirmed, ask,
                     [ask, owner, then = std::move(then)](double degC) {
                         const station::ActionResult set =
                             owner->Door().SetFurnaceMaximum(degC, station::Source::kWindow);
                         // A refusal by the door keeps the window and the follow-up, so the
                         // operator can correct the number and confirm again.
                         if (!set.Ok()) {
                             ask->ShowRefusal(QString::fromStdString(set.error->message));
                             return;
                         }
                         // The window goes with accept(): what follows is kept apart first.
                         const std::function<void()> next = then;
                         ask->accept();
                         next();
                     });
    ask->show();
    ask->activateWindow();
    ask->Field()->setFocus();
}

// The request may run twice, the second time long after this function has returned, so whatever it
// captures must stay valid until the question is answered.
void HeatOrAsk(QWidget& window, furnace::Furnace& furnace, ErrorPresenter& errors,
               std::function<station::ActionResult()> request) {
    const station::ActionResult result = request();
    if (result.Ok()) return;
    if (result.Reason() != station::kFurnaceLimitUnsetReason) {
        Report(errors, result);
        return;
    }
    ErrorPresenter* shown = &errors;
    // The repeat's result goes straight to Report, so a second refusal for the same reason is
    // shown and does not open another question.
    AskFurnaceMaximum(window, furnace,
                      [shown, request = std::move(request)] { Report(*shown, request()); });
}

}  // namespace tk::ui
