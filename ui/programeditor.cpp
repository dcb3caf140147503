/*
 * Edits a setpoint program held as a ProgramDocument and shows it as fields, a table, a curve, a
 * summary and a list of issues. A handler alters a copy of m_document and hands it to Change,
 * which pushes an undo command; the command calls ApplyDocument, and RefreshAll then updates the
 * widgets with m_refreshing set, so their signals are not taken for edits. Opening a file or
 * starting anew replaces the document and clears the undo stack. Files are written by SaveTo, and
 * the Use actions pass ReadyForUse first. A one-second timer follows the running program and the
 * clock.
 */
#include "ui/programeditor.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/fieldreader.h"
#include "common/numbers.h"

namespace tk::ui {

namespace {

using control::EditSegment;
using control::ProgramDocument;
using control::RampKind;
using control::RelayAction;

// The chart's colours, so the preview reads like the setpoint trace of the main chart.
const QColor kBackgroundColour(0, 0, 0);
const QColor kGridColour(100, 100, 100);
const QColor kSetpointColour(0, 255, 0);
const QColor kTextColour(255, 255, 255);

// The order has to match the header labels in BuildWidgets, and kColumnCount stays last because it
// sizes the table. A new column needs a label, a cell in RefreshTable and, if it can be edited, a
// case in OnCellChanged.
enum Column {
    kTargetColumn,
    kRampByColumn,
    kRampValueColumn,
    kRampTakesColumn,
    kSoakColumn,
    kRelay1Column,
    kRelay2Column,
    kHoldbackColumn,
    kPauseColumn,
    kColumnCount
};

// RampIndex and RampFromIndex rely on these positions, and OnCellChanged looks a choice up by its
// exact text, so the list and both functions have to change together.
const QStringList kRampChoices = {QStringLiteral("Rate (\u00B0C/h)"), QStringLiteral("Time"),
                                  QStringLiteral("As fast as possible")};
// The positions are those of RelayIndex and RelayFromIndex. The list serves the two relay columns
// and the two boxes for the program's end.
const QStringList kRelayChoices = {QStringLiteral("Unchanged"), QStringLiteral("On"),
                                   QStringLiteral("Off")};

int RampIndex(RampKind kind) {
    switch (kind) {
        case RampKind::kRate:
            return 0;
        case RampKind::kTime:
            return 1;
        case RampKind::kFastest:
            return 2;
    }
    // Reached only by a value outside the enum, which is then shown as a rate.
    return 0;
}
// Reverse of RampIndex: 1 is a time, 2 is as fast as possible, and any other index, -1 included,
// becomes a rate.
RampKind RampFromIndex(int index) {
    return index == 1 ? RampKind::kTime : index == 2 ? RampKind::kFastest : RampKind::kRate;
}
// Anything but on or off shows as 0, "Unchanged"; RelayFromIndex maps back the same way, so a
// combo box with no selection (-1) also means unchanged.
int RelayIndex(RelayAction action) {
    return action == RelayAction::kOn ? 1 : action == RelayAction::kOff ? 2 : 0;
}
RelayAction RelayFromIndex(int index) {
    return index == 1 ? RelayAction::kOn : index == 2 ? RelayAction::kOff : RelayAction::kUnchanged;
}

// NaN and infinity give an empty text. Together with ParsedNumber this shows a number that could
// not be read as a blank field.
QString Number(double value) {
    if (!std::isfinite(value)) return {};
    return QString::fromStdString(common::GeneralNumberText(value));
}
QString Duration(double minutes) {
    if (!std::isfinite(minutes)) return {};
    return QString::fromStdString(control::DurationText(minutes));
}
// A text that is no number becomes NaN and goes into the document as such, instead of the old
// value being silently kept; Number then shows it blank.
double ParsedNumber(const QString& text) {
    const auto value = common::ParseNumberField(text.toStdString());
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}
// With emptyIsZero a blank text means no time at all, as in the soak column. Without it a blank
// goes to the parser like any other text, and whatever the parser rejects becomes NaN.
double ParsedDuration(const QString& text, bool emptyIsZero) {
    if (emptyIsZero && text.trimmed().isEmpty()) return 0.0;
    const auto value = control::ParseDurationText(text.toStdString());
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// The title of a program file: its header up to the first ":" (the rest says where it is from).
QString TitleOf(const std::string& header, const QString& fallback) {
    // "Bisque: from the handbook" gives "Bisque". A header that is empty or starts with ":" leaves
    // nothing, and the fallback is used.
    QString title = QString::fromStdString(header).section(QLatin1Char(':'), 0, 0).trimmed();
    return title.isEmpty() ? fallback : title;
}

// A file name from an operator's text: letters, digits, blanks, "-" and "_" only, so a name can
// never reach outside the programs folder.
QString SafeFileName(const QString& text) {
    // Runs of blanks shrink to one, also where a dropped character stood between them: "Cone 6: a
    // / b" gives "Cone 6 a b".
    QString name;
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            name += c;
        } else if (c.isSpace() && !name.endsWith(QLatin1Char(' '))) {
            name += QLatin1Char(' ');
        }
        // The length is limited to 60 characters while building; trimming afterwards can only
        // shorten the name.
        if (name.size() >= 60) break;
    }
    name = name.trimmed();
    // A header of nothing but dropped characters still needs a file name, hence the fixed word.
    return name.isEmpty() ? QStringLiteral("program") : name;
}

// Returns nothing if the file cannot be opened or parsed. The reason goes to error, which may be
// null: the lists of templates and of own programs pass null and deal with a failure themselves.
std::optional<ProgramDocument> ReadDocument(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        return std::nullopt;
    }
    // The read stops at 4 MiB, so choosing a huge file by mistake cannot fill the memory; the
    // parser sees at most that much.
    const QByteArray bytes = file.read(4 * 1024 * 1024);  // far more than any program
    auto result = control::ReadProgramDocument(std::string_view(bytes.constData(), bytes.size()),
                                               QFileInfo(path).fileName().toStdString());
    if (!result.Ok()) {
        if (error) *error = QString::fromStdString(result.Error().Message());
        return std::nullopt;
    }
    return result.Value();
}

