#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tk::ui {

/// Two-way links between controls and the model fields they show. An operator's change writes
/// the field (then calls `changed`); Refresh makes every control show its field, and while it
/// does, the controls' signals write nothing back, so a refresh never changes a model. A bound
/// control starts showing its field. The fields must outlive this object.
class Bindings final : public QObject {
    Q_OBJECT

public:
    using Changed = std::function<void()>;

    explicit Bindings(QObject* parent = nullptr) : QObject(parent) {}

    void Bind(QCheckBox* box, bool& field, Changed changed = {});
    void Bind(QComboBox* list, int& field, Changed changed = {});
    void Bind(QLineEdit* box, std::string& field, Changed changed = {});

    /// Controls whose change is a command: the operator's change calls write (which goes through
    /// the furnace's door and may be refused), and the control then shows read() again, so it
    /// always shows what the furnace holds.
    void Bind(QCheckBox* box, std::function<bool()> read, std::function<void(bool)> write);
    void Bind(QComboBox* list, std::function<int()> read, std::function<void(int)> write);
    void Bind(std::vector<QAbstractButton*> options, std::function<int()> read,
              std::function<void(int)> write);

    /// Option buttons showing an enumeration: the n-th button stands for the value n.
    template <typename Enum>
    void Bind(std::vector<QAbstractButton*> options, Enum& field, Changed changed = {}) {
        BindOptions(
            std::move(options), [&field] { return static_cast<int>(field); },
            [&field](int n) { field = static_cast<Enum>(n); }, std::move(changed));
    }

    /// Every control shows its field; `changed` runs for each, as after an operator's change.
    void Refresh();

private:
    void BindOptions(std::vector<QAbstractButton*> options, std::function<int()> read,
                     std::function<void(int)> write, Changed changed);
    void Add(std::function<void()> show, const Changed& changed);

    std::vector<std::function<void()>> m_shows;
    bool m_refreshing = false;
};

/// Focus into the box selects all its text, so typing replaces it.
void SelectAllOnFocus(QLineEdit* box);

}  // namespace tk::ui
