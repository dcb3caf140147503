/*
 * Lists the stored runs, draws the selected one as a chart, and exports or deletes it. FillList
 * queries the store and puts run ids into the table; a changed selection leads to ShowSelected,
 * which loads that run's series into the chart. m_shown ties the two together: FillList uses it to
 * find the run's row again after rewriting the table, and Refresh extends the chart only while
 * that run is still selected. An id of 0 stands for no run. Inside the chart, wheel, drag and key
 * zooms and pans end in SetWindow, which keeps the visible window within the run.
 */
#include "ui/runswindow.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "runs/runclock.h"
#include "runs/runstore.h"

namespace tk::ui {

namespace {
constexpr std::int64_t kMinWindowMs = 60'000;  // the deepest zoom: one minute across
constexpr double kWheelStep = 0.8;
constexpr double kKeyPanShare = 0.2;

QString Temperature(double v) { return QString::number(v, 'f', 1) + QStringLiteral(" °C"); }
}  // namespace

// Strong focus lets the chart take the keyboard by click or Tab, which keyPressEvent depends on.
// Mouse tracking delivers moves with no button held; without it the readout and the marker tips
// would change only during a drag.
RunChartWidget::RunChartWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(400, 260);
}

// With keepView the old window is applied to the new series, in milliseconds from its start;
// otherwise the view goes back to its default. The overlay is a separate series and is not
// touched.
void RunChartWidget::SetSeries(runs::RunSeries series, bool keepView) {
    m_series = std::move(series);
    if (!keepView) m_view = runs::RunChartView{};
    update();
}

void RunChartWidget::Extend(runs::RunStore& store) {
    // A repaint is asked for only when the call reports a change, so frequent refreshes of an
    // unchanged run cost no drawing.
    if (runs::ExtendSeries(store, m_series)) update();
}

void RunChartWidget::SetOverlay(std::optional<runs::RunSeries> overlay) {
    m_overlay = std::move(overlay);
    update();
}

std::pair<std::int64_t, std::int64_t> RunChartWidget::Window() const {
    return runs::RunChartRenderer::Window(m_series, m_view);
}

// Every zoom and pan to a part of the run passes through here. The length is settled first and the
// position second, so a request that is too short grows to one minute and one that reaches the
// whole run becomes the whole-run view. For example, 100'000 to 130'000 in a ten-minute run
// becomes 100'000 to 160'000.
void RunChartWidget::SetWindow(std::int64_t t0, std::int64_t t1) {
    const auto [w0, w1] = runs::RunChartRenderer::Window(m_series, runs::RunChartView{});
    const std::int64_t whole = w1 - w0;
    // The upper bound is raised to kMinWindowMs because std::clamp needs its low bound not above
    // its high one. A run of 20'000 ms gives a span of 60'000, which then takes the whole-run
    // branch below.
    std::int64_t span =
        std::clamp<std::int64_t>(t1 - t0, kMinWindowMs, std::max(whole, kMinWindowMs));
    if (span >= whole) {
        ShowWholeRun();
        return;
    }
    // span is shorter than the run here, so the bounds are in order. A window pushed over an edge
    // slides back at full length instead of being cut: in a run from 0 to 600'000, a request for
    // -50'000 to 250'000 becomes 0 to 300'000.
    t0 = std::clamp<std::int64_t>(t0, w0, w1 - span);
    m_view.t0 = t0;
    m_view.t1 = t0 + span;
    update();
}

// Two zeros stand for the whole run, so no bounds of the present series are stored in the view.
void RunChartWidget::ShowWholeRun() {
    m_view.t0 = 0;
    m_view.t1 = 0;
    update();
}

// Keeps the time under x in place while the span changes. With a window of 0 to 600'000, x a
// quarter of the way across and a factor of 0.5, the fixed time is 150'000 and the new span
// 300'000; the start becomes 150'000 - 75'000 = 75'000, and a quarter into the new window is again
// 150'000. Near the run's ends SetWindow may shift the result.
void RunChartWidget::ZoomAt(double factor, double x) {
    const auto [t0, t1] = Window();
    const QRectF plot = m_renderer.Layout(rect(), m_view).temperature;
    // A pointer left or right of the plot counts as its nearest edge, and a plot with no width
    // zooms about the middle instead of dividing by zero.
    const double share =
        plot.width() > 0 ? std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0) : 0.5;
    const double at = static_cast<double>(t0) + share * static_cast<double>(t1 - t0);
    const double span = static_cast<double>(t1 - t0) * factor;
    const auto n0 = static_cast<std::int64_t>(at - share * span);
    SetWindow(n0, n0 + static_cast<std::int64_t>(span));
}