// A combo box editor for the choice columns, so a choice is picked, never typed as a number.
class ChoiceDelegate : public QStyledItemDelegate {
public:
    ChoiceDelegate(QStringList choices, QObject* parent)
        : QStyledItemDelegate(parent), m_choices(std::move(choices)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        // The parent is the view's, which also disposes of the editor. The two methods below cast
        // the editor to QComboBox without a check and rely on this type.
        auto* combo = new QComboBox(parent);
        combo->addItems(m_choices);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* combo = static_cast<QComboBox*>(editor);
        const int at = m_choices.indexOf(index.data(Qt::DisplayRole).toString());
        // A cell text that is not among the choices gives -1, which would leave the box empty; it
        // is raised to 0, the first choice.
        combo->setCurrentIndex(std::max(0, at));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        // Writes the visible text and not an index. The write makes the table emit cellChanged,
        // and OnCellChanged turns the text back into a value.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::DisplayRole);
    }

private:
    QStringList m_choices;
};

// One edit of the document: the whole program before and after, so undo and redo are exact.
class DocumentCommand : public QUndoCommand {
public:
    DocumentCommand(ProgramEditor* editor, ProgramDocument before, ProgramDocument after,
                    const QString& text)
        : QUndoCommand(text),
          m_editor(editor),
          m_before(std::move(before)),
          m_after(std::move(after)) {}
    // Both directions go through ApplyDocument, which does not touch the undo stack, so undoing or
    // redoing cannot record a new command. QUndoStack also calls redo when a command is pushed,
    // and that first call is what applies the edit.
    void undo() override { m_editor->ApplyDocument(m_before); }
    void redo() override { m_editor->ApplyDocument(m_after); }

private:
    // Not owned. The stack holding the commands is a child of the editor, so a command is not run
    // on another editor.
    ProgramEditor* m_editor;
    ProgramDocument m_before;
    ProgramDocument m_after;
};

}  // namespace

// The planned setpoint drawn as the chart draws one: time across, temperature up.
class ProgramPreview : public QWidget {
public:
    explicit ProgramPreview(QWidget* parent) : QWidget(parent) {
        setMinimumHeight(180);
        setObjectName(QStringLiteral("preview"));
    }
    // Takes the curve over and asks for a repaint; the axes are worked out afresh in paintEvent,
    // so nothing else has to be kept in step.
    void SetCurve(std::vector<control::CurvePoint> curve) {
        m_curve = std::move(curve);
        update();
    }
    const std::vector<control::CurvePoint>& Curve() const { return m_curve; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kBackgroundColour);
        const QFontMetrics metrics(font());
        // The left margin is as wide as five digits plus a gap, for the temperature labels drawn
        // there later.
        const int left = metrics.horizontalAdvance(QStringLiteral("00000")) + 8;
        const int bottom = metrics.height() + 6;
        // The lower bound of 10 keeps the plot's width and height positive when the widget is very
        // small.
        const QRect plot(left, 6, std::max(10, width() - left - 10),
                         std::max(10, height() - bottom - 12));
        // The axes cover at least one hour and 0 to 100 degrees, so an empty program still gets a
        // grid and the divisions below never see a zero span. The bound stands first in std::max
        // and std::min, so a NaN in the curve leaves it unchanged.
        double maxMinutes = 60.0;
        double lowC = 0.0;
        double highC = 100.0;
        for (const auto& point : m_curve) {
            maxMinutes = std::max(maxMinutes, point.minutes);
            lowC = std::min(lowC, point.temperature);
            highC = std::max(highC, point.temperature);
        }
        // Aims at about five grid steps and widens both ends to whole steps. For a peak of 1200
        // the raw step is 240, NiceStep makes it 500, and the axis runs from 0 to 1500.
        const double stepC = NiceStep((highC - lowC) / 5.0);
        lowC = std::floor(lowC / stepC) * stepC;
        highC = std::ceil(highC / stepC) * stepC;
        const double hours = maxMinutes / 60.0;
        // The same for time, with about six steps: 10 hours give a raw step of 1.67, rounded up to
        // 2, and a span of 10 hours.
        const double stepH = NiceStep(hours / 6.0);
        const double spanH = std::ceil(hours / stepH) * stepH;
        const auto x = [&](double minutes) {
            return plot.left() + plot.width() * (minutes / 60.0) / spanH;
        };
        // Screen coordinates grow downwards, so the temperature is subtracted from the bottom
        // edge.
        const auto y = [&](double c) {
            return plot.bottom() - plot.height() * (c - lowC) / (highC - lowC);
        };
        painter.setPen(QPen(kGridColour, 1, Qt::DotLine));
        // Half a step is added to the limit because c grows by repeated addition; rounding errors
        // could otherwise lose the last line. The label loops use the same limit, so lines and
        // labels agree.
        for (double c = lowC; c <= highC + stepC / 2; c += stepC) {
            painter.drawLine(QPointF(plot.left(), y(c)), QPointF(plot.right(), y(c)));
        }
        for (double h = 0; h <= spanH + stepH / 2; h += stepH) {
            painter.drawLine(QPointF(x(h * 60), plot.top()), QPointF(x(h * 60), plot.bottom()));
        }
        painter.setPen(kTextColour);
        for (double c = lowC; c <= highC + stepC / 2; c += stepC) {
            painter.drawText(QRectF(0, y(c) - metrics.height() / 2.0, left - 4, metrics.height()),
                             Qt::AlignRight | Qt::AlignVCenter, Number(c));
        }
        for (double h = 0; h <= spanH + stepH / 2; h += stepH) {
            const QString label = Number(h) + QStringLiteral(" h");
            painter.drawText(QRectF(x(h * 60) - 40, plot.bottom() + 3, 80, metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop, label);
        }
        // A single point makes no line, so the grid alone is shown.
        if (m_curve.size() < 2) return;
        QPainterPath path(QPointF(x(m_curve.front().minutes), y(m_curve.front().temperature)));
        for (const auto& point : m_curve) path.lineTo(x(point.minutes), y(point.temperature));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kSetpointColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }

private:
    // Rounds a raw step up to 1, 2 or 5 times a power of ten. For 240 the power is 100: 100 and
    // 200 are too small, so the result is 500. Zero, a negative value or NaN gives 1, which keeps
    // the drawing loops moving.
    static double NiceStep(double raw) {
        if (!(raw > 0)) return 1.0;
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        for (const double m : {1.0, 2.0, 5.0, 10.0}) {
            if (raw <= m * power) return m * power;
        }
        // The factor 10 in the loop normally catches all that is left; this covers a rounding
        // error in the logarithm.
        return 10.0 * power;
    }

    std::vector<control::CurvePoint> m_curve;
};

