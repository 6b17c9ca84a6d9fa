/*
 * Appends completed cycles and events to an SQLite archive and keeps it inside its age and size
 * bounds. start() takes the file lock, opens the file, switches it to WAL, creates the tables,
 * prepares every statement and sizes the log. takeCycle() and takeEvent() add rows to one BEGIN
 * IMMEDIATE transaction, which commit() ends either at once, when the transaction is old or large,
 * or from a single-shot timer; each cycle also runs one pruning step inside that transaction.
 * Every failed step goes through fail(), which rolls back, counts the lost cycles and forgets the
 * codec and layout state. finish() commits what is pending, drops the statements, closes the
 * database and releases the lock.
 */
#include "archivewriter.h"

#include "archiveschema.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sqlite3.h>

namespace {
constexpr qint64 MsPerDay = qint64(24) * 60 * 60 * 1000;
constexpr double BytesPerMegabyte = 1024.0 * 1024.0;
// SQLite's own ceiling for max_page_count: what "no cap" sets.
constexpr qint64 NoPageLimit = 4294967294LL;
// Up to 50 attempts 20 ms apart: about one second of waiting at most.
constexpr int WalAttempts = 50;
constexpr unsigned long WalRetryMs = 20;

const QString CyclesFigure = QStringLiteral("bsensor_archive_cycles_total");
const QString FailuresFigure = QStringLiteral("bsensor_archive_write_failures_total");
const QString DroppedFigure = QStringLiteral("bsensor_archive_dropped_cycles_total");
const QString BytesFigure = QStringLiteral("bsensor_archive_bytes");

QString utcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Counts {3, 0, 12} become "3,0,12"; no counts give an empty text.
QString moduleCountsText(const MonitorEvent &event)
{
    QStringList counts;
    for (int count : event.moduleCounts)
        counts << QString::number(count);
    return counts.join(QLatin1Char(','));
}
} // namespace

ArchiveWriter::ArchiveWriter(const ArchiveSettings &settings, QObject *parent)
    : CycleOutput(parent), m_settings(settings), m_fileName(settings.filePath())
{
    setObjectName(QStringLiteral("archive"));
}

ArchiveWriter::~ArchiveWriter() = default;

// The timer exists before open() is tried, so commit() and fail() may always use it; finish()
// takes a null timer to mean start() never ran.
void ArchiveWriter::start()
{
    m_commitTimer = new QTimer(this);
    m_commitTimer->setSingleShot(true);
    connect(m_commitTimer, &QTimer::timeout, this, &ArchiveWriter::commit);

    QString error;
    // After a failed open the database stays closed, so takeCycle() and takeEvent() return at once
    // and the program runs on without an archive.
    if (!open(&error)) {
        emit diagnostic(QStringLiteral("###Archive %1: %2").arg(m_fileName, error));
        m_db.close();
        m_lock.release();
        return;
    }
    emit diagnostic(startLine());
    publishFigures();
}

