/*
 * Presents stored runs to a person: a text list, a PDF report, a tab-separated export and a chart
 * image. A run is read from the store by its number, which ResolveRun finds from a typed name. The
 * report combines ComputeFigures, the chart renderer and a note comparing the run with an earlier
 * one of the same program. File writers return an error or nothing, and write through QSaveFile,
 * so the target is replaced only at commit and leaving early keeps an existing file as it was.
 */
#include "runs/runreport.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <charconv>

#include "common/numbers.h"
#include "logging/logformat.h"
#include "runs/runchart.h"
#include "runs/runclock.h"
#include "runs/runcompare.h"
#include "runs/runfigures.h"
#include "runs/runstore.h"

namespace tk::runs {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

common::ActionError Error(std::string action, std::string subject, std::string reason) {
    common::ActionError e;
    e.action = std::move(action);
    e.subject = std::move(subject);
    e.reason = std::move(reason);
    // Built from the fields of e, since the arguments have been moved from by now. An empty
    // subject or reason drops out together with its separator, as in "Could not find run 7 in
    // <store>: there is no such run".
    e.message = "Could not " + e.action + (e.subject.empty() ? "" : " " + e.subject) +
                (e.reason.empty() ? "" : ": " + e.reason);
    return e;
}

QString Temperature(double value) { return QString::number(value, 'f', 1) + QStringLiteral(" °C"); }

QString Minutes(double minutes) {
    const auto ms = static_cast<std::int64_t>(std::llround(minutes * 60'000.0));
    // Zero gets its own words so that an entered row without any waiting reads "0 min". Rounding
    // comes first, so anything under half a millisecond counts as zero too.
    return ms == 0 ? QStringLiteral("0 min") : DurationText(ms);
}

std::string ProgramName(const RunSummary& run) {
    // A run without a program title is named by what started it, in parentheses, so that its place
    // in a list or heading is not left blank.
    return run.start.programTitle.empty() ? "(" + run.start.startedBy + ")"
                                          : run.start.programTitle;
}

// The words a person reads for an event.
QString EventWords(const RunEvent& e) {
    QString words;
    if (e.kind == event::kFault)
        words = QStringLiteral("Fault: ") + Q(e.text);
    else if (e.kind == event::kAck)
        words = QStringLiteral("Fault acknowledged") +
                (e.text.empty() ? QString() : QStringLiteral(": ") + Q(e.text));
    else if (e.kind == event::kLinkLost)
        words = QStringLiteral("The board stopped answering");
    else if (e.kind == event::kLinkRestored)
        words = QStringLiteral("The board answers again");
    else if (e.kind == event::kTakenUp)
        words = QStringLiteral("Taken up after Thermokit was gone");
    else
        words = Q(e.text.empty() ? e.kind : e.text);
    if (!e.source.empty()) words += QStringLiteral(" (") + Q(e.source) + QStringLiteral(")");
    return words;
}

// Chooses the events the report lists; other kinds are left out. A new kind meant for the report
// has to be added here, and to EventWords if its stored text is not what a person should read.
bool Reported(const RunEvent& e) {
    return e.kind == event::kFault || e.kind == event::kAck || e.kind == event::kLinkLost ||
           e.kind == event::kLinkRestored || e.kind == event::kTakenUp;
}

// Writes a page top to bottom, starting a new page when the next block does not fit.
class PageWriter {
public:
    // The painter must already be active on the writer, because the page size is taken from its
    // viewport. Positions are in the writer's device units, counted from the top left of the
    // printable area.
    PageWriter(QPdfWriter& writer, QPainter& painter) : m_writer(writer), m_p(painter) {
        const QRect page = m_p.viewport();
        m_left = 0;
        m_width = page.width();
        m_height = page.height();
    }
    double Left() const { return m_left; }
    double Width() const { return m_width; }
    double& Y() { return m_y; }
    // Breaks the page but reserves nothing: whoever draws the block must move the position on
    // afterwards, as Line and Row do themselves.
    void Need(double height) {
        if (m_y + height <= m_height) return;
        m_writer.newPage();
        m_y = 0;
    }
    void Line(const QString& text, const QFont& font, double indent = 0) {
        m_p.setFont(font);
        // Measured against the PDF writer, not the screen, so that the height is in the same units
        // as the page position.
        const double h = QFontMetricsF(font, &m_writer).height();
        Need(h);
        m_p.drawText(QRectF(m_left + indent, m_y, m_width - indent, h),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
        m_y += h;
    }
    void Row(const QStringList& cells, const std::vector<double>& widths, const QFont& font) {
        m_p.setFont(font);
        const double h = QFontMetricsF(font, &m_writer).height();
        Need(h);
        double x = m_left;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            // Widths are shares of the page width and need one entry for each cell. On a page 1000
            // units wide a share of 0.08 gives a column of 80 units, of which 4 stay free as a gap
            // to the next.
            const double w = widths[static_cast<std::size_t>(i)] * m_width;
            m_p.drawText(QRectF(x, m_y, w - 4, h),
                         (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[i]);
            x += w;
        }
        m_y += h;
    }
    // May run past the bottom of the page; the next Need then finds no room and starts a new one.
    void Space(double h) { m_y += h; }

private:
    QPdfWriter& m_writer;
    QPainter& m_p;
    double m_left = 0, m_width = 0, m_height = 0, m_y = 0;
};

}  // namespace

std::string EnergyText(double powerPercentSeconds, double ratedWatts) {
    // Written as a negation so that a rated power that is not a number is caught as well.
    if (!(ratedWatts > 0.0)) return "rated power not set";
    // The same formula as in ComputeFigures; the two must change together, or the run list and the
    // report would show different energy for one run.
    const double kwh = powerPercentSeconds / 100.0 * ratedWatts / 3600.0 / 1000.0;
    return QString::number(kwh, 'f', 2).toStdString() + " kWh";
}

namespace {

// Reads the program text stored with the run, not the file it came from, which may have been
// edited since. A text that does not parse gives an empty table, and the report then has no
// program rows.
control::ProgramTable ProgramOf(const RunSummary& run) {
    if (run.start.programText.empty()) return {};
    auto parsed = control::ParseProgram(run.start.programText, run.start.programTitle);
    return parsed.Ok() ? parsed.Value() : control::ProgramTable{};
}

// Both path and text must match, so a program edited under the same path counts as another one.
// Checking only the first run for an empty text is enough, because the texts are compared as well.
bool SameProgram(const RunSummary& a, const RunSummary& b) {
    return !a.start.programText.empty() && a.start.startedBy == "program" &&
           b.start.startedBy == "program" && a.start.programPath == b.start.programPath &&
           a.start.programText == b.start.programText;
}

// A run without an end record, or one that ended in another way, does not count as finished.
bool Finished(const RunSummary& run) { return run.end && run.end->how == EndHow::kFinished; }

RunEffort EffortOf(RunStore& store, const RunSummary& run) {
    RunEffort effort;
    effort.id = run.id;
    effort.finished = Finished(run);
    const std::vector<RunSample> samples = store.Samples(run.id);
    // Rated power, price and band are zero because only the percent-seconds and the row minutes
    // are used here, and neither depends on them.
    const RunFigures f = ComputeFigures(samples, ProgramOf(run), 0.0, 0.0, 0.0);
    effort.powerPercentSeconds = f.powerPercentSeconds;
    // A row counts only once the run went past it: the row it ended in may be cut short.
    std::int32_t lastRow = 0;
    // Samples with no program row are passed over, so those recorded after the program ended do
    // not reset the last row. A run stopped in row 3 keeps its minutes for rows 1 and 2 and gets 0
    // for row 3, which EffortNote skips.
    for (const RunSample& s : samples)
        if (s.programRow > 0) lastRow = s.programRow;
    for (const RowFigures& r : f.rows)
        effort.rowMinutes.push_back(r.reached && (r.row < lastRow || effort.finished) ? r.actualMin
                                                                                      : 0.0);
    return effort;
}

}  // namespace

// Picks the run to compare with: the chosen one if it fits, otherwise the latest suitable earlier
// run. A chosen run that is absent, unfinished or of another program is no error; the search
// simply goes on. 0 stands for no choice.
std::optional<std::int64_t> ComparableRun(RunStore& store, std::int64_t id, std::int64_t chosen) {
    const auto run = store.Run(id);
    if (!run || run->start.programText.empty()) return std::nullopt;
    if (chosen != 0 && chosen != id) {
        const auto reference = store.Run(chosen);
        // Unlike a run found by the search, a chosen one may have started later than this run.
        if (reference && SameProgram(*run, *reference) && Finished(*reference)) return chosen;
    }
    // Newest first: the first finished run of the same program that began before this one.
    for (const RunSummary& other : store.ListRuns()) {
        if (other.id == id || other.start.time.epochMs > run->start.time.epochMs) continue;
        if (SameProgram(*run, other) && Finished(other)) return other.id;
    }
    return std::nullopt;
}

// Reads the samples of both runs anew on each call. The order of the arguments to EffortNote
// matters: it reports only what the first run needed beyond the second.
std::optional<std::string> EffortNoteFor(RunStore& store, std::int64_t id, std::int64_t chosen) {
    const auto reference = ComparableRun(store, id, chosen);
    if (!reference) return std::nullopt;
    const auto run = store.Run(id);
    const auto other = store.Run(*reference);
    if (!run || !other) return std::nullopt;
    return EffortNote(EffortOf(store, *run), EffortOf(store, *other));
}

// Gives one line per run with tabs between the fields. The peak and the energy come from the
// summary, so no samples are loaded however long the list is.
std::string ListRunsText(RunStore& store, std::string_view filter, double ratedWatts) {
    std::string text;
    for (const RunSummary& run : store.ListRuns(filter)) {
        text += std::to_string(run.id);
        text += '\t' + ClockText(run.start.time, false).toStdString();
        text += '\t' + ProgramName(run);
        text += '\t' + (run.topTemp ? Temperature(*run.topTemp).toStdString() : std::string("-"));
        text += '\t' + DurationText(run.DurationMs()).toStdString();
        text +=
            '\t' + (run.end ? EndHowWords(run.end->how, run.end->text) : std::string("Running"));
        text += '\t' + EnergyText(run.powerPercentSeconds, ratedWatts);
        text += '\n';
    }
    return text;
}

// Fills the error only when it returns nothing. A number is looked up in the store as well, so a
// returned number belonged to a stored run at that moment.
std::optional<std::int64_t> ResolveRun(RunStore& store, std::string_view name,
                                       common::ActionError& error) {
    if (name == "latest") {
        if (auto id = store.LatestRunId()) return id;
        error = Error("find the latest run in", store.Path(), "the store holds no run");
        return std::nullopt;
    }
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must be a number: "12a" stops early, "0" and "-3" are out of range, and an
    // empty or overflowing number sets the error code.
    if (ec != std::errc() || end != name.data() + name.size() || id <= 0) {
        error = Error("find a run", std::string(name), "a run is \"latest\" or its number");
        return std::nullopt;
    }
    if (!store.Run(id)) {
        error =
            Error("find run " + std::to_string(id) + " in", store.Path(), "there is no such run");
        return std::nullopt;
    }
    return id;
}

// Resolves the name first and leaves the rest to the overload that takes a number.
std::optional<common::ActionError> WriteReport(RunStore& store, std::string_view run,
                                               const std::string& path,
                                               const ReportOptions& options) {
    common::ActionError error;
    const auto id = ResolveRun(store, run, error);
    if (!id) return error;
    return WriteReport(store, *id, path, options);
}

std::optional<common::ActionError> WriteReport(RunStore& store, std::int64_t id,
                                               const std::string& path,
                                               const ReportOptions& options) {
    const auto run = store.Run(id);
    if (!run)
        return Error("write the report of run " + std::to_string(id), path, "there is no such run");
    const std::vector<RunSample> samples = store.Samples(id);
    const std::vector<RunEvent> events = store.Events(id);
    // Read failures are taken from the store rather than from the returned lists, so this comes
    // before the samples and events are used; otherwise a failed read could pass for a run without
    // data.
    if (store.ReadError()) return *store.ReadError();
    const control::ProgramTable program = ProgramOf(*run);
    const RunFigures f =
        ComputeFigures(samples, program, options.ratedWatts, options.pricePerKwh, options.bandC);
    const RunSeries series = LoadSeries(store, id);

    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly))
        return Error("write the report", path, file.errorString().toStdString());
    {
        // The writer puts its output into the file, so it lives in an inner block and is gone
        // before the file is committed.
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
        // Has to be set before painting begins, as it fixes the unit of all distances below: 1/150
        // inch, so a space of 8 is about 1.4 mm. Font sizes are in points and keep their printed
        // size.
        pdf.setResolution(150);
        pdf.setTitle(QStringLiteral("Thermokit run %1").arg(id));
        pdf.setCreator(QStringLiteral("Thermokit ") + Q(options.version));
        // Declared after the writer so that on an early return the painter is destroyed first,
        // while its device still exists.
        QPainter p;
        if (!p.begin(&pdf)) return Error("write the report", path, "the PDF could not be started");
        PageWriter page(pdf, p);
        QFont title(QStringLiteral("Liberation Sans"));
        title.setPointSizeF(15);
        title.setBold(true);
        QFont body(QStringLiteral("Liberation Sans"));
        body.setPointSizeF(9);
        QFont bold = body;
        bold.setBold(true);
        QFont small = body;
        small.setPointSizeF(7.5);

        // The name goes in last, so a "%1" inside a program title is not taken for a placeholder.
        page.Line(QStringLiteral("Run %1: %2").arg(id).arg(Q(ProgramName(*run))), title);
        page.Space(6);
        const QString end = run->end ? ClockText(run->end->time) : QStringLiteral("(not ended)");
        const QString how =
            run->end ? Q(EndHowWords(run->end->how, run->end->text)) : QStringLiteral("Not ended");
        page.Line(QStringLiteral("Start %1    End %2    Duration %3")
                      .arg(ClockText(run->start.time), end, DurationText(run->DurationMs())),
                  body);
        page.Line(QStringLiteral("How it ended: ") + how, bold);
        // All values are passed in one call, which fills the places in a single pass; text in a
        // value that looks like a placeholder stays as it is.
        page.Line(
            QStringLiteral("Board %1    Thermocouple %2    Started by %3%4")
                .arg(Q(run->start.boardSerial), Q(run->start.thermocouple), Q(run->start.startedBy),
                     run->start.source.empty() ? QString()
                                               : QStringLiteral(" (") + Q(run->start.source) + ")"),
            body);
        if (f.topTemp)
            page.Line(QStringLiteral("Highest temperature %1 at %2")
                          .arg(Temperature(*f.topTemp), ClockText(f.topTime)),
                      body);
        // Without a rated power the sum is still given in a form that can be converted later:
        // 180000 percent-seconds read as 50.00 % power-hours.
        QString energy = options.ratedWatts > 0
                             ? QStringLiteral("Energy %1 kWh (heater %2 W)")
                                   .arg(QString::number(f.energyKwh, 'f', 2))
                                   .arg(QString::number(options.ratedWatts, 'g', 6))
                             : QStringLiteral("Energy: rated power not set (%1 % power-hours)")
                                   .arg(QString::number(f.powerPercentSeconds / 3600.0, 'f', 2));
        if (options.ratedWatts > 0 && options.pricePerKwh > 0)
            energy += QStringLiteral("    Cost %1 %2 (%3 per kWh)")
                          .arg(QString::number(f.cost, 'f', 2), Q(options.currency),
                               QString::number(options.pricePerKwh, 'g', 6));
        page.Line(energy, body);
        if (const auto note = EffortNoteFor(store, id, options.referenceRun)) {
            QString words = Q(*note);
            // The note starts in lower case, but here it stands as a line of its own.
            if (!words.isEmpty()) words[0] = words[0].toUpper();
            page.Line(words, bold);
        }
        page.Line(QStringLiteral("Time within ±%1 °C of the setpoint: %2")
                      .arg(QString::number(options.bandC, 'g', 6), Minutes(f.inBandMin)),
                  body);
        page.Line(
            QStringLiteral("PID: ") + Q(run->start.pidText.empty() ? "-" : run->start.pidText) +
                (run->start.scheduleText.empty() ? QString()
                                                 : QStringLiteral("    gain schedule in force")),
            body);
        page.Space(8);

        // The whole-run chart with power.
        const double chartHeight = page.Width() * 0.62;
        // Must come before the position is read for drawing, as it may move to a new page. The
        // renderer does not advance the position, so the Space call after it does.
        page.Need(chartHeight);
        RunChartRenderer renderer;
        // Taken from the small font as measured on the PDF, so that the chart's labels fit the
        // page's resolution and not the screen's.
        renderer.SetFontPixelSize(static_cast<int>(QFontMetricsF(small, &pdf).height() * 0.8));
        renderer.Draw(p, QRectF(page.Left(), page.Y(), page.Width(), chartHeight), series,
                      RunChartView{});
        page.Space(chartHeight + 8);

        if (!f.rows.empty()) {
            page.Line(QStringLiteral("Program %1").arg(Q(run->start.programTitle)), bold);
            // One share for each of the seven columns, adding up to 1; a new column needs an entry
            // here and a cell in both the heading and the rows.
            const std::vector<double> widths = {0.08, 0.14, 0.15, 0.15, 0.16, 0.14, 0.18};
            page.Row(
                {QStringLiteral("Row"), QStringLiteral("Temperature"), QStringLiteral("Planned"),
                 QStringLiteral("Actual"), QStringLiteral("Holdback added"), QStringLiteral("Held"),
                 QStringLiteral("Within ±%1 °C").arg(QString::number(options.bandC, 'g', 6))},
                widths, bold);
            for (const RowFigures& r : f.rows) {
                // A row of no time ends the program, so it reads "end" instead of a duration. Rows
                // the run did not enter show "-", which sets them apart from rows entered for "0
                // min".
                const bool last = r.plannedMin == 0.0;
                page.Row({QString::number(r.row), Temperature(r.temperature),
                          last ? QStringLiteral("end") : Minutes(r.plannedMin),
                          r.reached ? Minutes(r.actualMin) : QStringLiteral("-"),
                          r.reached ? Minutes(r.holdbackMin) : QStringLiteral("-"),
                          r.reached ? Minutes(r.holdMin) : QStringLiteral("-"),
                          r.reached ? Minutes(r.inBandMin) : QStringLiteral("-")},
                         widths, body);
            }
            page.Space(8);
        }

        // Points into the events list, which must stay unchanged until the lines are written.
        std::vector<const RunEvent*> reported;
        for (const RunEvent& e : events)
            if (Reported(e)) reported.push_back(&e);
        page.Line(QStringLiteral("Faults and acknowledgements"), bold);
        if (reported.empty()) page.Line(QStringLiteral("None."), body);
        // A cable that came and went all night would fill pages: the first ones and a count.
        constexpr std::size_t kMaxListed = 40;
        for (std::size_t i = 0; i < reported.size() && i < kMaxListed; ++i)
            page.Line(QStringLiteral("%1   %2   %3")
                          .arg(ClockText(reported[i]->time), Temperature(reported[i]->temperature),
                               EventWords(*reported[i])),
                      body);
        // With 45 events the first 40 are listed and this line says "... and 5 more".
        if (reported.size() > kMaxListed)
            page.Line(QStringLiteral("... and %1 more").arg(reported.size() - kMaxListed), body);
        page.Space(8);
        page.Line(QStringLiteral("Thermokit %1    settings %2    report written %3")
                      .arg(Q(options.version), Q(options.settingsPath), ClockText(RunTimeNow())),
                  small);
        // Ended by hand rather than by the destructor, because only the return value tells whether
        // the PDF could be finished.
        if (!p.end()) return Error("write the report", path, "the PDF could not be finished");
    }
    // Puts the finished file in the place of the target; errors from earlier writes to it also
    // surface here.
    if (!file.commit()) return Error("write the report", path, file.errorString().toStdString());
    return std::nullopt;
}

// Writes a run in the layout of the log files, with the clock time as an extra first column. The
// fields are separated by tabs.
std::optional<common::ActionError> ExportCsv(RunStore& store, std::int64_t id,
                                             const std::string& path) {
    const auto run = store.Run(id);
    if (!run) return Error("export run " + std::to_string(id), path, "there is no such run");
    const std::vector<RunSample> samples = store.Samples(id);
    if (store.ReadError()) return *store.ReadError();
    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly))
        return Error("export run " + std::to_string(id) + " to", path,
                     file.errorString().toStdString());
    const logging::LogColumns all{true, true, true, true, true};
    std::string text;
    // An estimate that spares repeated growing for long runs; it sets no limit on the length.
    text.reserve(samples.size() * 72 + 256);
    auto line = [&](const std::string& l) {
        text += l;
        text += logging::kLineEnd;
    };
    line(logging::StartLine(ClockText(run->start.time).toStdString()));
    line("Clock time\t" + logging::HeaderLine(all));
    // Elapsed seconds count from the first sample, not from the recorded start of the run, so the
    // first row is at 0. A sample 2500 ms later gets 2.5.
    const std::int64_t origin = samples.empty() ? 0 : samples.front().time.epochMs;
    for (const RunSample& s : samples) {
        logging::LogSample v;
        v.ambientTemp = s.ambient;
        v.processTemp = s.process;
        v.setpoint = s.setpoint;
        v.outputPower = s.power;
        const double seconds = static_cast<double>(s.time.epochMs - origin) / 1000.0;
        line(DateTimeOf(s.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() +
             "\t" + logging::DataRow(all, seconds, v));
    }
    // A run without an end record gets no stop line.
    if (run->end) line(logging::StopLine(ClockText(run->end->time).toStdString()));
    // The commit is tried only when the whole text was taken, so a short write does not replace an
    // existing file.
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        return Error("export run " + std::to_string(id) + " to", path,
                     file.errorString().toStdString());
    return std::nullopt;
}

