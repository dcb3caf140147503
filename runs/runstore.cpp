/*
 * Keeps furnace runs in one SQLite file: a row per run, its samples and its events. Opening checks
 * the file and, when it may write, replaces a damaged one with a new store. Recording goes through
 * one batched transaction, which also brings the figures kept in the run's row (sample count, top
 * temperature, power sum) up to date from an in-memory tally, so listing runs never reads their
 * samples. Reads return plain values and leave any failure in a shared read error. An object
 * exists only through the open step, and the methods find its database connection by name.
 */
#include "runs/runstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "runs/runclock.h"

namespace tk::runs {

namespace {

// An interval longer than this between two samples is a gap (the program was gone): the power
// of the sample before it counts for this long only.
constexpr std::int64_t kMaxPowerIntervalMs = 1000;
// How long a write waits for another connection's lock before it gives up (it is retried).
constexpr int kBusyTimeoutMs = 250;
// The 15 visible characters of SQLite's 16-byte file header; the sixteenth byte is a NUL, which
// HasSqliteHeader tests on its own.
constexpr char kSqliteMagic[] = "SQLite format 3";

// Run in this order at every opening for writing, so each statement must do no harm to a store
// that already has its tables. A NULL end_ms marks a run that has not ended. The columns from
// samples to last_power repeat what the samples table would yield, and Write keeps the two in step
// within one transaction.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS runs("
    " id INTEGER PRIMARY KEY, start_ms INTEGER NOT NULL, start_off INTEGER NOT NULL,"
    " end_ms INTEGER, end_off INTEGER, how TEXT, how_text TEXT,"
    " board_serial TEXT, thermocouple TEXT, program_title TEXT, program_path TEXT,"
    " program_text TEXT, pid_text TEXT, schedule_text TEXT, settings_text TEXT,"
    " started_by TEXT, source TEXT,"
    " samples INTEGER NOT NULL DEFAULT 0, top_temp REAL, top_ms INTEGER, top_off INTEGER,"
    " power_pct_s REAL NOT NULL DEFAULT 0, last_ms INTEGER, last_off INTEGER, last_power REAL)",
    // One row per tick, in the order recorded (seq); no rowid, so the key is the only index.
    "CREATE TABLE IF NOT EXISTS samples("
    " run INTEGER NOT NULL, seq INTEGER NOT NULL, t_ms INTEGER NOT NULL, off INTEGER NOT NULL,"
    " ambient REAL, process REAL, setpoint REAL, power REAL, relays INTEGER, row INTEGER,"
    " phase INTEGER, PRIMARY KEY(run, seq)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS events("
    " run INTEGER NOT NULL, t_ms INTEGER NOT NULL, off INTEGER NOT NULL, kind TEXT, text TEXT,"
    " source TEXT, temperature REAL)",
    "CREATE INDEX IF NOT EXISTS events_run ON events(run)",
    "INSERT OR IGNORE INTO meta(key, value) VALUES('format', 'thermokit-runs 1')",
};

// The length is passed along because a string_view need not end in a NUL.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// A NULL column becomes an empty text, so callers cannot tell the two apart.
std::string S(const QVariant& value) { return value.toString().toStdString(); }
// SQLite keeps a NaN (a reading that failed) as NULL: it reads back as NaN, not as 0.
double Real(const QVariant& value) {
    return value.isNull() ? std::numeric_limits<double>::quiet_NaN() : value.toDouble();
}
// File texts are kept byte for byte (a program may be Windows-1252).
QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Goes byte by byte; the cast to unsigned char is needed because tolower is undefined for negative
// values, which bytes above 127 can be where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string LocalText(const RunTime& time) { return ClockText(time, false).toStdString(); }

// A free name beside path for a damaged file: "runs.sqlite.damaged-20261216-170501".
QString AsideName(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = path + QStringLiteral(".damaged-") + stamp;
    // A second damaged file within the same second gets "-2" after the stamp, the next "-3", so an
    // earlier one is not in the way of the rename.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name =
            path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-") + QString::number(n);
    return name;
}

// False has two meanings, told apart by readable: the file could not be opened (readable false),
// or it was read and is no database. A file of 1 to 15 bytes counts as no database.
bool HasSqliteHeader(const QString& path, bool& readable) {
    QFile file(path);
    readable = file.open(QIODevice::ReadOnly);
    if (!readable) return false;
    const QByteArray head = file.read(16);
    if (head.isEmpty()) return true;  // an empty file becomes a new store
    return head.size() == 16 && head.startsWith(kSqliteMagic) && head.at(15) == '\0';
}

}  // namespace