// A positive share moves towards later times: 0.2 of a 300'000 ms window is a step of 60'000. At
// the run's end SetWindow stops the movement and the zoom stays as it was.
void RunChartWidget::Pan(double share) {
    const auto [t0, t1] = Window();
    const auto by = static_cast<std::int64_t>(static_cast<double>(t1 - t0) * share);
    SetWindow(t0 + by, t1 + by);
}

void RunChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The renderer is handed a pointer to the overlay this widget owns, or null when there is
    // none.
    m_renderer.Draw(p, rect(), m_series, m_view, m_overlay ? &*m_overlay : nullptr);
}

void RunChartWidget::wheelEvent(QWheelEvent* event) {
    // An ordinary wheel notch is 120 units. One notch forward gives 0.8 of the window, two give
    // 0.64 and one back gives 1.25, so opposite turns cancel out. Finer devices send fractions: 60
    // units give about 0.89.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0) ZoomAt(std::pow(kWheelStep, steps), event->position().x());
    event->accept();
}

void RunChartWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragX = event->position().x();
        // The window is kept as it was at the press, and each later move is measured from it.
        // Adding up small moves instead would gather rounding errors and lose the grip on the
        // point once an edge was met.
        m_dragWindow = Window();
    }
}

void RunChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    // A move event carries no single button, so the held ones are read from buttons().
    if (m_dragX && (event->buttons() & Qt::LeftButton)) {
        const QRectF plot = m_renderer.Layout(rect(), m_view).temperature;
        const auto [t0, t1] = m_dragWindow;
        // Dragging right shows earlier times, as if the curve were held. On a plot 800 wide with a
        // window of 240'000 ms, going from x 300 to 400 gives -100 / 800 * 240'000 = -30'000. The
        // lower limit of 1.0 avoids a division by zero.
        const auto by = static_cast<std::int64_t>((*m_dragX - x) / std::max(1.0, plot.width()) *
                                                  static_cast<double>(t1 - t0));
        SetWindow(t0 + by, t1 + by);
    }
    // This comes after the pan so that the readout and the marker search below use the window just
    // moved.
    UpdateReadout(x);
    if (const auto marker = m_renderer.MarkerAt(rect(), m_series, m_view, x)) {
        const auto& m = m_series.markers[*marker];
        // A marker's time counts from the run's start, so the start's epoch is added to get a
        // clock time, shown at the UTC offset stored with the run.
        QToolTip::showText(
            event->globalPosition().toPoint(),
            runs::ClockText({m_series.start.epochMs + m.t, m_series.start.offsetSec}) +
                QStringLiteral("  ") + Temperature(m.temperature) + QStringLiteral("\n") +
                QString::fromStdString(m.text),
            this);
    } else {
        QToolTip::hideText();
    }
}

// Releasing a button ends the drag; without the reset the next press would be the only thing to
// replace the old anchor.
void RunChartWidget::mouseReleaseEvent(QMouseEvent*) { m_dragX.reset(); }

