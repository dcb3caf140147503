#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "common/valuefield.h"

class QLabel;
class QLineEdit;

namespace tk::ui {

// The label and click-to-edit editor of one operator value field, showing a ValueField model.
class ValueFieldWidget : public QWidget {
    Q_OBJECT
    // Object name of the editor, so forms can name the pair as the window names them.
    Q_PROPERTY(QString editorName READ EditorName WRITE SetEditorName)

public:
    static inline const QColor kLabelColor{192, 192, 255};
    static inline const QColor kEditorColor{255, 192, 192};

    explicit ValueFieldWidget(QWidget* parent = nullptr);

    // Shows the model's caption and commits edits into it. The model must outlive this widget or
    // be replaced before it goes; nullptr detaches.
    void SetModel(common::ValueField* model);
    common::ValueField* Model() const { return m_model; }
    // Enter hands the typed text to commit in place of writing the model: the furnace's door
    // checks it and writes the model, which the label then shows.
    void SetCommitter(std::function<void(const std::string& typed)> commit) {
        m_commit = std::move(commit);
    }

    QString EditorName() const;
    void SetEditorName(const QString& name);

    bool IsEditing() const;
    QLabel* Label() const { return m_label; }
    QLineEdit* Editor() const { return m_editor; }

    // Opens the editor over the label with the caption selected, as a click does.
    void OpenEditor();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCaption(const std::string& caption);
    void CloseEditor();
    void CommitEditor();

    QLabel* m_label;
    QLineEdit* m_editor;
    common::ValueField* m_model = nullptr;
    common::ValueField::Subscription m_subscription;
    std::function<void(const std::string& typed)> m_commit;
};

}  // namespace tk::ui