// SQLite keeps the primary code in the low byte, so 267 (11 + 256) still gives 11 under the mask.
// Text that is not a number, such as an empty code, is not taken for damage; that matters because
// Open moves a file aside on this answer.
bool IsDamagedFileError(const QString& nativeCode) {
    // SQLITE_CORRUPT (11) and SQLITE_NOTADB (26), with or without extended bits.
    bool ok = false;
    const int code = nativeCode.toInt(&ok);
    return ok && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

std::string DefaultStorePath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/thermokit/runs.sqlite"))
        .toStdString();
}

// These words are stored in the how column. A changed word would no longer be recognised in
// existing rows, and SummaryFrom would show those runs as stopped.
std::string_view EndHowName(EndHow how) {
    switch (how) {
        case EndHow::kFinished:
            return "finished";
        case EndHow::kStopped:
            return "stopped";
        case EndHow::kFault:
            return "fault";
        case EndHow::kEnded:
            return "ended";
        case EndHow::kCrashTakenUp:
            return "crash";
    }
    return "stopped";
}

// Searches through EndHowName, so the spelling lives in one place; a new EndHow value must be
// added to this list too, or its stored name will not read back.
std::optional<EndHow> EndHowFromName(std::string_view name) {
    for (EndHow how : {EndHow::kFinished, EndHow::kStopped, EndHow::kFault, EndHow::kEnded,
                       EndHow::kCrashTakenUp})
        if (EndHowName(how) == name) return how;
    return std::nullopt;
}

// The wording for people, as opposed to the stored name: a fault with the text "sensor open" gives
// "Fault: sensor open". ListRuns searches this wording, so changing it changes what a filter
// finds.
std::string EndHowWords(EndHow how, std::string_view text) {
    std::string words;
    switch (how) {
        case EndHow::kFinished:
            words = "Finished";
            break;
        case EndHow::kStopped:
            words = "Stopped by the operator";
            break;
        case EndHow::kFault:
            words = "Fault";
            break;
        case EndHow::kEnded:
            words = "Thermokit ended";
            break;
        case EndHow::kCrashTakenUp:
            words = "Cut short (Thermokit was gone)";
            break;
    }
    if (!text.empty()) words += ": " + std::string(text);
    return words;
}

// Takes the later of end and last sample: start 1000, end 5000 and last sample 6000 give 5000 ms.
// An unfinished run lasts up to its last sample. A clock set back during the run could make the
// difference negative, hence the floor of 0.
std::int64_t RunSummary::DurationMs() const {
    const std::int64_t endMs = end ? std::max(end->time.epochMs, last.epochMs) : last.epochMs;
    return std::max<std::int64_t>(0, endMs - start.time.epochMs);
}

// From percent-seconds to kWh: 360000 (100 % for an hour) is 3600 s at full power; with 2000 W
// that is 7200000 Ws, then 2000 Wh, then 2 kWh.
double RunSummary::EnergyKwh(double ratedWatts) const {
    return powerPercentSeconds / 100.0 * ratedWatts / 3600.0 / 1000.0;
}

// What the writer keeps of a run between batches to bring its list figures up to date.
struct RunStore::Tally {
    // Also the seq of the next sample, since numbering starts at 0.
    std::int64_t samples = 0;
    // Empty until the run has a finite process reading; topTime means something only when this is
    // set.
    std::optional<double> topTemp;
    RunTime topTime;
    double powerPercentSeconds = 0.0;
    // Time of the newest sample; with lastPower it gives the energy of the interval that the next
    // sample closes.
    std::optional<RunTime> last;
    double lastPower = 0.0;
    // False when the file holds no row for the run; Write then drops its samples.
    bool exists = false;
};

// Only notes the connection's name; Open registers the connection under it afterwards.
RunStore::RunStore(std::string path, QString connection)
    : m_path(std::move(path)), m_connection(std::move(connection)) {}

// The inner block matters: Qt wants no QSqlDatabase handle alive when a connection is removed, so
// db has to go out of scope first.
RunStore::~RunStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// The action is followed directly by the path in the message, so callers word it to fit: "record a
// new run in" becomes "Could not record a new run in <path>: <reason>".
common::ActionError RunStore::Failure(std::string action, const QSqlError& error) const {
    common::ActionError e;
    e.action = std::move(action);
    e.subject = m_path;
    e.reason = error.text().toStdString();
    e.message = "Could not " + e.action + " " + m_path + ": " + e.reason;
    e.title = "Run store";
    e.show = common::ActionError::Show::kNotice;
    return e;
}