void RunChartWidget::keyPressEvent(QKeyEvent* event) {
    // Keys have no pointer position, so they zoom about the centre of the temperature plot.
    const double middle = m_renderer.Layout(rect(), m_view).temperature.center().x();
    switch (event->key()) {
        case Qt::Key_Plus:
        // On many layouts plus is Shift and the equals key, so the unshifted key zooms in too.
        case Qt::Key_Equal:
            ZoomAt(0.5, middle);
            break;
        case Qt::Key_Minus:
            ZoomAt(2.0, middle);
            break;
        case Qt::Key_Left:
            Pan(-kKeyPanShare);
            break;
        case Qt::Key_Right:
            Pan(kKeyPanShare);
            break;
        case Qt::Key_Home:
        case Qt::Key_0:
            ShowWholeRun();
            break;
        default:
            // The base class ignores the event, which lets a parent handle the key. The return
            // skips the accept below, which would stop that.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

// Turns x into a time and reports the stored sample there, with no interpolation. It needs
// m_series.t in ascending order, and process, setpoint and power as long as it. Off the plot, or
// with no samples, it sends an empty string, which clears the label.
void RunChartWidget::UpdateReadout(double x) {
    const QRectF plot = m_renderer.Layout(rect(), m_view).temperature;
    if (m_series.t.empty() || x < plot.left() || x > plot.right()) {
        emit readout(QString());
        return;
    }
    const auto [t0, t1] = Window();
    const auto t = t0 + static_cast<std::int64_t>((x - plot.left()) / plot.width() *
                                                  static_cast<double>(t1 - t0));
    // Finds the first sample at or after t: with samples at 0, 1000 and 2000, a time of 1200 reads
    // the one at 2000. Past the last sample the search returns end(), which must not be read, so
    // the next line steps back to the last one; the series is known not to be empty here.
    auto it = std::lower_bound(m_series.t.begin(), m_series.t.end(), t);
    if (it == m_series.t.end()) --it;
    const auto i = static_cast<std::size_t>(it - m_series.t.begin());
    emit readout(QStringLiteral("%1   process %2   setpoint %3   power %4 %")
                     .arg(runs::ClockText(
                              {m_series.start.epochMs + m_series.t[i], m_series.start.offsetSec}),
                          Temperature(m_series.process[i]), Temperature(m_series.setpoint[i]),
                          QString::number(m_series.power[i], 'f', 1)));
}

RunsWindow::RunsWindow(runs::RunStore& store, runs::ReportOptions options, QWidget* parent)
    : QWidget(parent), m_store(store), m_options(std::move(options)) {
    setWindowTitle(QStringLiteral("Runs"));
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Search runs"));
    m_filter->setClearButtonEnabled(true);
    // The six columns have the same order as the cells array in FillList, and column 1, the
    // program, is the one stretched below.
    m_list = new QTableWidget(0, 6, this);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Program"),
                                       QStringLiteral("Top"), QStringLiteral("Duration"),
                                       QStringLiteral("How it ended"), QStringLiteral("Energy")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    // A cell too narrow for its text ends in an ellipsis; its tool tip holds the whole text.
    m_list->setWordWrap(false);
    // Every column but the program's fits its text; the program's takes what is left, so the
    // list never scrolls sideways.
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_size = new QLabel(this);
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);

    m_chart = new RunChartWidget(this);
    m_readout = new QLabel(this);
    auto* report = new QPushButton(QStringLiteral("Report..."), this);
    auto* csv = new QPushButton(QStringLiteral("CSV..."), this);
    auto* image = new QPushButton(QStringLiteral("Chart image..."), this);
    m_overlayButton = new QPushButton(QStringLiteral("Overlay"), this);
    m_overlayButton->setToolTip(
        QStringLiteral("Draw the run shown behind the next run chosen, aligned at its start"));
    m_overlayButton->setCheckable(true);
    auto* whole = new QPushButton(QStringLiteral("Whole run"), this);
    m_alignAt = new QLineEdit(this);
    m_alignAt->setPlaceholderText(QStringLiteral("Align at °C"));
    m_alignAt->setToolTip(QStringLiteral(
        "Empty: the overlay starts with the run. A temperature: the overlay is moved so that both "
        "reach it at the same time."));
    m_alignAt->setMaximumWidth(110);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_filter);
    leftLayout->addWidget(m_list, 1);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_size, 1);
    sizeRow->addWidget(remove);
    leftLayout->addLayout(sizeRow);

    // The reference the sweep chart draws behind the live traces.
    auto* useReference = new QPushButton(QStringLiteral("Use as reference"), this);
    useReference->setToolTip(
        QStringLiteral("Draw the selected run on the main chart behind the live traces, from the "
                       "live run's start"));
    auto* programCurve = new QPushButton(QStringLiteral("Program's curve"), this);
    programCurve->setToolTip(
        QStringLiteral("Draw the loaded program's planned curve, from the program's start"));
    auto* noReference = new QPushButton(QStringLiteral("No reference"), this);
    m_reference = new QLabel(QStringLiteral("No reference"), this);
    auto* referenceRow = new QHBoxLayout;
    for (QPushButton* b : {useReference, programCurve, noReference}) referenceRow->addWidget(b);
    referenceRow->addStretch(1);
    leftLayout->addLayout(referenceRow);
    leftLayout->addWidget(m_reference);

    // What a run's energy costs, and a report written at each run's end.
    m_watts = new QLineEdit(this);
    m_watts->setPlaceholderText(QStringLiteral("not set"));
    m_watts->setToolTip(QStringLiteral("The heater's rated power at 100 %, in watts"));
    m_watts->setValidator(new QDoubleValidator(0.0, 1.0e7, 1, m_watts));
    m_watts->setMaximumWidth(80);
    m_price = new QLineEdit(this);
    m_price->setToolTip(QStringLiteral("The price of a kWh"));
    m_price->setValidator(new QDoubleValidator(0.0, 1.0e6, 4, m_price));
    m_price->setMaximumWidth(70);
    m_reportAtEnd = new QCheckBox(QStringLiteral("Report at each run's end"), this);
    m_reportAtEnd->setToolTip(
        QStringLiteral("Write a PDF report into the folder \"reports\" beside the run store"));
    auto* costRow = new QHBoxLayout;
    costRow->addWidget(new QLabel(QStringLiteral("Heater W"), this));
    costRow->addWidget(m_watts);
    costRow->addWidget(new QLabel(QStringLiteral("Price per kWh"), this));
    costRow->addWidget(m_price);
    costRow->addWidget(m_reportAtEnd);
    costRow->addStretch(1);
    leftLayout->addLayout(costRow);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_chart, 1);
    rightLayout->addWidget(m_readout);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {whole, m_overlayButton}) buttons->addWidget(b);
    buttons->addWidget(m_alignAt);
    buttons->addStretch(1);
    for (QPushButton* b : {image, csv, report}) buttons->addWidget(b);
    rightLayout->addLayout(buttons);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({560, 720});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    resize(1280, 720);

    connect(m_filter, &QLineEdit::textChanged, this, [this] { FillList(); });
    // Choosing another run starts at its whole length, so the earlier zoom is not kept.
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { ShowSelected(false); });
    connect(m_chart, &RunChartWidget::readout, m_readout, &QLabel::setText);
    connect(whole, &QPushButton::clicked, m_chart, &RunChartWidget::ShowWholeRun);
    // The shown run stays loaded and keeps its zoom; only the overlay is read again and aligned
    // anew.
    connect(m_alignAt, &QLineEdit::editingFinished, this, [this] { ShowSelected(true); });
    // Switching on only remembers the run now shown. Nothing is drawn until another run is
    // selected, when ShowSelected finds that the two ids differ. Switching off forgets the id as
    // well as clearing the chart, or the next selection would bring the overlay back.
    connect(m_overlayButton, &QPushButton::toggled, this, [this](bool on) {
        m_overlayId = on ? m_shown : 0;
        if (!on) m_chart->SetOverlay(std::nullopt);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // The id is taken at the click and held by the handler, since open() returns at once and
        // the list may be refilled while the question stands. The run named in the question is
        // therefore the one deleted.
        const std::int64_t id = SelectedRun();
        if (id == 0) return;
        auto* ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Delete run"),
                                    QStringLiteral("Delete run %1 and all its samples?").arg(id),
                                    QMessageBox::Yes | QMessageBox::No, this);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        connect(ask, &QMessageBox::finished, this, [this, id](int result) {
            if (result != QMessageBox::Yes) return;
            if (auto error = m_store.DeleteRun(id))
                emit failed(QString::fromStdString(error->message));
            // The list is read again after a failure too. When the shown run is gone, FillList
            // selects the first row and the chart follows.
            FillList();
        });
        ask->open();
    });
    connect(report, &QPushButton::clicked, this, [this] {
        // The run is fixed at the click, while m_options is read when the file is chosen, so the
        // report takes the cost settings and reference of that moment. SaveAs returns early when
        // nothing is selected, so the writer is not called with id 0.
        const std::int64_t id = SelectedRun();
        SaveAs(QStringLiteral("Save the report as"), QStringLiteral("PDF (*.pdf)"),
               QStringLiteral("pdf"), [this, id](const std::string& path) {
                   return runs::WriteReport(m_store, id, path, m_options);
               });
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        const std::int64_t id = SelectedRun();
        SaveAs(QStringLiteral("Export the run as"),
               QStringLiteral("Tab-separated text (*.csv *.txt)"), QStringLiteral("csv"),
               [this, id](const std::string& path) { return runs::ExportCsv(m_store, id, path); });
    });
    connect(image, &QPushButton::clicked, this, [this] {
        const std::int64_t id = SelectedRun();
        SaveAs(QStringLiteral("Save the chart as"), QStringLiteral("PNG (*.png);;SVG (*.svg)"),
               QStringLiteral("png"), [this, id](const std::string& path) {
                   // The image is made from the stored run by its id; the zoom and overlay on
                   // screen are not passed on.
                   return runs::WriteChartImage(m_store, id, path);
               });
    });
    // A report made here compares its run with the chosen reference run too.
    connect(useReference, &QPushButton::clicked, this, [this] {
        const std::int64_t id = SelectedRun();
        if (id == 0) return;
        // The option is set before the signal, so the handlers of referenceChosen run with this
        // window already up to date.
        m_options.referenceRun = id;
        emit referenceChosen(id);
    });
    connect(programCurve, &QPushButton::clicked, this, [this] {
        // A program's curve is not a stored run, so reports made here have no run to compare with.
        m_options.referenceRun = 0;
        emit programCurveChosen();
    });
    connect(noReference, &QPushButton::clicked, this, [this] {
        m_options.referenceRun = 0;
        emit referenceCleared();
    });
    // Any of the three controls sends all three values, read afresh. An empty or unreadable heater
    // field gives 0. ok is written again by the price's parse, so the test further down judges the
    // price alone: "2400" with an unreadable price gives 2400 W and a price of 0.
    const auto costEdited = [this] {
        bool ok = false;
        const double watts = m_watts->text().trimmed().isEmpty()
                                 ? 0.0
                                 : QLocale::c().toDouble(m_watts->text().trimmed(), &ok);
        const double price = QLocale::c().toDouble(m_price->text().trimmed(), &ok);
        m_options.ratedWatts = std::max(0.0, watts);
        m_options.pricePerKwh = ok ? std::max(0.0, price) : 0.0;
        // The energy column depends on the rated power, so the rows are rebuilt before others are
        // told.
        FillList();
        emit costSettingsEdited(m_options.ratedWatts, m_options.pricePerKwh,
                                m_reportAtEnd->isChecked());
    };
    connect(m_watts, &QLineEdit::editingFinished, this, costEdited);
    connect(m_price, &QLineEdit::editingFinished, this, costEdited);
    connect(m_reportAtEnd, &QCheckBox::toggled, this, costEdited);
    SetCostSettings(m_options.ratedWatts, m_options.pricePerKwh, false);
    FillList();
    if (m_list->rowCount() > 0) m_list->selectRow(0);
}