// The file's suffix decides the format: svg in upper or lower case gives a vector drawing,
// anything else a PNG, whatever the suffix says.
std::optional<common::ActionError> WriteChartImage(RunStore& store, std::int64_t id,
                                                   const std::string& path, QSize size) {
    if (!store.Run(id))
        return Error("draw run " + std::to_string(id), path, "there is no such run");
    const RunSeries series = LoadSeries(store, id);
    RunChartRenderer renderer;
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly))
        return Error("save the chart", path, file.errorString().toStdString());
    if (QFileInfo(Q(path)).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("Run %1").arg(id));
        // Created after the generator and so destroyed before it, which ends the drawing before
        // the file is committed below.
        QPainter p(&svg);
        renderer.Draw(p, area, series, RunChartView{});
    } else {
        QImage image(size, QImage::Format_RGB32);
        // A new image holds undefined pixels, so it is filled before drawing.
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved.
            QPainter p(&image);
            renderer.Draw(p, area, series, RunChartView{});
        }
        // The format is named because an open device, unlike a file name, offers no suffix to
        // choose it by.
        if (!image.save(&file, "PNG"))
            return Error("save the chart", path, "the image could not be written");
    }
    if (!file.commit()) return Error("save the chart", path, file.errorString().toStdString());
    return std::nullopt;
}

}  // namespace tk::runs