// Damage is looked for twice: in the header before SQLite touches the file, and in Prepare once it
// is open. The result holds a store, an error, or both; both means that a new store is in use and
// the error is the notice about the damaged one. In read-only mode nothing is moved, created or
// set up.
RunStoreOpened RunStore::Open(const std::string& path, Mode mode) {
    RunStoreOpened opened;
    const QString qpath = Q(path);
    bool readable = true;
    const bool exists = QFileInfo::exists(qpath);
    // HasSqliteHeader sets readable, so it has to stand to the left of that test. A file that
    // cannot be read is not judged damaged; it goes on to db.open(), which reports the reason.
    if (exists && !HasSqliteHeader(qpath, readable) && readable) {
        // Not a database at all: keep it for whoever wants to look at it.
        if (mode == Mode::kReadOnly) {
            common::ActionError e{"open the run store", path, "the file is not a run store", {}};
            e.message = "The run store " + path + " is damaged; it is not opened.";
            e.title = "Run store";
            opened.error = e;
            return opened;
        }
        const QString aside = AsideName(qpath);
        if (!QFile::rename(qpath, aside)) {
            common::ActionError e{
                "move the damaged run store aside", path, "the file could not be renamed", {}};
            e.message = "The run store " + path +
                        " is damaged and could not be moved aside; runs are not recorded.";
            e.title = "Run store";
            opened.error = e;
            return opened;
        }
        // SQLite finds these two by the database's name. Left behind, they would sit beside the
        // new store although they belong to the old file.
        for (const char* suffix : {"-wal", "-shm"})
            if (QFileInfo::exists(qpath + suffix)) QFile::rename(qpath + suffix, aside + suffix);
        opened.movedAside = aside.toStdString();
    }

    // A new store's folder is made (the user's data folder may not exist yet).
    if (mode == Mode::kReadWrite && !exists) QDir().mkpath(QFileInfo(qpath).absolutePath());
    // Connection names are shared by the whole process, and adding one under a name in use
    // replaces the other; a fresh UUID lets several stores be open at once, even on the same path.
    const QString connection =
        QStringLiteral("tk-runs-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Made before the connection is added, so that on every early return below its destructor
    // closes and removes the connection.
    std::unique_ptr<RunStore> store(new RunStore(path, connection));
    {
        // The block ends this handle's life before store.reset() below may remove the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(qpath);
        // Connect options take effect when the connection is opened, so they are set before
        // db.open().
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (mode == Mode::kReadOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            opened.error = store->Failure("open the run store", db.lastError());
            return opened;
        }
    }
    if (auto error = store->Prepare(mode)) {
        // Only real damage in a writable store leads to a replacement; a lock or a read failure
        // leaves the file where it is. The test of movedAside allows one move per call.
        if (store->m_damaged && mode == Mode::kReadWrite && opened.movedAside.empty()) {
            // Closes the connection before the rename; an open file cannot be renamed on every
            // platform, and SQLite must not go on writing to the moved one.
            store.reset();
            const QString aside = AsideName(qpath);
            if (QFile::rename(qpath, aside)) {
                for (const char* suffix : {"-wal", "-shm"})
                    if (QFileInfo::exists(qpath + suffix))
                        QFile::rename(qpath + suffix, aside + suffix);
                // Nothing is left at path now, so this call takes the branch for a new store. If
                // that fails too, its own error is returned; if the rename failed, the error from
                // Prepare is returned further down.
                RunStoreOpened fresh = Open(path, mode);
                if (!fresh.store) return fresh;
                fresh.movedAside = aside.toStdString();
                common::ActionError e{"open the run store", path, error->reason, {}};
                e.message = "The run store " + path + " was damaged; it was moved aside to " +
                            fresh.movedAside + " and a new one was started.";
                e.title = "Run store";
                e.show = common::ActionError::Show::kNotice;
                fresh.error = e;
                return fresh;
            }
        }
        opened.error = *error;
        return opened;
    }
    // The store is good at this point; the error set here is a notice that travels along with it,
    // so a caller must look at store to see whether opening worked.
    if (!opened.movedAside.empty()) {
        common::ActionError e{"open the run store", path, "the file is not a run store", {}};
        e.message = "The run store " + path + " was damaged; it was moved aside to " +
                    opened.movedAside + " and a new one was started.";
        e.title = "Run store";
        e.show = common::ActionError::Show::kNotice;
        opened.error = e;
    }
    opened.store = std::move(store);
    return opened;
}

// Checks the file, then, for writing only, sets the journal up and creates the tables. It sets
// m_damaged solely when the content is at fault, and Open relies on this to decide whether the
// file may be moved aside.
std::optional<common::ActionError> RunStore::Prepare(Mode mode) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // The first read of the file: a damaged header or schema shows here.
    if (!q.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
        m_damaged = IsDamagedFileError(q.lastError().nativeErrorCode());
        return Failure("check the run store", q.lastError());
    }
    // An intact database answers with the single row "ok"; any other text describes a problem.
    if (!q.next() || q.value(0).toString() != QStringLiteral("ok")) {
        m_damaged = true;
        common::ActionError e = Failure("check the run store", QSqlError());
        e.reason = "the file is damaged";
        return e;
    }
    // Everything below writes to the file, which a read-only connection cannot do.
    if (mode == Mode::kReadOnly) return std::nullopt;
    // Pages freed by deleting runs go back to the file system (a new file only; before WAL).
    if (!q.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL")))
        return Failure("open the run store", q.lastError());
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return Failure("open the run store", q.lastError());
    // With WAL this leaves out the sync at each commit: a power cut may cost the latest batches
    // but does not corrupt the file, and frequent small writes stay cheap.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return Failure("open the run store", q.lastError());
    for (const char* statement : kSchema)
        if (!q.exec(QString::fromLatin1(statement)))
            return Failure("set up the run store", q.lastError());
    return std::nullopt;
}

// Loads the run's figures from its row on first use and from then on answers from memory. That is
// how a run continued after a restart goes on with the right seq and sums. A missing row is
// remembered as well, with exists false. The tally sits behind a pointer, so the reference holds
// while other runs are added.
RunStore::Tally& RunStore::TallyFor(std::int64_t id) {
    auto& slot = m_tallies[id];
    if (slot) return *slot;
    slot = std::make_unique<Tally>();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral(
        "SELECT samples, top_temp, top_ms, top_off, power_pct_s, last_ms, last_off, last_power"
        " FROM runs WHERE id = ?"));
    q.addBindValue(QVariant::fromValue<qint64>(id));
    if (q.exec() && q.next()) {
        Tally& t = *slot;
        t.exists = true;
        t.samples = q.value(0).toLongLong();
        if (!q.value(1).isNull()) {
            t.topTemp = q.value(1).toDouble();
            t.topTime = {q.value(2).toLongLong(), q.value(3).toInt()};
        }
        t.powerPercentSeconds = q.value(4).toDouble();
        if (!q.value(5).isNull()) t.last = RunTime{q.value(5).toLongLong(), q.value(6).toInt()};
        // A failed power reading was stored as NULL and comes back as 0 here; it then adds no
        // energy, the same result as the isfinite test in Write.
        t.lastPower = q.value(7).toDouble();
    }
    return *slot;
}