void RunsWindow::SetReferenceText(const QString& text) { m_reference->setText(text); }

void RunsWindow::SetCostSettings(double ratedWatts, double pricePerKwh, bool reportAtRunEnd) {
    // Setting the check box would otherwise emit toggled, run costEdited and send these settings
    // out again as if the operator had edited them.
    const QSignalBlocker blockWatts(m_watts), blockPrice(m_price), blockReport(m_reportAtEnd);
    m_options.ratedWatts = ratedWatts;
    m_options.pricePerKwh = pricePerKwh;
    // No rated power leaves the field empty, which lets the "not set" placeholder show. Eight
    // significant digits are enough to write the validator's top of 1.0e7 as 10000000 without an
    // exponent.
    m_watts->setText(ratedWatts > 0 ? QLocale::c().toString(ratedWatts, 'g', 8) : QString());
    m_price->setText(QLocale::c().toString(pricePerKwh, 'g', 8));
    m_reportAtEnd->setChecked(reportAtRunEnd);
    FillList();
}

// Shared by the three exports: write gets the chosen path and returns an error, or nothing on
// success. It is copied into the handler because open() returns before a file is chosen, when the
// caller's function object may be gone. Cancelling never calls it.
void RunsWindow::SaveAs(
    const QString& caption, const QString& filter, const QString& suffix,
    std::function<std::optional<common::ActionError>(const std::string&)> write) {
    if (SelectedRun() == 0) return;
    // Not modal: the furnace's timers go on while the operator chooses.
    auto* dialog = new QFileDialog(this, caption, QString(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the operator types a name without an extension.
    dialog->setDefaultSuffix(suffix);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, write](const QString& path) {
        if (auto error = write(path.toStdString()))
            emit failed(QString::fromStdString(error->message));
    });
    dialog->open();
}