// The order matters: BuildWidgets reads the library folder and connects to the undo stack, so both
// must be ready before it, and NewProgram and the refreshes write to the widgets it creates.
ProgramEditor::ProgramEditor(Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), m_options(std::move(options)) {
    setObjectName(QStringLiteral("programEditor"));
    setWindowTitle(QStringLiteral("Program editor"));
    // Closing only hides the window; the program and its undo history are there again when it is
    // shown.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (m_options.libraryFolder.isEmpty()) m_options.libraryFolder = DefaultLibraryFolder();
    if (m_options.userFolder.isEmpty()) m_options.userFolder = DefaultUserFolder();
    m_undo = new QUndoStack(this);
    BuildWidgets();
    NewProgram();
    RefreshMyPrograms();
    RefreshRunning();
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] {
        RefreshRunning();
        RefreshSummary(false);  // the end time moves on with the clock
    });
    timer->start();
}

// Only connections with this editor as receiver or context are cut, so a new handler that uses the
// members should name this as its context as well.
ProgramEditor::~ProgramEditor() {
    // Hiding the window on the way out moves the focus out of a field, whose handlers must not
    // run on members that are already gone.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

// A folder beside the installed executable wins over the system's data folders. The result is
// empty if neither has the programs, and BuildWidgets then offers no templates.
QString ProgramEditor::DefaultLibraryFolder() {
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../share/thermokit/programs"));
    if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("thermokit/programs"),
                                  QStandardPaths::LocateDirectory);
}

QString ProgramEditor::DefaultUserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/programs");
}