// Writes the whole batch or nothing: after an error, file and tallies are as before, so the same
// batch can be given again. The order counts: begins come first so that samples find their run,
// figures follow the samples, and ends precede the closing of unfinished runs.
std::optional<common::ActionError> RunStore::Write(const RunBatch& batch) {
    if (batch.Empty()) return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The tallies change only when the transaction commits.
    std::map<std::int64_t, Tally> before;
    // Every exit after the transaction has begun must go through here on failure. Restoring only
    // the file would leave the tallies ahead, and a repeated batch would then skip seq numbers and
    // count energy twice.
    auto fail = [&](const char* action, const QSqlError& error) {
        db.rollback();
        for (auto& [id, tally] : before) *m_tallies[id] = tally;
        return Failure(action, error);
    };
    if (!db.transaction()) return Failure("write to the run store", db.lastError());

    QSqlQuery q(db);
    for (const auto& [id, start] : batch.begins) {
        q.prepare(QStringLiteral(
            "INSERT INTO runs(id, start_ms, start_off, board_serial, thermocouple, program_title,"
            " program_path, program_text, pid_text, schedule_text, settings_text, started_by,"
            " source) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (QVariant v :
             {QVariant::fromValue<qint64>(id), QVariant::fromValue<qint64>(start.time.epochMs),
              QVariant(start.time.offsetSec), QVariant(Q(start.boardSerial)),
              QVariant(Q(start.thermocouple)), QVariant(Q(start.programTitle)),
              QVariant(Q(start.programPath)), QVariant(Bytes(start.programText)),
              QVariant(Q(start.pidText)), QVariant(Bytes(start.scheduleText)),
              QVariant(Q(start.settingsText)), QVariant(Q(start.startedBy)),
              QVariant(Q(start.source))})
            q.addBindValue(v);
        if (!q.exec()) return fail("record a new run in", q.lastError());
        // The new run's tally starts at zero without reading the file, so samples in this same
        // batch are numbered from 0. An id that already exists fails at the insert above and takes
        // the whole batch with it.
        auto& slot = m_tallies[id];
        before.emplace(id, slot ? *slot : Tally{});
        slot = std::make_unique<Tally>();
        slot->exists = true;
    }
    // Clearing the end makes the run unfinished again; its samples go on from the figures in its
    // row.
    for (std::int64_t id : batch.continues) {
        q.prepare(QStringLiteral(
            "UPDATE runs SET end_ms = NULL, end_off = NULL, how = NULL, how_text = NULL"
            " WHERE id = ?"));
        q.addBindValue(QVariant::fromValue<qint64>(id));
        if (!q.exec()) return fail("continue a run in", q.lastError());
    }

    std::vector<std::int64_t> touched;
    if (!batch.samples.empty()) {
        // Prepared once and bound by position for each sample, which spares parsing the statement
        // again at every tick.
        q.prepare(QStringLiteral(
            "INSERT INTO samples(run, seq, t_ms, off, ambient, process, setpoint, power, relays,"
            " row, phase) VALUES(?,?,?,?,?,?,?,?,?,?,?)"));
        for (const auto& [id, s] : batch.samples) {
            Tally& t = TallyFor(id);
            if (!t.exists) continue;  // a run the file does not hold (deleted meanwhile)
            if (!before.count(id)) before.emplace(id, t);
            if (std::find(touched.begin(), touched.end(), id) == touched.end())
                touched.push_back(id);
            q.bindValue(0, QVariant::fromValue<qint64>(id));
            // The count before this sample is its seq: the first gets 0, the second 1. The numbers
            // therefore have no holes, which SampleColumns makes use of.
            q.bindValue(1, QVariant::fromValue<qint64>(t.samples));
            q.bindValue(2, QVariant::fromValue<qint64>(s.time.epochMs));
            q.bindValue(3, s.time.offsetSec);
            q.bindValue(4, s.ambient);
            q.bindValue(5, s.process);
            q.bindValue(6, s.setpoint);
            q.bindValue(7, s.power);
            q.bindValue(8, s.relays);
            q.bindValue(9, s.programRow);
            q.bindValue(10, static_cast<int>(s.phase));
            if (!q.exec()) return fail("write samples to", q.lastError());
            ++t.samples;
            // A sample's power is taken to hold until the next one. After 40 %, a sample 500 ms
            // later adds 20 percent-seconds; one 10 s later adds 40, as the interval is cut to
            // 1000 ms; a clock set back adds 0. The first sample has no interval yet, and a failed
            // reading (NaN) would spoil the sum for good.
            if (t.last && std::isfinite(t.lastPower)) {
                const std::int64_t dt = std::clamp<std::int64_t>(s.time.epochMs - t.last->epochMs,
                                                                 0, kMaxPowerIntervalMs);
                t.powerPercentSeconds += t.lastPower * static_cast<double>(dt) / 1000.0;
            }
            t.last = s.time;
            t.lastPower = s.power;
            // The strict comparison keeps the first time the top was reached. A failed reading is
            // passed over, because a NaN taken as the top would never be exceeded.
            if (std::isfinite(s.process) && (!t.topTemp || s.process > *t.topTemp)) {
                t.topTemp = s.process;
                t.topTime = s.time;
            }
        }
    }
    if (!batch.events.empty()) {
        q.prepare(
            QStringLiteral("INSERT INTO events(run, t_ms, off, kind, text, source, temperature)"
                           " VALUES(?,?,?,?,?,?,?)"));
        for (const auto& [id, e] : batch.events) {
            q.bindValue(0, QVariant::fromValue<qint64>(id));
            q.bindValue(1, QVariant::fromValue<qint64>(e.time.epochMs));
            q.bindValue(2, e.time.offsetSec);
            q.bindValue(3, Q(e.kind));
            q.bindValue(4, Q(e.text));
            q.bindValue(5, Q(e.source));
            q.bindValue(6, e.temperature);
            if (!q.exec()) return fail("write events to", q.lastError());
        }
    }
    // Each run's row is updated once per batch, however many samples it got, and in the same
    // transaction, so the stored figures match the stored samples.
    for (std::int64_t id : touched) {
        const Tally& t = *m_tallies[id];
        q.prepare(QStringLiteral(
            "UPDATE runs SET samples = ?, top_temp = ?, top_ms = ?, top_off = ?, power_pct_s = ?,"
            " last_ms = ?, last_off = ?, last_power = ? WHERE id = ?"));
        q.addBindValue(QVariant::fromValue<qint64>(t.samples));
        // Without a finite reading the top is NULL. The time written beside it is then
        // meaningless, and readers test top_temp before they use it.
        q.addBindValue(t.topTemp ? QVariant(*t.topTemp) : QVariant());
        q.addBindValue(QVariant::fromValue<qint64>(t.topTime.epochMs));
        q.addBindValue(t.topTime.offsetSec);
        q.addBindValue(t.powerPercentSeconds);
        q.addBindValue(QVariant::fromValue<qint64>(t.last ? t.last->epochMs : 0));
        q.addBindValue(t.last ? t.last->offsetSec : 0);
        q.addBindValue(t.lastPower);
        q.addBindValue(QVariant::fromValue<qint64>(id));
        if (!q.exec()) return fail("update a run's figures in", q.lastError());
    }
    for (const auto& [id, end] : batch.ends) {
        q.prepare(QStringLiteral(
            "UPDATE runs SET end_ms = ?, end_off = ?, how = ?, how_text = ? WHERE id = ?"));
        q.addBindValue(QVariant::fromValue<qint64>(end.time.epochMs));
        q.addBindValue(end.time.offsetSec);
        q.addBindValue(Q(EndHowName(end.how)));
        q.addBindValue(Q(end.text));
        q.addBindValue(QVariant::fromValue<qint64>(id));
        if (!q.exec()) return fail("end a run in", q.lastError());
    }
    // Runs after the ends above, so a run ended in this batch already has its end_ms and keeps it.
    // The id given here is left open. Example: start 1000 and last sample 9000 give the end 9000;
    // with no samples the end is 1000.
    if (batch.closeUnfinishedExcept) {
        // A run without an end was cut short: it ends at its last sample (or its start).
        q.prepare(
            QStringLiteral("UPDATE runs SET end_ms = coalesce(last_ms, start_ms),"
                           " end_off = coalesce(last_off, start_off), how = ?, how_text = '' "
                           " WHERE end_ms IS NULL AND id <> ?"));
        q.addBindValue(Q(EndHowName(EndHow::kCrashTakenUp)));
        q.addBindValue(QVariant::fromValue<qint64>(*batch.closeUnfinishedExcept));
        if (!q.exec()) return fail("close unfinished runs in", q.lastError());
    }
    if (!db.commit()) return fail("write to the run store", db.lastError());
    return std::nullopt;
}

// Readers hand back an empty result on failure, so m_readError is what tells "nothing there" from
// "could not read". It is called after the rows have been fetched, since stepping through them can
// fail too; a good read clears an earlier error.
void RunStore::NoteRead(const QSqlQuery& query, std::string action) {
    if (query.lastError().isValid())
        m_readError = Failure(std::move(action), query.lastError());
    else
        m_readError.reset();
}

// For an empty table max(id) still yields one row, holding NULL, which becomes 0.
std::int64_t RunStore::MaxRunId() {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("SELECT max(id) FROM runs")) && q.next())
        return q.value(0).toLongLong();
    NoteRead(q, "read the run store");
    return 0;
}