// Rebuilds the table for the current search while keeping the shown run selected. It may be called
// at any time, since it matches the run by id and not by row: a new run at the top pushes the old
// row down without changing the chart.
void RunsWindow::FillList() {
    // Any fill restarts the clock, so one caused by a search also puts off the next timed one in
    // Refresh.
    m_listAge.start();
    const std::int64_t keep = m_shown;
    // This local has the namespace's name. Names before :: are looked up only among namespaces and
    // types, so runs:: below still reaches the namespace.
    const auto runs = m_store.ListRuns(m_filter->text().toStdString());
    // Rewriting rows and selecting them would emit itemSelectionChanged and load runs into the
    // chart halfway through. The selection is compared once at the end instead.
    QSignalBlocker block(m_list);
    m_list->setRowCount(static_cast<int>(runs.size()));
    int selectRow = -1;
    for (int r = 0; r < static_cast<int>(runs.size()); ++r) {
        const runs::RunSummary& run = runs[static_cast<std::size_t>(r)];
        // A run without a program title shows who started it in brackets, one without a top
        // temperature shows a dash, and one without an end counts as running.
        const QString cells[] = {
            runs::ClockText(run.start.time, false),
            QString::fromStdString(run.start.programTitle.empty() ? "(" + run.start.startedBy + ")"
                                                                  : run.start.programTitle),
            run.topTemp ? Temperature(*run.topTemp) : QStringLiteral("-"),
            runs::DurationText(run.DurationMs()),
            run.end ? QString::fromStdString(runs::EndHowWords(run.end->how, run.end->text))
                    : QStringLiteral("Running"),
            QString::fromStdString(
                runs::EnergyText(run.powerPercentSeconds, m_options.ratedWatts))};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            // SelectedRun and SelectRun read the id back from column 0, so the table itself holds
            // the link from row to run.
            item->setData(Qt::UserRole, QVariant::fromValue<qint64>(run.id));
            m_list->setItem(r, c, item);
        }
        if (run.id == keep) selectRow = r;
    }
    if (selectRow < 0 && m_list->rowCount() > 0) selectRow = 0;
    if (selectRow >= 0) m_list->selectRow(selectRow);
    // The count is of the runs that match the search, while the size is the store's whole. A
    // megabyte is 1e6 bytes here: 12'345'678 bytes show as 12.3 MB.
    m_size->setText(
        QStringLiteral("%1 runs, %2 MB")
            .arg(runs.size())
            .arg(QString::number(static_cast<double>(m_store.FileBytes()) / 1e6, 'f', 1)));
    block.unblock();
    // The run shown left the list (a search): the first run of the list is shown instead.
    if (SelectedRun() != keep) ShowSelected(false);
}