void ProgramEditor::BuildWidgets() {
    auto* layout = new QVBoxLayout(this);

    m_runningLabel = new QLabel(this);
    m_runningLabel->setObjectName(QStringLiteral("runningLabel"));
    m_runningLabel->setWordWrap(true);
    m_runningLabel->setStyleSheet(QStringLiteral("QLabel { background: #fff3c0; padding: 4px; }"));
    layout->addWidget(m_runningLabel);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("&Name:"), this));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    // Finds the label again as the first item of the row, so nothing may be inserted before it;
    // the buddy makes the label's mnemonic move the focus to the field.
    static_cast<QLabel*>(top->itemAt(0)->widget())->setBuddy(m_nameEdit);
    top->addWidget(m_nameEdit, 1);
    auto* startLabel = new QLabel(QStringLiteral("&Start from (\u00B0C):"), this);
    top->addWidget(startLabel);
    m_startEdit = new QLineEdit(this);
    m_startEdit->setObjectName(QStringLiteral("startEdit"));
    m_startEdit->setMaximumWidth(80);
    startLabel->setBuddy(m_startEdit);
    top->addWidget(m_startEdit);
    layout->addLayout(top);
    // editingFinished also comes when the field merely loses the focus, hence the comparison
    // before an undo step is made.
    connect(m_nameEdit, &QLineEdit::editingFinished, this, [this] {
        if (m_refreshing) return;
        const std::string header = m_nameEdit->text().toStdString();
        if (header == m_document.header) return;
        ProgramDocument next = m_document;
        next.header = header;
        Change(next, QStringLiteral("Rename"));
    });
    // Compares the parsed number and not the text, so writing the same temperature in another way
    // is no edit.
    connect(m_startEdit, &QLineEdit::editingFinished, this, [this] {
        if (m_refreshing) return;
        const double start = ParsedNumber(m_startEdit->text());
        if (start == m_document.startTemperature) return;
        ProgramDocument next = m_document;
        next.startTemperature = start;
        Change(next, QStringLiteral("Start temperature"));
    });

    auto* rowButtons = new QHBoxLayout;
    // Adds a button to the row and wires its click and, if given, its shortcut. The slot is a
    // template parameter, so each caller can pass its own lambda.
    const auto button = [this, rowButtons](const QString& text, const QString& name, auto slot,
                                           QKeySequence key = {}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        if (!key.isEmpty()) {
            // A key of its own besides the mnemonic, named in the tooltip.
            auto* shortcut = new QShortcut(key, this);
            // The key goes through the button's click, so a disabled button ignores its key too,
            // and both ways run the same slot.
            connect(shortcut, &QShortcut::activated, b, &QPushButton::click);
            b->setToolTip(key.toString(QKeySequence::NativeText));
        }
        connect(b, &QPushButton::clicked, this, slot);
        rowButtons->addWidget(b);
        return b;
    };
    button(
        QStringLiteral("&Add row"), QStringLiteral("addButton"), [this] { AddRow(); },
        QKeySequence(Qt::CTRL | Qt::Key_Insert));
    button(
        QStringLiteral("&Remove row"), QStringLiteral("removeButton"), [this] { RemoveRow(); },
        QKeySequence(Qt::CTRL | Qt::Key_Delete));
    button(
        QStringLiteral("D&uplicate"), QStringLiteral("duplicateButton"), [this] { DuplicateRow(); },
        QKeySequence(Qt::CTRL | Qt::Key_D));
    button(
        QStringLiteral("Move u&p"), QStringLiteral("upButton"), [this] { MoveRow(-1); },
        QKeySequence(Qt::CTRL | Qt::Key_Up));
    button(
        QStringLiteral("Move do&wn"), QStringLiteral("downButton"), [this] { MoveRow(1); },
        QKeySequence(Qt::CTRL | Qt::Key_Down));
    auto* undo =
        button(QStringLiteral("Undo"), QStringLiteral("undoButton"), [this] { m_undo->undo(); });
    auto* redo =
        button(QStringLiteral("Redo"), QStringLiteral("redoButton"), [this] { m_undo->redo(); });
    connect(m_undo, &QUndoStack::canUndoChanged, undo, &QWidget::setEnabled);
    connect(m_undo, &QUndoStack::canRedoChanged, redo, &QWidget::setEnabled);
    // The stack signals only a change of these states, so the initial state of an empty stack has
    // to be set by hand.
    undo->setEnabled(false);
    redo->setEnabled(false);
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, m_undo, &QUndoStack::undo);
    auto* redoKey = new QShortcut(QKeySequence::Redo, this);
    connect(redoKey, &QShortcut::activated, m_undo, &QUndoStack::redo);
    rowButtons->addStretch(1);
    layout->addLayout(rowButtons);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);

    m_table = new QTableWidget(0, kColumnCount, left);
    m_table->setObjectName(QStringLiteral("segmentTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Target (\u00B0C)"), QStringLiteral("Ramp by"),
         QStringLiteral("Rate (\u00B0C/h) or time (h:mm)"), QStringLiteral("Ramp takes"),
         QStringLiteral("Soak (h:mm)"), QStringLiteral("Relay 1"), QStringLiteral("Relay 2"),
         QStringLiteral("Holdback"), QStringLiteral("Pause at start")});
    m_table->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // The choice columns get a combo box editor; the delegates belong to the table, since
    // setItemDelegateForColumn does not take ownership.
    m_table->setItemDelegateForColumn(kRampByColumn, new ChoiceDelegate(kRampChoices, m_table));
    m_table->setItemDelegateForColumn(kRelay1Column, new ChoiceDelegate(kRelayChoices, m_table));
    m_table->setItemDelegateForColumn(kRelay2Column, new ChoiceDelegate(kRelayChoices, m_table));
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Emitted for edits by the operator and for writes by RefreshTable alike; m_refreshing tells
    // them apart.
    connect(m_table, &QTableWidget::cellChanged, this, &ProgramEditor::OnCellChanged);
    leftLayout->addWidget(m_table, 2);

    auto* endRow = new QHBoxLayout;
    endRow->addWidget(new QLabel(QStringLiteral("At the end: relay 1"), left));
    m_endRelay1 = new QComboBox(left);
    m_endRelay1->setObjectName(QStringLiteral("endRelay1"));
    m_endRelay1->addItems(kRelayChoices);
    endRow->addWidget(m_endRelay1);
    endRow->addWidget(new QLabel(QStringLiteral("relay 2"), left));
    m_endRelay2 = new QComboBox(left);
    m_endRelay2->setObjectName(QStringLiteral("endRelay2"));
    m_endRelay2->addItems(kRelayChoices);
    endRow->addWidget(m_endRelay2);
    endRow->addStretch(1);
    leftLayout->addLayout(endRow);
    // One handler for both boxes: it rebuilds the end flags from both, whichever of them changed.
    const auto endChanged = [this] {
        if (m_refreshing) return;
        ProgramDocument next = m_document;
        // Relay 1 uses the flag values 1 and 2, relay 2 the values 4 and 8. RefreshAll reads the
        // same pairs back, so the two places have to agree.
        next.endFlags = control::WithRelayAction(next.endFlags, 1, 2,
                                                 RelayFromIndex(m_endRelay1->currentIndex()));
        next.endFlags = control::WithRelayAction(next.endFlags, 4, 8,
                                                 RelayFromIndex(m_endRelay2->currentIndex()));
        if (next.endFlags != m_document.endFlags) Change(next, QStringLiteral("Relays at the end"));
    };
    connect(m_endRelay1, &QComboBox::currentIndexChanged, this, endChanged);
    connect(m_endRelay2, &QComboBox::currentIndexChanged, this, endChanged);

    m_preview = new ProgramPreview(left);
    leftLayout->addWidget(m_preview, 2);
    m_summaryLabel = new QLabel(left);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    leftLayout->addWidget(m_summaryLabel);
    m_issues = new QListWidget(left);
    m_issues->setObjectName(QStringLiteral("issueList"));
    m_issues->setMaximumHeight(110);
    leftLayout->addWidget(m_issues);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(new QLabel(QStringLiteral("Templates:"), right));
    m_templates = new QComboBox(right);
    m_templates->setObjectName(QStringLiteral("templateCombo"));
    rightLayout->addWidget(m_templates);
    auto* openTemplate = new QPushButton(QStringLiteral("Open &template"), right);
    openTemplate->setObjectName(QStringLiteral("openTemplateButton"));
    connect(openTemplate, &QPushButton::clicked, this, &ProgramEditor::OpenTemplate);
    rightLayout->addWidget(openTemplate);
    rightLayout->addWidget(new QLabel(QStringLiteral("My programs:"), right));
    m_myPrograms = new QListWidget(right);
    m_myPrograms->setObjectName(QStringLiteral("myPrograms"));
    connect(m_myPrograms, &QListWidget::itemActivated, this, [this] { OpenMine(); });
    rightLayout->addWidget(m_myPrograms, 1);
    auto* openMine = new QPushButton(QStringLiteral("&Open"), right);
    openMine->setObjectName(QStringLiteral("openMineButton"));
    connect(openMine, &QPushButton::clicked, this, &ProgramEditor::OpenMine);
    rightLayout->addWidget(openMine);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* bottom = new QHBoxLayout;
    auto* newButton = new QPushButton(QStringLiteral("New"), this);
    newButton->setObjectName(QStringLiteral("newButton"));
    connect(newButton, &QPushButton::clicked, this, &ProgramEditor::NewProgram);
    bottom->addWidget(newButton);
    bottom->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QPushButton::clicked, this, &ProgramEditor::Save);
    bottom->addWidget(save);
    auto* saveAs = new QPushButton(QStringLiteral("Save as"), this);
    saveAs->setObjectName(QStringLiteral("saveAsButton"));
    connect(saveAs, &QPushButton::clicked, this, &ProgramEditor::SaveAs);
    bottom->addWidget(saveAs);
    m_useButton = new QPushButton(QStringLiteral("Use"), this);
    m_useButton->setObjectName(QStringLiteral("useButton"));
    m_useButton->setToolTip(QStringLiteral("Save, then load the program as \"Load program\" does"));
    connect(m_useButton, &QPushButton::clicked, this, &ProgramEditor::Use);
    bottom->addWidget(m_useButton);
    // The button exists only if the options bring the action for it; the same goes for the delayed
    // start row further down.
    if (m_options.useAndStartAtTemperature) {
        auto* startHere =
            new QPushButton(QStringLiteral("Use, start at furnace temperature"), this);
        startHere->setObjectName(QStringLiteral("startAtTemperatureButton"));
        startHere->setToolTip(
            QStringLiteral("Use, then start where the program's curve first reaches the "
                           "furnace's temperature (a furnace still hot from a firing)"));
        connect(startHere, &QPushButton::clicked, this, &ProgramEditor::UseAndStartAtTemperature);
        bottom->addWidget(startHere);
    }
    layout->addLayout(bottom);

    if (m_options.useAndStartAt) {
        // A delayed start: the program waits with the heater in its mode until the time.
        auto* later = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("Start a&t:"), this);
        later->addWidget(label);
        m_startAtTime = new QTimeEdit(this);
        m_startAtTime->setObjectName(QStringLiteral("startAtTime"));
        m_startAtTime->setDisplayFormat(QStringLiteral("HH:mm"));
        m_startAtTime->setToolTip(
            QStringLiteral("The next such time of day: today's, or tomorrow's once it has passed"));
        // Proposes a time an hour ahead, without seconds. QTime wraps at midnight, so at 23:40 the
        // field shows 00:40, and StartAtFromField then takes it as tomorrow's.
        const QTime inAnHour = Now().time().addSecs(3600);
        m_startAtTime->setTime(QTime(inAnHour.hour(), inAnHour.minute()));
        label->setBuddy(m_startAtTime);
        later->addWidget(m_startAtTime);
        m_startAtTemperature = new QCheckBox(QStringLiteral("at furnace temperature"), this);
        m_startAtTemperature->setObjectName(QStringLiteral("startAtTemperatureBox"));
        later->addWidget(m_startAtTemperature);
        m_startAtButton = new QPushButton(QStringLiteral("Use, start at this time"), this);
        m_startAtButton->setObjectName(QStringLiteral("startAtButton"));
        m_startAtButton->setToolTip(
            QStringLiteral("Use, then start the program at the time set: until then the heater "
                           "stays as it is"));
        connect(m_startAtButton, &QPushButton::clicked, this, &ProgramEditor::UseAndStartAt);
        later->addWidget(m_startAtButton);
        m_waitingLabel = new QLabel(this);
        m_waitingLabel->setObjectName(QStringLiteral("waitingLabel"));
        later->addWidget(m_waitingLabel, 1);
        m_cancelStartButton = new QPushButton(QStringLiteral("Cancel start"), this);
        m_cancelStartButton->setObjectName(QStringLiteral("cancelStartButton"));
        connect(m_cancelStartButton, &QPushButton::clicked, this, [this] {
            if (m_options.cancelStart) ShowMessage(m_options.cancelStart(), false);
            // Updates the row at once instead of at the next tick of the one-second timer.
            RefreshWaiting();
        });
        later->addWidget(m_cancelStartButton);
        layout->addLayout(later);
    }

    // The templates: every schedule of the library, by the name its header gives.
    QDir library(m_options.libraryFolder);
    // An empty folder name has to be handled apart, because QDir takes it as the current directory
    // and would list whatever text files lie there.
    const auto files =
        m_options.libraryFolder.isEmpty()
            ? QFileInfoList{}
            : library.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        const auto document = ReadDocument(info.absoluteFilePath(), nullptr);
        // A file that cannot be parsed is left out of the templates without a message.
        if (!document) continue;
        m_templates->addItem(TitleOf(document->header, info.completeBaseName()),
                             info.absoluteFilePath());
        m_templates->setItemData(m_templates->count() - 1, QString::fromStdString(document->header),
                                 Qt::ToolTipRole);
    }
    openTemplate->setEnabled(m_templates->count() > 0);
    resize(1100, 720);
}