// Includes a run that is being recorded right now, since it has no end either.
std::vector<std::int64_t> RunStore::UnfinishedRuns() {
    std::vector<std::int64_t> ids;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("SELECT id FROM runs WHERE end_ms IS NULL ORDER BY id")))
        while (q.next()) ids.push_back(q.value(0).toLongLong());
    NoteRead(q, "read the run store");
    return ids;
}

namespace {
// SummaryFrom reads these by position, so the two must change together; a new column is easiest
// added at the end, where it shifts no index.
const QString kSummaryColumns = QStringLiteral(
    "id, start_ms, start_off, end_ms, end_off, how, how_text, board_serial, thermocouple,"
    " program_title, program_path, program_text, pid_text, schedule_text, settings_text,"
    " started_by, source, samples, top_temp, top_ms, top_off, power_pct_s, last_ms, last_off");

RunSummary SummaryFrom(const QSqlQuery& q) {
    RunSummary r;
    r.id = q.value(0).toLongLong();
    r.start.time = {q.value(1).toLongLong(), q.value(2).toInt()};
    if (!q.value(3).isNull()) {
        RunEnd end;
        end.time = {q.value(3).toLongLong(), q.value(4).toInt()};
        // An end with an unknown word still counts as an end; dropping it would make the run look
        // as if it were still going.
        end.how = EndHowFromName(S(q.value(5))).value_or(EndHow::kStopped);
        end.text = S(q.value(6));
        r.end = end;
    }
    r.start.boardSerial = S(q.value(7));
    r.start.thermocouple = S(q.value(8));
    r.start.programTitle = S(q.value(9));
    r.start.programPath = S(q.value(10));
    // Taken as bytes, not as a QString, so that a text in another encoding than UTF-8 comes back
    // unchanged.
    r.start.programText = q.value(11).toByteArray().toStdString();
    r.start.pidText = S(q.value(12));
    r.start.scheduleText = q.value(13).toByteArray().toStdString();
    r.start.settingsText = S(q.value(14));
    r.start.startedBy = S(q.value(15));
    r.start.source = S(q.value(16));
    r.samples = q.value(17).toLongLong();
    if (!q.value(18).isNull()) {
        r.topTemp = q.value(18).toDouble();
        r.topTime = {q.value(19).toLongLong(), q.value(20).toInt()};
    }
    r.powerPercentSeconds = q.value(21).toDouble();
    // With no samples the last time is the start, which makes the duration of such an unfinished
    // run 0.
    r.last = q.value(22).isNull() || r.samples == 0
                 ? r.start.time
                 : RunTime{q.value(22).toLongLong(), q.value(23).toInt()};
    return r;
}
}  // namespace