bool ArchiveWriter::open(QString *error)
{
    const QFileInfo file(m_fileName);
    if (!QDir().mkpath(file.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(file.absolutePath());
        return false;
    }
    // The lock comes before the database is opened, so a second writer stops here without touching
    // the file.
    switch (m_lock.take(m_fileName)) {
    case ArchiveLock::Result::Taken:
        break;
    case ArchiveLock::Result::InUse:
        *error = QStringLiteral("in use by another program");
        return false;
    case ArchiveLock::Result::Failed:
        *error = m_lock.error();
        return false;
    }
    if (!m_db.open(m_fileName, false)) {
        *error = m_db.error();
        return false;
    }
    // A new file has no entries in sqlite_schema; a file with any entry must pass isArchive(), so
    // another program's SQLite file is never changed.
    const qint64 tables = m_db.queryInt("SELECT count(*) FROM sqlite_schema");
    if (tables < 0) {
        *error = m_db.error();
        return false;
    }
    if (tables > 0 && !ArchiveSchema::isArchive(m_db)) {
        *error = QStringLiteral("not an archive of this program");
        return false;
    }
    // Readers then never block the writer, and a commit costs no sync of its own. A reader
    // opening the new file at the moment it is switched gets it answered "locked" at once,
    // without SQLite's busy wait, so it is tried again.
    bool walOn = false;
    for (int attempt = 0; attempt < WalAttempts && !walOn; ++attempt) {
        if (attempt > 0)
            QThread::msleep(WalRetryMs);
        SqliteStatement wal = m_db.prepare("PRAGMA journal_mode = WAL");
        walOn = wal.isValid() && wal.step() == SQLITE_ROW
                && wal.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    }
    if (!walOn) {
        *error = QStringLiteral("cannot write ahead: %1").arg(m_db.error());
        return false;
    }
    bool isNew = false;
    // The tables must exist before prepareStatements(), whose statements name them.
    if (!m_db.exec("PRAGMA synchronous = NORMAL") || !ArchiveSchema::prepare(m_db, &isNew)
        || !prepareStatements()) {
        *error = m_db.error();
        return false;
    }
    // The page size turns page counts into bytes in boundLog() and pruneStep(); the fallback of 0
    // makes open() fail.
    m_pageSize = m_db.queryInt("PRAGMA page_size", 0);
    if (m_pageSize <= 0 || !boundLog()) {
        *error = m_db.error();
        return false;
    }
    return true;
}

bool ArchiveWriter::boundLog()
{
    // With the 2 GiB default the log's quarter (512 MiB) is capped at 16 MiB and the database gets
    // the remaining 2 GiB − 16 MiB; with 4 MiB the log gets 1 MiB and the database 3 MiB.
    m_walBytes = std::min(m_settings.maxBytes / WalShareDivisor, MaxWalBytes);
    m_databaseBytes = m_settings.maxBytes - m_walBytes;
    // SQLite copies the log back after a commit that leaves it longer than this many pages
    // (when no reader is in the way), and cuts the file to the limit when it starts over.
    const qint64 usualLog = m_walBytes / UsualLogDivisor;
    // With a 16 MiB log, usualLog is 2 MiB, which at 4096-byte pages is 512 pages; the floor of 1
    // keeps a tiny bound from turning the automatic checkpoint off.
    const QByteArray checkpointPages = QByteArray::number(
        std::max<qint64>(1, usualLog / m_pageSize));
    const QByteArray limit = QByteArray::number(usualLog);
    return m_db.exec(("PRAGMA wal_autocheckpoint = " + checkpointPages).constData())
           && m_db.queryInt(("PRAGMA journal_size_limit = " + limit).constData()) >= 0;
}

void ArchiveWriter::checkpointIfLong()
{
    // The same threshold as usualLog in boundLog(), checked after every commit.
    if (QFileInfo(ArchiveSchema::walFileName(m_fileName)).size() > m_walBytes / UsualLogDivisor)
        m_db.checkpoint();
}

bool ArchiveWriter::prepareStatements()
{
    // Each statement is prepared once; every use binds, steps and resets it, leaving it ready for
    // the next call.
    m_insertCycle = m_db.prepare(
        "INSERT INTO cycles(time_ms, seq, node, interval_s, full_scale, layout, key, data) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    m_insertEvent = m_db.prepare(
        "INSERT INTO events(time_ms, type, node, code, bytes, ok, module_counts, "
        "total_modules, interval_s, seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    m_findLayout = m_db.prepare("SELECT id FROM layouts WHERE modules = ?1");
    m_insertLayout = m_db.prepare("INSERT INTO layouts(modules, last_cycle) VALUES (?1, 0)");
    m_touchLayout = m_db.prepare("UPDATE layouts SET last_cycle = ?1 WHERE id = ?2");
    m_oldestCycle = m_db.prepare("SELECT id, time_ms FROM cycles ORDER BY id LIMIT 1");
    m_lastCycle = m_db.prepare("SELECT max(id) FROM cycles");
    m_nextKeyframe = m_db.prepare(
        "SELECT id, time_ms FROM cycles WHERE id > ?1 AND key = 1 ORDER BY id LIMIT 1");
    m_deleteCycles = m_db.prepare("DELETE FROM cycles WHERE id < ?1");
    // The subquery bounds one step to EventsPrunedPerStep events, oldest first.
    m_deleteOldEvents = m_db.prepare(
        "DELETE FROM events WHERE id IN "
        "(SELECT id FROM events WHERE time_ms < ?1 ORDER BY time_ms LIMIT ?2)");
    // Drops layouts whose newest keyframe lies before the first cycle kept, except the layout this
    // writer is using, whatever its last_cycle.
    m_deleteOldLayouts = m_db.prepare("DELETE FROM layouts WHERE last_cycle < ?1 AND id <> ?2");
    // Any statement that fails to prepare makes open() fail.
    return m_insertCycle.isValid() && m_insertEvent.isValid() && m_findLayout.isValid()
           && m_insertLayout.isValid() && m_touchLayout.isValid() && m_oldestCycle.isValid()
           && m_lastCycle.isValid() && m_nextKeyframe.isValid() && m_deleteCycles.isValid()
           && m_deleteOldEvents.isValid() && m_deleteOldLayouts.isValid();
}

QString ArchiveWriter::startLine()
{
    // Failed queries read as 0 here, so the start line is always produced.
    const qint64 cycles = m_db.queryInt("SELECT count(*) FROM cycles", 0);
    m_bytes = ArchiveSchema::bytesOnDisk(m_fileName);
    if (cycles == 0 && m_db.queryInt("SELECT count(*) FROM events", 0) == 0)
        return QStringLiteral("Archive: %1, new").arg(m_fileName);
    const qint64 firstMs = m_db.queryInt("SELECT min(time_ms) FROM cycles", 0);
    return QStringLiteral("Archive: %1, %2 cycles since %3, %4 MB")
        .arg(m_fileName)
        .arg(cycles)
        .arg(cycles > 0 ? utcText(firstMs) : QStringLiteral("-"))
        .arg(double(m_bytes) / BytesPerMegabyte, 0, 'f', 1);
}

// Later calls join the open transaction. IMMEDIATE takes the write lock now, so a busy file fails
// here, before any row is added, and the age is measured from the first row.
bool ArchiveWriter::begin()
{
    if (m_inTransaction)
        return true;
    if (!m_db.exec("BEGIN IMMEDIATE"))
        return false;
    m_inTransaction = true;
    m_cyclesInTransaction = 0;
    m_bytesInTransaction = 0;
    m_transactionAge.start();
    return true;
}

void ArchiveWriter::commit()
{
    // Stopping the timer first keeps a pending timeout from cutting the next transaction short
    // after an early commit.
    m_commitTimer->stop();
    if (!m_inTransaction)
        return;
    // A failed COMMIT loses every cycle of the transaction through fail().
    if (!m_db.exec("COMMIT")) {
        fail();
        return;
    }
    m_inTransaction = false;
    m_cyclesWritten += m_cyclesInTransaction;
    m_cyclesInTransaction = 0;
    // Cycles count as written only once committed; the size is measured after the checkpoint may
    // have cut the log.
    checkpointIfLong();
    m_bytes = ArchiveSchema::bytesOnDisk(m_fileName);
    if (m_failing) {
        m_failing = false;
        emit diagnostic(QStringLiteral("Archive %1: writing again, %2 cycles lost meanwhile")
                            .arg(m_fileName)
                            .arg(m_lostSinceFailure));
        m_lostSinceFailure = 0;
    }
    publishFigures();
}

void ArchiveWriter::commitLater()
{
    if (!m_commitTimer->isActive())
        m_commitTimer->start(int(qMax<qint64>(0, CommitIntervalMs - m_transactionAge.elapsed())));
}

void ArchiveWriter::fail()
{
    // The error is read before ROLLBACK can replace it.
    const QString reason = m_db.error();
    if (m_inTransaction) {
        // SQLite may have rolled back already (a full disk can do that); then this only fails.
        m_db.exec("ROLLBACK");
        m_inTransaction = false;
    }
    m_commitTimer->stop();
    // The cycle whose own write failed is not in m_cyclesInTransaction; takeCycle() counts it
    // before calling fail().
    m_cyclesDropped += m_cyclesInTransaction;
    m_lostSinceFailure += m_cyclesInTransaction;
    m_cyclesInTransaction = 0;
    // What was rolled back is unknown to the next row: it starts afresh.
    m_codec.restart();
    // With no current layout the next cycle looks its layout up again and, since its id differs
    // from -1, is written as a keyframe.
    m_currentLayout = -1;
    m_currentLayoutBytes.clear();
    ++m_failures;
    if (!m_failing) {
        m_failing = true;
        emit diagnostic(QStringLiteral("###Archive %1: %2").arg(m_fileName, reason));
    }
    publishFigures();
}

qint64 ArchiveWriter::layoutId(const QVector<ModuleReading> &modules, bool *ok)
{
    *ok = true;
    const QByteArray bytes = CycleCodec::encodeLayout(modules);
    if (m_currentLayout >= 0 && bytes == m_currentLayoutBytes)
        return m_currentLayout;
    m_findLayout.bind(1, bytes);
    qint64 id = -1;
    if (m_findLayout.step() == SQLITE_ROW)
        id = m_findLayout.int64(0);
    m_findLayout.reset();
    // A new layout starts with last_cycle 0 and gets its real value from the first keyframe that
    // uses it.
    if (id < 0) {
        m_insertLayout.bind(1, bytes);
        const int rc = m_insertLayout.step();
        m_insertLayout.reset();
        if (rc != SQLITE_DONE) {
            *ok = false;
            return -1;
        }
        id = m_db.lastInsertId();
    }
    m_currentLayout = id;
    m_currentLayoutBytes = bytes;
    return id;
}

void ArchiveWriter::takeCycle(const CompletedCycle &cycle)
{
    if (!m_db.isOpen())
        return;
    if (!begin()) {
        ++m_cyclesDropped;
        ++m_lostSinceFailure;
        fail();
        return;
    }
    // Another program writing the same file puts rows between ours: a change against our
    // own last cycle would then be read against theirs.
    const qint64 lastId = m_lastCycle.step() == SQLITE_ROW && !m_lastCycle.isNull(0)
                              ? m_lastCycle.int64(0)
                              : -1;
    m_lastCycle.reset();
    if (lastId != m_lastCycleId)
        m_codec.restart();
    // Read before layoutId() updates it: a change of layout id forces a keyframe, since
    // differences against modules in another arrangement would be meaningless.
    const qint64 previousLayout = m_currentLayout;
    bool ok = false;
    const qint64 layout = layoutId(cycle.modules, &ok);
    bool keyframe = false;
    // When the layout cannot be stored, nothing is encoded and the cycle is dropped below.
    const QByteArray data = ok ? m_codec.encode(cycle.modules, layout != previousLayout, &keyframe)
                               : QByteArray();
    if (ok) {
        m_insertCycle.bind(1, cycle.timeMs);
        m_insertCycle.bind(2, qint64(cycle.sequence));
        m_insertCycle.bind(3, qint64(cycle.nodeId));
        m_insertCycle.bind(4, qint64(cycle.intervalSeconds));
        m_insertCycle.bind(5, qint64(cycle.fullScaleGauss));
        m_insertCycle.bind(6, layout);
        m_insertCycle.bind(7, qint64(keyframe ? 1 : 0));
        m_insertCycle.bind(8, data);
        ok = m_insertCycle.step() == SQLITE_DONE;
        m_bytesInTransaction += data.size();
        m_insertCycle.reset();
    }
    if (ok)
        m_lastCycleId = m_db.lastInsertId();
    // Only keyframes advance the layout's last_cycle, the value pruning compares with the first
    // cycle kept.
    if (ok && keyframe) {
        m_touchLayout.bind(1, m_lastCycleId);
        m_touchLayout.bind(2, layout);
        ok = m_touchLayout.step() == SQLITE_DONE;
        m_touchLayout.reset();
    }
    if (!ok) {
        ++m_cyclesDropped;
        ++m_lostSinceFailure;
        fail();
        return;
    }
    // Counted before pruning, so a pruning failure rolls this cycle back and fail() counts it as
    // dropped.
    ++m_cyclesInTransaction;
    if (!pruneStep(cycle.timeMs)) {
        fail();
        return;
    }
    // A long transaction (many cycles a second) would fill the log on its own.
    if (m_transactionAge.elapsed() >= CommitIntervalMs || m_bytesInTransaction > m_walBytes / UsualLogDivisor / 2)
        commit();
    else
        commitLater();
}

void ArchiveWriter::takeEvent(const MonitorEvent &event)
{
    if (!m_db.isOpen())
        return;
    if (!begin()) {
        fail();
        return;
    }
    m_insertEvent.bind(1, event.timeMs);
    m_insertEvent.bind(2, QString::fromLatin1(MonitorEvent::typeName(event.type)));
    m_insertEvent.bind(3, qint64(event.nodeId));
    // An alarm keeps its transition as JSON where an emergency keeps its frame.
    const bool alarm = event.type == MonitorEvent::Type::Alarm;
    m_insertEvent.bind(4, qint64(event.code));
    m_insertEvent.bind(5, alarm ? event.alarm.toJson() : event.bytes);
    m_insertEvent.bind(6, qint64(event.ok ? 1 : 0));
    m_insertEvent.bind(7, moduleCountsText(event));
    m_insertEvent.bind(8, qint64(event.totalModules));
    m_insertEvent.bind(9, qint64(event.intervalSeconds));
    m_insertEvent.bind(10, event.seconds);
    const bool ok = m_insertEvent.step() == SQLITE_DONE;
    m_insertEvent.reset();
    if (!ok) {
        fail();
        return;
    }
    // Events commit early only by age; their bytes are not counted.
    if (m_transactionAge.elapsed() >= CommitIntervalMs)
        commit();
    else
        commitLater();
}

bool ArchiveWriter::pruneStep(qint64 nowMs)
{
    // nowMs is the cycle's own time; 30 days puts the cutoff 2592000000 ms before it.
    const qint64 retentionCutoff = nowMs - qint64(m_settings.retentionDays) * MsPerDay;
    qint64 eventCutoff = retentionCutoff;
    if (m_oldestCycle.step() == SQLITE_ROW) {
        const qint64 oldestId = m_oldestCycle.int64(0);
        const qint64 oldestMs = m_oldestCycle.int64(1);
        m_oldestCycle.reset();
        // Pages on the free list do not count, so the pages freed by earlier deletions relieve the
        // size bound although the file keeps its length.
        const qint64 usedBytes = (m_db.queryInt("PRAGMA page_count", 0)
                                  - m_db.queryInt("PRAGMA freelist_count", 0))
                                 * m_pageSize;
        const bool overSize = usedBytes > m_databaseBytes;
        if (overSize || oldestMs < retentionCutoff) {
            // The oldest cycle's group ends at the next keyframe: with the oldest at id 100 and
            // the next keyframe at 160, ids below 160 go and 160 becomes the oldest. Without a
            // later keyframe nothing is deleted.
            m_nextKeyframe.bind(1, oldestId);
            const bool found = m_nextKeyframe.step() == SQLITE_ROW;
            const qint64 nextId = found ? m_nextKeyframe.int64(0) : -1;
            const qint64 nextMs = found ? m_nextKeyframe.int64(1) : 0;
            m_nextKeyframe.reset();
            // The group being written stays, whatever its age or size; for its age, a group
            // goes only once all of it is past the retention.
            if (found && (overSize || nextMs <= retentionCutoff)) {
                m_deleteCycles.bind(1, nextId);
                bool ok = m_deleteCycles.step() == SQLITE_DONE;
                m_deleteCycles.reset();
                // Layouts whose newest keyframe came before the new first cycle go with the
                // deleted cycles.
                m_deleteOldLayouts.bind(1, nextId);
                m_deleteOldLayouts.bind(2, m_currentLayout);
                ok = ok && m_deleteOldLayouts.step() == SQLITE_DONE;
                m_deleteOldLayouts.reset();
                if (!ok)
                    return false;
            }
        }
        // Events older than every cycle kept go with them.
        if (overSize)
            eventCutoff = qMax(eventCutoff, oldestMs);
    } else {
        // Reset when no row came back too, so the statement can be stepped again.
        m_oldestCycle.reset();
    }
    // Without any cycle, events go by retention alone, at most EventsPrunedPerStep per call.
    m_deleteOldEvents.bind(1, eventCutoff);
    m_deleteOldEvents.bind(2, qint64(EventsPrunedPerStep));
    const bool ok = m_deleteOldEvents.step() == SQLITE_DONE;
    m_deleteOldEvents.reset();
    return ok;
}

void ArchiveWriter::finish()
{
    // A null timer means start() never ran, and there is nothing to commit.
    if (m_db.isOpen() && m_commitTimer)
        commit();
    // Statements are released before close: SQLite will not close a connection that still holds
    // unfinalized statements.
    m_insertCycle = {};
    m_insertEvent = {};
    m_findLayout = {};
    m_insertLayout = {};
    m_touchLayout = {};
    m_oldestCycle = {};
    m_lastCycle = {};
    m_nextKeyframe = {};
    m_deleteCycles = {};
    m_deleteOldEvents = {};
    m_deleteOldLayouts = {};
    m_db.close();
    m_lock.release();
}

void ArchiveWriter::setPageLimit(qint64 pages)
{
    const QByteArray sql = "PRAGMA max_page_count = "
                           + QByteArray::number(pages > 0 ? pages : NoPageLimit);
    m_db.queryInt(sql.constData());
}

void ArchiveWriter::publishFigures()
{
    // Without a metrics registry nothing is published; the counters still keep counting.
    OutputMetrics *figures = metrics();
    if (!figures)
        return;
    figures->set(CyclesFigure, OutputMetrics::Kind::Counter,
                 QStringLiteral("Cycles written to the archive."), double(m_cyclesWritten));
    figures->set(FailuresFigure, OutputMetrics::Kind::Counter,
                 QStringLiteral("Failed writes to the archive (a full disk ...)."),
                 double(m_failures));
    figures->set(DroppedFigure, OutputMetrics::Kind::Counter,
                 QStringLiteral("Cycles lost because the archive could not be written."),
                 double(m_cyclesDropped));
    figures->set(BytesFigure, OutputMetrics::Kind::Gauge,
                 QStringLiteral("Size of the archive (database and write-ahead log) in bytes."),
                 double(m_bytes));
}