// With m_path empty, Save asks for a name and ReadyForUse picks a new one. The document is set
// through ApplyDocument and not Change, so going back to the earlier program is not an undo step.
void ProgramEditor::NewProgram() {
    m_undo->clear();
    m_path.clear();
    ApplyDocument(ProgramDocument{});
    m_undo->setClean();
    ShowMessage({}, false);
}

// The limits enter into the ramp times, the summary and the issues, so everything is worked out
// again. The document itself stays as it is and no undo step arises.
void ProgramEditor::SetLimits(const control::ProgramLimits& limits) {
    m_options.limits = limits;
    RefreshAll();
}

// The single way in for an edit. An unchanged document is dropped, so no empty undo step appears.
// By the time this returns, m_document and the table show the new state, which is why the row
// methods can set the current cell right afterwards.
void ProgramEditor::Change(const ProgramDocument& document, const QString& what) {
    if (document == m_document) return;
    // The command keeps copies of both documents and belongs to the stack from here on. Pushing
    // runs its redo, and so ApplyDocument.
    m_undo->push(new DocumentCommand(this, m_document, document, what));
}

// Shared by undo, redo, opening and starting anew. It must not push a command itself, since the
// stack may be in the middle of running one.
void ProgramEditor::ApplyDocument(const ProgramDocument& document) {
    m_document = document;
    RefreshAll();
}

// The flag silences the handlers of the end relay boxes while they are set from the document.
void ProgramEditor::RefreshAll() {
    m_refreshing = true;
    // Fields are written only if they differ, so the cursor stays where it is while the operator
    // types.
    if (m_nameEdit->text().toStdString() != m_document.header) {
        m_nameEdit->setText(QString::fromStdString(m_document.header));
    }
    const QString start = Number(m_document.startTemperature);
    // Compared as numbers, so the operator's way of writing the same value is kept. NaN is unequal
    // to itself, so a start temperature that could not be read ends in a blank field.
    if (ParsedNumber(m_startEdit->text()) != m_document.startTemperature) {
        m_startEdit->setText(start);
    }
    m_endRelay1->setCurrentIndex(RelayIndex(control::RelayActionOf(m_document.endFlags, 1, 2)));
    m_endRelay2->setCurrentIndex(RelayIndex(control::RelayActionOf(m_document.endFlags, 4, 8)));
    // Lowered before RefreshTable, which raises and lowers the same flag itself. It is a plain
    // bool and not a counter, so nested use would end the protection early.
    m_refreshing = false;
    RefreshTable();
    RefreshSummary();
}

// Writes the whole table from the document. Each cell write emits cellChanged, and without the
// flag OnCellChanged would take these writes for edits and start over.
void ProgramEditor::RefreshTable() {
    m_refreshing = true;
    const int currentRow = m_table->currentRow();
    const int currentColumn = m_table->currentColumn();
    m_table->setRowCount(static_cast<int>(m_document.segments.size()));
    double previous = m_document.startTemperature;
    // Reuses a cell's item or creates it, and sets the flags each time, because the same cell can
    // change between editable and locked as the ramp kind changes. It returns the item so the
    // caller can add a colour.
    const auto set = [this](int row, int column, const QString& text, bool editable) {
        QTableWidgetItem* item = m_table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(row, column, item);
        }
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (editable) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        item->setText(text);
        return item;
    };
    // For the two yes or no columns: the item can be ticked but its text not edited, and a tick
    // reaches OnCellChanged through cellChanged as well.
    const auto check = [this](int row, int column, bool on) {
        QTableWidgetItem* item = m_table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(row, column, item);
        }
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const EditSegment& segment = m_document.segments[static_cast<std::size_t>(row)];
        set(row, kTargetColumn, Number(segment.target), true);
        set(row, kRampByColumn, kRampChoices[RampIndex(segment.ramp)], true);
        // The ramp time depends on where the ramp begins, so the rows are filled from top to
        // bottom with the previous target carried along.
        const double takes = control::RampMinutes(segment, previous, m_options.limits);
        switch (segment.ramp) {
            case RampKind::kRate:
                // A rate read from a file's duration shows to two decimals; it is kept exact until
                // the operator types another.
                set(row, kRampValueColumn, Number(std::round(segment.rateCPerHour * 100.0) / 100.0),
                    true);
                break;
            case RampKind::kTime:
                set(row, kRampValueColumn, Duration(segment.rampMin), true);
                break;
            case RampKind::kFastest:
                set(row, kRampValueColumn, QString(), false);
                break;
        }
        QString takesText = Duration(takes);
        // A ramp as fast as possible that takes exactly the step time is shown as a word, so it
        // does not look like a duration someone chose.
        if (segment.ramp == RampKind::kFastest && takes == control::kStepMinutes) {
            takesText = QStringLiteral("step");
        }
        set(row, kRampTakesColumn, takesText, false)
            ->setForeground(palette().color(QPalette::PlaceholderText));
        set(row, kSoakColumn, segment.soakMin == 0 ? QString() : Duration(segment.soakMin), true);
        set(row, kRelay1Column, kRelayChoices[RelayIndex(segment.Relay1())], true);
        set(row, kRelay2Column, kRelayChoices[RelayIndex(segment.Relay2())], true);
        check(row, kHoldbackColumn, segment.Holdback());
        check(row, kPauseColumn, segment.PauseAtStart());
        // A target that could not be read is passed over: with targets 100, blank and 200, the
        // third row's ramp is reckoned from 100.
        if (std::isfinite(segment.target)) previous = segment.target;
    }
    // Puts the current cell back if its row still exists; a column of -1 is raised to the first.
    if (currentRow >= 0 && currentRow < m_table->rowCount()) {
        m_table->setCurrentCell(currentRow, std::max(0, currentColumn));
    }
    m_refreshing = false;
}