// Splits the filter at spaces and tabs; a run is listed when every word occurs somewhere in its
// text, in whatever order and ignoring case. "fault 12" finds a faulted run 12, but also run 112
// or one with 12 in its start time. The match is done here and not in SQL because the clock time
// and the end's wording are built in code.
std::vector<RunSummary> RunStore::ListRuns(std::string_view filter) {
    std::vector<std::string> words;
    {
        std::string word;
        // The added space closes the last word, which would otherwise never reach the list.
        for (char c : Lower(std::string(filter)) + " ") {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
    }
    std::vector<RunSummary> runs;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Rows are read once from front to back, so Qt need not keep those already passed.
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("SELECT ") + kSummaryColumns +
               QStringLiteral(" FROM runs ORDER BY start_ms DESC, id DESC"))) {
        while (q.next()) {
            RunSummary r = SummaryFrom(q);
            if (!words.empty()) {
                const std::string text = Lower(
                    std::to_string(r.id) + " " + LocalText(r.start.time) + " " +
                    r.start.programTitle + " " + r.start.boardSerial + " " + r.start.startedBy +
                    " " + (r.end ? EndHowWords(r.end->how, r.end->text) : std::string("running")));
                if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                        return text.find(w) != std::string::npos;
                    }))
                    continue;
            }
            runs.push_back(std::move(r));
        }
    }
    NoteRead(q, "list the runs in");
    return runs;
}

