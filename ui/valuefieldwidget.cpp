/*
 * Shows a model's caption in a label and swaps in a line edit when the operator clicks it. Caption
 * changes arrive through the subscription made in SetModel and go to the label alone. Enter closes
 * the editor and passes its text to the committer if one is set, otherwise to the model; Escape
 * closes it and drops the text. The label is not written on commit, so a new value appears only
 * once the model reports it.
 */
#include "ui/valuefieldwidget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

namespace tk::ui {

namespace {

// Sets both roles because a label paints its background from Window and a line edit from Base.
void FillBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

ValueFieldWidget::ValueFieldWidget(QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this)), m_editor(new QLineEdit(this)) {
    FillBackground(m_label, kLabelColor);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Clicks on the caption are the field's own.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);

    FillBackground(m_editor, kEditorColor);
    m_editor->setFrame(false);
    m_editor->setTextMargins(0, 0, 0, 0);
    m_editor->hide();
    m_editor->installEventFilter(this);
}

void ValueFieldWidget::SetModel(common::ValueField* model) {
    // Dropped before the model is replaced, so the old one can no longer write to this label.
    m_subscription.Reset();
    m_model = model;
    if (!m_model) {
        m_label->clear();
        return;
    }
    m_subscription =
        m_model->Subscribe([this](const std::string& caption) { ShowCaption(caption); });
    ShowCaption(m_model->Caption());
}

QString ValueFieldWidget::EditorName() const { return m_editor->objectName(); }

void ValueFieldWidget::SetEditorName(const QString& name) { m_editor->setObjectName(name); }

// Asks for the explicit hide, not isVisible(), which would also be false while the parent window
// is not shown.
bool ValueFieldWidget::IsEditing() const { return !m_editor->isHidden(); }

void ValueFieldWidget::OpenEditor() {
    if (IsEditing()) return;
    m_editor->setText(m_label->text());
    m_label->hide();
    m_editor->show();
    m_editor->selectAll();
    m_editor->setFocus(Qt::MouseFocusReason);
}

void ValueFieldWidget::mousePressEvent(QMouseEvent* event) {
    // Taking the press makes the release, the click, come here.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ValueFieldWidget::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the field and released outside it does not open the editor.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        OpenEditor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ValueFieldWidget::resizeEvent(QResizeEvent* event) {
    // The editor covers the label exactly.
    m_label->setGeometry(rect());
    m_editor->setGeometry(rect());
    QWidget::resizeEvent(event);
}

bool ValueFieldWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Escape:
                CloseEditor();
                // Returning true stops the key here, so it cannot also trigger a dialog's own
                // Escape or Enter handling.
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                CommitEditor();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// While the editor is open this updates the hidden label and leaves the typed text alone.
void ValueFieldWidget::ShowCaption(const std::string& caption) {
    m_label->setText(QString::fromStdString(caption));
}

void ValueFieldWidget::CloseEditor() {
    // Read before hide(), which takes the focus away from the editor.
    const bool hadFocus = m_editor->hasFocus();
    m_editor->hide();
    m_label->show();
    // Hand the keyboard back to the window rather than to whichever control comes next.
    if (hadFocus) setFocus(Qt::OtherFocusReason);
}

void ValueFieldWidget::CommitEditor() {
    const std::string typed = m_editor->text().toStdString();
    // Closed first: a refusal's message must not find the editor still open over the label.
    CloseEditor();
    // Without a connected model the typed text is dropped, even if a committer is set.
    if (!m_model || !m_subscription.Connected()) return;
    if (m_commit) {
        m_commit(typed);
    } else {
        m_model->Commit(typed);
    }
}

}  // namespace tk::ui