// The timer calls this every second without issues: the end time moves, but the issue list depends
// only on the document and the limits, and rebuilding it would lose its selection and scroll
// position.
void ProgramEditor::RefreshSummary(bool withIssues) {
    const auto summary = control::Summarize(m_document, m_options.limits);
    m_preview->SetCurve(summary.curve);
    // Minutes become whole seconds, rounded: 90.5 minutes add 5430 seconds.
    const QDateTime end =
        Now().addSecs(static_cast<qint64>(std::llround(summary.totalMinutes * 60)));
    QString text =
        QStringLiteral("Total time %1   Ends at %2 if started now   Highest %3 \u00B0C")
            .arg(Duration(summary.totalMinutes), QLocale().toString(end, QLocale::ShortFormat),
                 Number(summary.highestTemperature));
    // How long a pause lasts is up to the operator, so it is counted beside the total and not in
    // it.
    if (summary.pauses > 0) {
        text += QStringLiteral("   (plus %1 pause(s) until Start is pressed)").arg(summary.pauses);
    }
    m_summaryLabel->setText(text);
    if (!withIssues) return;

    m_issues->clear();
    for (const auto& issue : control::CheckProgram(m_document, m_options.limits)) {
        const bool refusal = issue.kind == control::ProgramIssue::Kind::kRefusal;
        auto* item = new QListWidgetItem(
            (refusal ? QStringLiteral("Refused: ") : QStringLiteral("Warning: ")) +
                QString::fromStdString(issue.text),
            m_issues);
        item->setForeground(refusal ? QColor(180, 0, 0) : QColor(150, 100, 0));
        item->setData(Qt::UserRole, issue.row);
    }
}

// Turns one edited cell into a changed copy of the document. Returns at once while the table is
// being filled from the document.
void ProgramEditor::OnCellChanged(int row, int column) {
    if (m_refreshing || row < 0 || row >= static_cast<int>(m_document.segments.size())) return;
    ProgramDocument next = m_document;
    EditSegment& segment = next.segments[static_cast<std::size_t>(row)];
    const QTableWidgetItem* item = m_table->item(row, column);
    const QString text = item ? item->text() : QString();
    switch (column) {
        case kTargetColumn:
            segment.target = ParsedNumber(text);
            break;
        case kRampByColumn:
            // Only the kind changes; the rate and the time stay in the segment, so switching back
            // finds the earlier value. A text not in the list falls back to the first choice.
            segment.ramp = RampFromIndex(std::max(0, static_cast<int>(kRampChoices.indexOf(text))));
            break;
        case kRampValueColumn:
            // The column holds a rate or a time depending on the row's kind. For a ramp as fast as
            // possible nothing is taken over, and the refresh below restores the empty cell.
            if (segment.ramp == RampKind::kRate) segment.rateCPerHour = ParsedNumber(text);
            if (segment.ramp == RampKind::kTime) segment.rampMin = ParsedDuration(text, false);
            break;
        case kSoakColumn:
            segment.soakMin = ParsedDuration(text, true);
            break;
        case kRelay1Column:
            segment.SetRelay1(
                RelayFromIndex(std::max(0, static_cast<int>(kRelayChoices.indexOf(text)))));
            break;
        case kRelay2Column:
            segment.SetRelay2(
                RelayFromIndex(std::max(0, static_cast<int>(kRelayChoices.indexOf(text)))));
            break;
        case kHoldbackColumn:
            segment.SetHoldback(item && item->checkState() == Qt::Checked);
            break;
        case kPauseColumn:
            segment.SetPauseAtStart(item && item->checkState() == Qt::Checked);
            break;
        default:
            return;
    }
    if (next == m_document) {
        // The cell still holds the typed text, and without a change no refresh would follow:
        // blanks typed into an empty soak cell mean zero again and have to disappear.
        RefreshTable();  // a text that changes nothing shows as the document has it
        return;
    }
    Change(next, QStringLiteral("Edit row %1").arg(row + 1));
}

// Inserts below the current row, or at the end if none is current. With the first of three rows
// current, at is 1 and the new row becomes the second.
void ProgramEditor::AddRow() {
    ProgramDocument next = m_document;
    const int at = m_table->currentRow() < 0 ? static_cast<int>(next.segments.size())
                                             : m_table->currentRow() + 1;
    EditSegment segment;
    // In a document with rows, at is at least 1, so at - 1 is a valid index. The new row takes
    // over the target above it and so begins as a level stretch; a target that is not finite is
    // replaced by 0.
    const double previous = next.segments.empty()
                                ? next.startTemperature
                                : next.segments[static_cast<std::size_t>(at - 1)].target;
    segment.target = std::isfinite(previous) ? previous : 0.0;
    next.segments.insert(next.segments.begin() + at, segment);
    Change(next, QStringLiteral("Add row"));
    m_table->setFocus();
    // Works because Change has already added the row to the table.
    m_table->setCurrentCell(at, kTargetColumn);
}

// Does nothing without a current row, so the button may stay enabled for an empty table.
void ProgramEditor::RemoveRow() {
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_document.segments.size())) return;
    ProgramDocument next = m_document;
    next.segments.erase(next.segments.begin() + row);
    Change(next, QStringLiteral("Remove row %1").arg(row + 1));
    if (m_table->rowCount() > 0) {
        // Keeps the place in the table: the next row moves up under the cursor. After removing the
        // last of three rows, the minimum of 2 and 1 selects the new last row.
        m_table->setCurrentCell(std::min(row, m_table->rowCount() - 1),
                                std::max(0, m_table->currentColumn()));
    }
}