// Empty both for an unknown id and for a failed read; m_readError tells which.
std::optional<RunSummary> RunStore::Run(std::int64_t id) {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT ") + kSummaryColumns +
              QStringLiteral(" FROM runs WHERE id = ?"));
    q.addBindValue(QVariant::fromValue<qint64>(id));
    std::optional<RunSummary> r;
    if (q.exec() && q.next()) r = SummaryFrom(q);
    NoteRead(q, "read a run from");
    return r;
}

// Goes by start time, with the id deciding between equal starts, so it matches the first row of
// ListRuns and may differ from MaxRunId.
std::optional<std::int64_t> RunStore::LatestRunId() {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    std::optional<std::int64_t> id;
    if (q.exec(QStringLiteral("SELECT id FROM runs ORDER BY start_ms DESC, id DESC LIMIT 1")) &&
        q.next())
        id = q.value(0).toLongLong();
    NoteRead(q, "read the run store");
    return id;
}

// Ordered by seq, the order of recording, so a clock change during the run does not shuffle the
// samples.
std::vector<RunSample> RunStore::Samples(std::int64_t id) {
    std::vector<RunSample> samples;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT t_ms, off, ambient, process, setpoint, power, relays, row, phase FROM samples"
        " WHERE run = ? ORDER BY seq"));
    q.addBindValue(QVariant::fromValue<qint64>(id));
    if (q.exec()) {
        while (q.next()) {
            RunSample s;
            s.time = {q.value(0).toLongLong(), q.value(1).toInt()};
            s.ambient = Real(q.value(2));
            s.process = Real(q.value(3));
            s.setpoint = Real(q.value(4));
            s.power = Real(q.value(5));
            s.relays = q.value(6).toInt();
            s.programRow = q.value(7).toInt();
            // Stored as a plain number, so renumbering ProgramPhase would change what existing
            // rows mean.
            s.phase = static_cast<ProgramPhase>(q.value(8).toInt());
            samples.push_back(s);
        }
    }
    NoteRead(q, "read a run's samples from");
    return samples;
}

