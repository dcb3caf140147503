/*
 * Links controls to values by keeping, for each binding, a closure that shows the value. A
 * control's signal writes the value, while Add and Refresh run the closures with m_refreshing set,
 * so the signals they cause write nothing. Bindings to plain fields then call changed; bindings to
 * commands read the value back into the control instead.
 */
#include "ui/binding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

namespace tk::ui {

// Runs the new closure at once, so changed is also called while binding, before any input.
// Callbacks must not add bindings, as that could move the closure being run.
void Bindings::Add(std::function<void()> show, const Changed& changed) {
    m_shows.push_back([show = std::move(show), changed] {
        show();
        if (changed) changed();
    });
    m_refreshing = true;
    m_shows.back()();
    m_refreshing = false;
}

// The closure keeps a plain pointer to the control, so the control must exist as long as Refresh
// may be called.
void Bindings::Bind(QCheckBox* box, bool& field, Changed changed) {
    connect(box, &QCheckBox::toggled, this, [this, &field, changed](bool on) {
        if (m_refreshing) return;
        field = on;
        if (changed) changed();
    });
    Add([box, &field] { box->setChecked(field); }, changed);
}

// Fill the list before binding it. With a field of 2 and an empty list nothing can be selected,
// and the first item added later becomes current and writes 0 to the field.
void Bindings::Bind(QComboBox* list, int& field, Changed changed) {
    connect(list, &QComboBox::currentIndexChanged, this, [this, &field, changed](int row) {
        if (m_refreshing) return;
        field = row;
        if (changed) changed();
    });
    Add([list, &field] { list->setCurrentIndex(field); }, changed);
}

// Fires on each keystroke, so the field also holds half-typed text.
void Bindings::Bind(QLineEdit* box, std::string& field, Changed changed) {
    connect(box, &QLineEdit::textChanged, this, [this, &field, changed](const QString& text) {
        if (m_refreshing) return;
        field = text.toStdString();
        if (changed) changed();
    });
    Add([box, &field] { box->setText(QString::fromStdString(field)); }, changed);
}

// If write(true) is refused, read() still gives false and the box is unticked again. The flag
// keeps that second toggle from calling write(false).
void Bindings::Bind(QCheckBox* box, std::function<bool()> read, std::function<void(bool)> write) {
    const auto show = [box, read] { box->setChecked(read()); };
    connect(box, &QCheckBox::toggled, this, [this, write, show](bool on) {
        if (m_refreshing) return;
        write(on);
        m_refreshing = true;
        show();
        m_refreshing = false;
    });
    Add(show, {});
}

void Bindings::Bind(QComboBox* list, std::function<int()> read, std::function<void(int)> write) {
    const auto show = [list, read] { list->setCurrentIndex(read()); };
    connect(list, &QComboBox::currentIndexChanged, this, [this, write, show](int row) {
        if (m_refreshing) return;
        write(row);
        m_refreshing = true;
        show();
        m_refreshing = false;
    });
    Add(show, {});
}

void Bindings::Bind(std::vector<QAbstractButton*> options, std::function<int()> read,
                    std::function<void(int)> write) {
    const auto show = [options, read] {
        const int n = read();
        // A value with no button leaves the buttons as they are. Clearing the previous button is
        // left to the group's exclusivity.
        if (n >= 0 && n < static_cast<int>(options.size())) options[n]->setChecked(true);
    };
    for (int n = 0; n < static_cast<int>(options.size()); ++n) {
        connect(options[n], &QAbstractButton::toggled, this, [this, n, write, show](bool on) {
            // Moving from option 1 to option 2 toggles both buttons; only the one switched on
            // writes, so write(2) runs once.
            if (!on || m_refreshing) return;
            write(n);
            m_refreshing = true;
            show();
            m_refreshing = false;
        });
    }
    Add(show, {});
}

void Bindings::BindOptions(std::vector<QAbstractButton*> options, std::function<int()> read,
                           std::function<void(int)> write, Changed changed) {
    for (int n = 0; n < static_cast<int>(options.size()); ++n) {
        connect(options[n], &QAbstractButton::toggled, this, [this, n, write, changed](bool on) {
            if (!on || m_refreshing) return;
            write(n);
            if (changed) changed();
        });
    }
    // The buttons are moved into the closure only now, after the loop above has used them.
    Add(
        [options = std::move(options), read] {
            const int n = read();
            if (n >= 0 && n < static_cast<int>(options.size())) options[n]->setChecked(true);
        },
        changed);
}

// The flag is a plain bool, not a counter: a changed callback that called Refresh from here would
// clear it before the remaining controls were shown.
void Bindings::Refresh() {
    m_refreshing = true;
    for (const auto& show : m_shows) show();
    m_refreshing = false;
}

namespace {

class FocusSelectsAll final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            if (auto* box = qobject_cast<QLineEdit*>(watched)) {
                // After the click that gave the focus has placed the cursor.
                QTimer::singleShot(0, box, &QLineEdit::selectAll);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// The box owns the filter, so both go together.
void SelectAllOnFocus(QLineEdit* box) { box->installEventFilter(new FocusSelectsAll(box)); }

}  // namespace tk::ui