void ProgramEditor::DuplicateRow() {
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_document.segments.size())) return;
    ProgramDocument next = m_document;
    // The copy goes right below the original and becomes the current row.
    next.segments.insert(next.segments.begin() + row + 1,
                         next.segments[static_cast<std::size_t>(row)]);
    Change(next, QStringLiteral("Duplicate row %1").arg(row + 1));
    m_table->setCurrentCell(row + 1, std::max(0, m_table->currentColumn()));
}

// Swaps the current row with its neighbour; by is -1 for up and 1 for down. At either end, or
// without a current row, nothing happens. The cursor follows the row, so pressing the key again
// moves it further.
void ProgramEditor::MoveRow(int by) {
    const int row = m_table->currentRow();
    const int to = row + by;
    const int count = static_cast<int>(m_document.segments.size());
    if (row < 0 || row >= count || to < 0 || to >= count) return;
    ProgramDocument next = m_document;
    std::swap(next.segments[static_cast<std::size_t>(row)],
              next.segments[static_cast<std::size_t>(to)]);
    Change(next, QStringLiteral("Move row %1").arg(row + 1));
    m_table->setCurrentCell(to, std::max(0, m_table->currentColumn()));
}

// The document is read before anything is replaced, so a file that cannot be read leaves the
// current program, its path and its undo history as they were.
bool ProgramEditor::OpenFile(const QString& path) {
    QString error;
    const auto document = ReadDocument(path, &error);
    if (!document) {
        ShowMessage(QStringLiteral("Cannot open the program: %1").arg(error), true);
        return false;
    }
    // The old commands hold documents of the previous program; undoing one after the switch would
    // bring that program back under the new path.
    m_undo->clear();
    m_path = QFileInfo(path).absoluteFilePath();
    ApplyDocument(*document);
    m_undo->setClean();
    setWindowTitle(QStringLiteral("Program editor - %1").arg(QFileInfo(path).fileName()));
    ShowMessage(RunningFileIs(m_path)
                    ? QStringLiteral("This is the running program: it cannot be changed while "
                                     "it runs. Save the edited copy under another name and load "
                                     "it after Stop.")
                    : QString(),
                RunningFileIs(m_path));
    return true;
}

// All writing of programs goes through here. Returns false with the reason in the message line
// when the program has a refusal, when the target is the running program or when the file cannot
// be written; m_path and the clean mark then stay as they were.
bool ProgramEditor::SaveTo(const QString& path) {
    const auto issues = control::CheckProgram(m_document, m_options.limits);
    if (control::HasRefusal(issues)) {
        for (const auto& issue : issues) {
            // Shows the first refusal alone; the issue list has them all. Warnings do not keep a
            // program from being saved.
            if (issue.kind == control::ProgramIssue::Kind::kRefusal) {
                ShowMessage(QStringLiteral("Not saved. %1").arg(QString::fromStdString(issue.text)),
                            true);
                break;
            }
        }
        return false;
    }
    if (RunningFileIs(path)) {
        ShowMessage(QStringLiteral("Not saved: %1 is the running program and cannot be changed "
                                   "while it runs. Save under another name and load it after "
                                   "Stop.")
                        .arg(QFileInfo(path).fileName()),
                    true);
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failure halfway
    // leaves an existing program file whole.
    QSaveFile file(path);
    const std::string text = control::ToFileText(m_document, m_options.limits);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        ShowMessage(QStringLiteral("Not saved: %1: %2").arg(path, file.errorString()), true);
        return false;
    }
    m_path = QFileInfo(path).absoluteFilePath();
    // Marks this state as the saved one. ReadyForUse asks for it, and undoing back to this point
    // counts as unchanged again.
    m_undo->setClean();
    setWindowTitle(QStringLiteral("Program editor - %1").arg(QFileInfo(path).fileName()));
    ShowMessage(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(m_path)), false);
    RefreshMyPrograms();
    return true;
}

// A new program or an opened template has no path yet and goes to the dialog. SaveTo reports its
// own failures, so its result is not needed.
void ProgramEditor::Save() {
    if (m_path.isEmpty()) {
        SaveAs();
        return;
    }
    SaveTo(m_path);
}

void ProgramEditor::SaveAs() {
    // Created beforehand so that the dialog can open in the folder even before the first program
    // is saved.
    QDir().mkpath(m_options.userFolder);
    const QString suggested =
        QDir(m_options.userFolder)
            .absoluteFilePath(SafeFileName(QString::fromStdString(m_document.header)) +
                              QStringLiteral(".txt"));
    // Not modal to the application: the control cycle and the main window carry on.
    auto* dialog = new QFileDialog(this, QStringLiteral("Save program as..."), suggested,
                                   QStringLiteral("Programs (*.txt);;All files (*)"));
    dialog->setObjectName(QStringLiteral("saveAsDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) SaveTo(path);
    });
    // Returns at once; the saving happens later in the fileSelected handler, and the dialog
    // deletes itself when closed. After a cancel nothing has changed.
    dialog->open();
}

// Gate for the Use actions. When it returns true, m_path names a file that holds the program as
// shown and the program has no refusal; otherwise the reason is in the message line. It may write
// a file on the way.
bool ProgramEditor::ReadyForUse() {
    if (m_running) {
        ShowMessage(QStringLiteral("A program is running: \"Use\" would stop it. Stop the running "
                                   "program first, then use this one."),
                    true);
        return false;
    }
    // Saves when there is no file yet or when edits were made since the last save; a program with
    // a path is written back to that same file.
    if (m_path.isEmpty() || !m_undo->isClean()) {
        QString path = m_path;
        if (path.isEmpty()) {
            // A new name in the operator's folder; an existing program is never written over.
            const QDir folder(m_options.userFolder);
            const QString base = SafeFileName(QString::fromStdString(m_document.header));
            path = folder.absoluteFilePath(base + QStringLiteral(".txt"));
            // Looks for the first free name: if "Glaze.txt" exists it tries "Glaze 2.txt", then
            // "Glaze 3.txt".
            for (int n = 2; QFileInfo::exists(path); ++n) {
                path = folder.absoluteFilePath(QStringLiteral("%1 %2.txt").arg(base).arg(n));
            }
        }
        if (!SaveTo(path)) return false;
    } else if (control::HasRefusal(control::CheckProgram(m_document, m_options.limits))) {
        // An unchanged file is checked again, because it may have been opened with faults or the
        // limits may have changed since. SaveTo finds the same refusal and returns before writing.
        SaveTo(m_path);  // shows the refusal
        return false;
    }
    return true;
}