// Reads the samples from seq `from` on, that one included, into vectors of equal length. As seq
// has no holes, a caller that holds 500 rows passes 500 and gets just the newer ones. Failed
// readings stay NaN as float.
RunStore::Columns RunStore::SampleColumns(std::int64_t id, std::int64_t from) {
    Columns c;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT t_ms, process, setpoint, power, row FROM samples WHERE run = ? AND seq >= ?"
        " ORDER BY seq"));
    q.addBindValue(QVariant::fromValue<qint64>(id));
    q.addBindValue(QVariant::fromValue<qint64>(from));
    if (q.exec()) {
        while (q.next()) {
            c.epochMs.push_back(q.value(0).toLongLong());
            c.process.push_back(static_cast<float>(Real(q.value(1))));
            c.setpoint.push_back(static_cast<float>(Real(q.value(2))));
            c.power.push_back(static_cast<float>(Real(q.value(3))));
            c.row.push_back(q.value(4).toInt());
        }
    }
    NoteRead(q, "read a run's samples from");
    return c;
}

// The rowid gives the order of writing, which holds even where two events share a time or the
// clock was set back.
std::vector<RunEvent> RunStore::Events(std::int64_t id) {
    std::vector<RunEvent> events;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT t_ms, off, kind, text, source, temperature FROM events WHERE run = ?"
                       " ORDER BY rowid"));
    q.addBindValue(QVariant::fromValue<qint64>(id));
    if (q.exec()) {
        while (q.next()) {
            RunEvent e;
            e.time = {q.value(0).toLongLong(), q.value(1).toInt()};
            e.kind = S(q.value(2));
            e.text = S(q.value(3));
            e.source = S(q.value(4));
            e.temperature = Real(q.value(5));
            events.push_back(std::move(e));
        }
    }
    NoteRead(q, "read a run's events from");
    return events;
}

// Removes the run's rows in one transaction, then gives the space back. Once the first commit is
// through the run is gone, so trouble while shrinking the file is not reported.
std::optional<common::ActionError> RunStore::DeleteRun(std::int64_t id) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) return Failure("delete a run from", db.lastError());
    QSqlQuery q(db);
    for (const char* sql : {"DELETE FROM samples WHERE run = ?", "DELETE FROM events WHERE run = ?",
                            "DELETE FROM runs WHERE id = ?"}) {
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(QVariant::fromValue<qint64>(id));
        if (!q.exec()) {
            // Copied before the rollback, which could replace the error that the caller should
            // see.
            const QSqlError error = q.lastError();
            db.rollback();
            return Failure("delete a run from", error);
        }
    }
    if (!db.commit()) return Failure("delete a run from", db.lastError());
    // Without its tally the run is looked up afresh, no row is found, and samples still arriving
    // for it are dropped. Done only after the commit, since a failed deletion leaves the run in
    // use.
    m_tallies.erase(id);
    // The file shrinks by what the run held (the size the window shows).
    // The driver takes one step of the vacuum, which frees one page: one statement per free page,
    // in one transaction.
    std::int64_t freePages = 0;
    if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
        freePages = q.value(0).toLongLong();
    if (freePages > 0 && db.transaction()) {
        for (std::int64_t i = 0; i < freePages; ++i)
            if (!q.exec(QStringLiteral("PRAGMA incremental_vacuum(1)"))) break;
        // Ends the last vacuum statement, as one still active could keep the commit from going
        // through.
        q.finish();
        if (!db.commit()) db.rollback();
    }
    // In WAL mode the freed pages leave the main file only at a checkpoint; TRUNCATE also cuts the
    // -wal file to nothing, which FileBytes would otherwise still count.
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return std::nullopt;
}

// Counts the side files too, because recent batches may sit in the -wal file before they reach the
// main one.
std::int64_t RunStore::FileBytes() const {
    const QString path = Q(m_path);
    std::int64_t bytes = QFileInfo(path).size();
    for (const char* suffix : {"-wal", "-shm"})
        if (QFileInfo::exists(path + suffix)) bytes += QFileInfo(path + suffix).size();
    return bytes;
}

}  // namespace tk::runs