std::int64_t RunsWindow::SelectedRun() const {
    const auto rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return 0;
    return m_list->item(rows.front().row(), 0)->data(Qt::UserRole).toLongLong();
}

// Selecting a row sets off ShowSelected through the table's signal. A run that the search has
// filtered out is not in the table, and then nothing changes.
void RunsWindow::SelectRun(std::int64_t id) {
    for (int r = 0; r < m_list->rowCount(); ++r)
        if (m_list->item(r, 0)->data(Qt::UserRole).toLongLong() == id) {
            m_list->selectRow(r);
            return;
        }
}

void RunsWindow::ShowSelected(bool keepView) {
    const std::int64_t id = SelectedRun();
    if (id == 0) return;
    // The stored samples are read again unless the same run is shown and its view is to be kept.
    // That spares a long load when only the alignment was edited.
    if (id != m_shown || !keepView) {
        m_shown = id;
        m_chart->SetSeries(runs::LoadSeries(m_store, id), keepView);
    }
    if (m_overlayId != 0 && m_overlayId != id) {
        // The overlay is loaded anew each time because alignment shifts it in place; aligning an
        // already shifted series would start from the wrong times.
        runs::RunSeries overlay = runs::LoadSeries(m_store, m_overlayId);
        bool ok = false;
        // Empty or unreadable text leaves ok false, and the overlay then keeps its own times, so
        // both runs begin together.
        const double at = m_alignAt->text().trimmed().toDouble(&ok);
        if (ok) runs::AlignAtTemperature(overlay, m_chart->Series(), at);
        m_chart->SetOverlay(std::move(overlay));
    }
}

void RunsWindow::Refresh() {
    constexpr qint64 kListEveryMs = 5000;
    // The chart follows on each call, but the list query waits until 5000 ms have passed since the
    // last fill: a call at 4999 ms skips it.
    if (!m_listAge.isValid() || m_listAge.elapsed() >= kListEveryMs) FillList();
    // When a search leaves no row selected, the ids differ and the chart is left as it stands.
    if (m_shown != 0 && m_shown == SelectedRun()) m_chart->Extend(m_store);
}

}  // namespace tk::ui