void ProgramEditor::Use() {
    if (!ReadyForUse()) return;
    // m_path is read only after ReadyForUse, which fills it in for a program that had no file.
    if (m_options.use) m_options.use(m_path);
    ShowMessage(
        QStringLiteral("Loaded %1 into the program frame.").arg(QFileInfo(m_path).fileName()),
        false);
}

void ProgramEditor::UseAndStartAtTemperature() {
    if (!ReadyForUse() || !m_options.useAndStartAtTemperature) return;
    // The action returns whether the program started and the text to show; a failure appears as an
    // error.
    const auto [started, text] = m_options.useAndStartAtTemperature(m_path);
    ShowMessage(text, !started);
}

// The next moment with the time in the field. At 14:30:20 the entry 14:30 has passed and means
// tomorrow, while 14:31 is still today, 40 seconds ahead. An equal time also counts as passed.
QDateTime ProgramEditor::StartAtFromField() const {
    const QDateTime now = Now();
    const QTime time = m_startAtTime ? m_startAtTime->time() : QTime(0, 0);
    QDateTime at(now.date(), QTime(time.hour(), time.minute()));
    if (at <= now) at = at.addDays(1);
    return at;
}

void ProgramEditor::UseAndStartAt() {
    // The option is tested first, since ReadyForUse may save a file, which would be pointless
    // without an action to follow.
    if (!m_options.useAndStartAt || !ReadyForUse()) return;
    const auto [set, text] = m_options.useAndStartAt(
        m_path, StartAtFromField(), m_startAtTemperature && m_startAtTemperature->isChecked());
    ShowMessage(text, !set);
    RefreshWaiting();
}

// The label and the cancel button are built together, so one test covers both. An empty text means
// that no start is waiting.
void ProgramEditor::RefreshWaiting() {
    if (!m_waitingLabel) return;
    const QString text = m_options.waitingStart ? m_options.waitingStart() : QString();
    m_waitingLabel->setText(text);
    m_cancelStartButton->setEnabled(!text.isEmpty());
}

// Clears the path after OpenFile has set it, so that Save and the Use actions treat the program as
// one without a file and do not write into the library.
void ProgramEditor::OpenTemplate() {
    const QString path = m_templates->currentData().toString();
    if (path.isEmpty()) return;
    if (OpenFile(path)) {
        // A template is a copy: saving it goes to the operator's own folder.
        m_path.clear();
        setWindowTitle(
            QStringLiteral("Program editor - %1 (template)").arg(m_templates->currentText()));
    }
}

void ProgramEditor::OpenMine() {
    const QListWidgetItem* item = m_myPrograms->currentItem();
    if (!item) return;
    OpenFile(item->data(Qt::UserRole).toString());
}

// Reads and sums up each file in the folder again, which is why it runs at the start and after a
// save but not from the timer. A file that cannot be read stays listed, with a note.
void ProgramEditor::RefreshMyPrograms() {
    m_myPrograms->clear();
    QDir folder(m_options.userFolder);
    for (const QFileInfo& info :
         folder.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const auto document = ReadDocument(info.absoluteFilePath(), nullptr);
        QString text = info.completeBaseName();
        if (document) {
            const auto summary = control::Summarize(*document, m_options.limits);
            text = QStringLiteral("%1   %2   %3 \u00B0C")
                       .arg(TitleOf(document->header, info.completeBaseName()),
                            Duration(summary.totalMinutes), Number(summary.highestTemperature));
        } else {
            text += QStringLiteral("   (cannot be read)");
        }
        auto* item = new QListWidgetItem(text, m_myPrograms);
        // OpenMine takes the full path from here, since the visible text carries the title and not
        // the file name.
        item->setData(Qt::UserRole, info.absoluteFilePath());
        item->setToolTip(info.fileName());
    }
}

// Asks for the running program once a second and keeps the answer in m_running, on which
// ReadyForUse and RunningFileIs depend until the next call.
void ProgramEditor::RefreshRunning() {
    RefreshWaiting();
    m_running = m_options.runningProgram ? m_options.runningProgram() : std::nullopt;
    m_useButton->setEnabled(!m_running);
    if (m_startAtButton) m_startAtButton->setEnabled(!m_running);
    if (!m_running) {
        m_runningLabel->hide();
        return;
    }
    // What is left: the rest of the current row and every later row up to the end.
    double leftMs = m_running->remainingMs;
    const auto& table = m_running->table;
    // Starts at the entry after the current row, whose rest is already counted. With row 2, 10
    // minutes left, 30 minutes in table[2] and 0 in table[3], the total is 40 minutes.
    for (std::size_t i = static_cast<std::size_t>(std::max(1, m_running->row)); i < table.size();
         ++i) {
        // A duration of exactly zero marks the end of the program; a negative one is counted as no
        // time and the loop goes on.
        if (table[i].durationMin == 0) break;
        leftMs += 60000.0 * std::max(0.0, table[i].durationMin);
    }
    const QDateTime end = Now().addMSecs(static_cast<qint64>(std::llround(leftMs)));
    m_runningLabel->setText(
        QStringLiteral("Running: %1, row %2%3, %4 left in the row, %5 left in all, ends at %6. "
                       "The running program cannot be edited; edit a copy and load it after "
                       "Stop.")
            .arg(m_running->fileTitle)
            .arg(m_running->row)
            .arg(m_running->holding ? QStringLiteral(" (holding)") : QString())
            .arg(Duration(m_running->remainingMs / 60000.0), Duration(leftMs / 60000.0),
                 QLocale().toString(end, QLocale::ShortFormat)));
    m_runningLabel->show();
}

// Compares the file name without its folder, so a file of the same name elsewhere also counts as
// the running one. It is false when no program runs or the path is empty.
bool ProgramEditor::RunningFileIs(const QString& path) const {
    return m_running && !path.isEmpty() && QFileInfo(path).fileName() == m_running->fileTitle;
}

// Replaces the previous message; an empty text clears the line, and a text that is no error also
// drops the red colour.
void ProgramEditor::ShowMessage(const QString& text, bool error) {
    m_message->setText(text);
    m_message->setStyleSheet(error ? QStringLiteral("QLabel { color: #b40000; }") : QString());
}

// The clock can be replaced through the options; the end times, the proposed start and the next
// start all go through here, so they agree with each other.
QDateTime ProgramEditor::Now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

}  // namespace tk::ui
