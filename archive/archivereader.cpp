/*
 * Reads cycles, single-module samples and events back from an archive opened read-only. A cycle
 * row that is not a keyframe decodes only against the state earlier rows left. So findRange widens
 * a time window back to the keyframe before it, and forEachRow walks the ids in order. The cycle
 * and sample walks then decode every row but pass on only those inside the window. Module tables
 * are decoded once per layout id and cached in m_layouts. An impossible table sets m_damage, which
 * ends any walk and becomes the error. open() must succeed before the other calls.
 */
#include "archivereader.h"

#include "archiveschema.h"
#include "cyclecodec.h"
#include "sqlitedatabase.h"

#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

namespace {
// The columns of CycleColumns, in order.
enum CycleColumn { Id, TimeMs, Sequence, Node, Interval, FullScale, LayoutId, Keyframe, Data };
// ?1 and ?2 are the cycle ids from findRange. Id order matters because each non-keyframe row is
// decoded against what the row before it left.
const char *const CycleRows =
    "SELECT id, time_ms, seq, node, interval_s, full_scale, layout, key, data FROM cycles "
    "WHERE id BETWEEN ?1 AND ?2 ORDER BY id";

// Compares the stored name with each type from Emergency through Alarm in turn. A name that
// matches none returns false, and forEachEvent skips that row.
bool typeFromName(const QString &name, MonitorEvent::Type *type)
{
    for (int n = int(MonitorEvent::Type::Emergency);
         n <= int(MonitorEvent::Type::Alarm); ++n) {
        if (name == QLatin1String(MonitorEvent::typeName(MonitorEvent::Type(n)))) {
            *type = MonitorEvent::Type(n);
            return true;
        }
    }
    return false;
}
} // namespace

ArchiveReader::ArchiveReader() : m_db(std::make_unique<SqliteDatabase>()) { }

ArchiveReader::~ArchiveReader() = default;

// Everything from a previous file is cleared first, so neither cached tables nor an old damage
// message carry over.
bool ArchiveReader::open(const QString &fileName)
{
    m_db->close();
    m_layouts.clear();
    m_error.clear();
    m_damage.clear();
    m_fileName = fileName;
    if (!QFileInfo(fileName).isFile())
        return fail(QStringLiteral("no such file"));
    if (!m_db->open(fileName, true))
        return failWithDatabase();
    // Counting the schema table is the first real read of the file. A negative result means SQLite
    // could not read it as a database at all.
    const qint64 tables = m_db->queryInt("SELECT count(*) FROM sqlite_schema");
    if (tables < 0) {
        fail(QStringLiteral("not an archive (%1)").arg(m_db->error()));
        m_db->close();
        return false;
    }
    if (!ArchiveSchema::isArchive(*m_db)) {
        m_db->close();
        return fail(QStringLiteral("not an archive of this program"));
    }
    // Pages are read in place rather than copied in: long ranges read faster.
    m_db->queryInt("PRAGMA mmap_size = 1073741824");
    return true;
}

QString ArchiveReader::error() const
{
    return m_error;
}

bool ArchiveReader::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ArchiveReader::failWithDatabase()
{
    return fail(m_db->error());
}

bool ArchiveReader::info(Info *info)
{
    if (!m_db->isOpen())
        return fail(QStringLiteral("not open"));
    *info = Info();
    // One read transaction, so that the figures agree with each other.
    if (!m_db->exec("BEGIN"))
        return failWithDatabase();
    info->firstMs = m_db->queryInt("SELECT min(time_ms) FROM cycles");
    info->lastMs = m_db->queryInt("SELECT max(time_ms) FROM cycles");
    info->cycles = m_db->queryInt("SELECT count(*) FROM cycles");
    info->events = m_db->queryInt("SELECT count(*) FROM events");
    SqliteStatement layouts = m_db->prepare("SELECT id FROM layouts");
    QSet<int> addresses;
    // rc starts as an error, so a statement that never prepared, and so never stepped, is reported
    // below as a database failure.
    int rc = SQLITE_ERROR;
    while (layouts.isValid() && (rc = layouts.step()) == SQLITE_ROW) {
        const QVector<ModuleReading> *modules = layout(layouts.int64(0));
        // A damaged table ends the loop at once, and its message is preferred over any database
        // error.
        if (!m_damage.isEmpty())
            break;
        if (modules) {
            for (const ModuleReading &module : *modules)
                addresses.insert(module.address);
        }
    }
    // The statement is released before COMMIT, so no statement is still open when the read
    // transaction ends.
    layouts = {};
    m_db->exec("COMMIT");
    if (!m_damage.isEmpty())
        return fail(m_damage);
    // A negative count is a failed query. An rc other than SQLITE_DONE is a step that failed
    // before the layouts ran out.
    if (info->cycles < 0 || info->events < 0 || rc != SQLITE_DONE)
        return failWithDatabase();
    info->addresses = addresses.values();
    std::sort(info->addresses.begin(), info->addresses.end());
    info->fileBytes = ArchiveSchema::bytesOnDisk(m_fileName);
    return true;
}

// The returned pointer points into m_layouts, so it should be used before the next call adds to
// the hash.
const QVector<ModuleReading> *ArchiveReader::layout(qint64 id)
{
    const auto known = m_layouts.constFind(id);
    if (known != m_layouts.constEnd())
        return &known.value();
    // The length first: a crafted blob of any size is refused without being read.
    SqliteStatement query = m_db->prepare(
        "SELECT length(modules), CASE WHEN length(modules) <= ?2 THEN modules END "
        "FROM layouts WHERE id = ?1");
    if (!query.isValid())
        return nullptr;
    // ?2 is the size limit. An oversized blob comes back as NULL in the second column, while its
    // length still arrives in the first.
    query.bind(1, id);
    query.bind(2, qint64(CycleCodec::MaxLayoutBytes));
    // No row means the id names no table. That returns null without setting m_damage, so the walks
    // treat the row as one they cannot decode yet and carry on.
    if (query.step() != SQLITE_ROW)
        return nullptr;
    QString why;
    QVector<ModuleReading> modules;
    // Too long for the table sizes the codec allows. The message gives the length and MaxModules.
    if (query.int64(0) > CycleCodec::MaxLayoutBytes) {
        why = QStringLiteral("takes %1 bytes, more than %2 modules can")
                  .arg(query.int64(0))
                  .arg(CycleCodec::MaxModules);
    } else {
        int size = 0;
        const unsigned char *data = query.blob(1, &size);
        if (CycleCodec::decodeLayout(data, size, &modules, &why))
            return &m_layouts.insert(id, modules).value();
    }
    // Both an oversized blob and one decodeLayout rejects end here. Setting m_damage is what makes
    // info() and the walks stop.
    m_damage = QStringLiteral("damaged or not written by this program: module table %1 %2")
                   .arg(id)
                   .arg(why);
    return nullptr;
}

// Three lookups: the earliest cycle at or after fromMs, the latest at or before toMs, and the last
// keyframe at or before that first id. Example: keyframes at ids 10 and 20 and a window covering
// ids 23 to 30 give the range 20 to 30. Rows 20 to 22 are then decoded only to build state.
bool ArchiveReader::findRange(qint64 fromMs, qint64 toMs, Range *range)
{
    *range = Range();
    // An inverted window leaves the empty default range (lastId -1 below firstId 0), which
    // forEachRow returns from at once.
    if (fromMs > toMs)
        return true;
    SqliteStatement first = m_db->prepare(
        "SELECT id FROM cycles WHERE time_ms >= ?1 ORDER BY time_ms, id LIMIT 1");
    SqliteStatement last = m_db->prepare(
        "SELECT id FROM cycles WHERE time_ms <= ?1 ORDER BY time_ms DESC, id DESC LIMIT 1");
    SqliteStatement keyframe = m_db->prepare(
        "SELECT id FROM cycles WHERE id <= ?1 AND key = 1 ORDER BY id DESC LIMIT 1");
    if (!first.isValid() || !last.isValid() || !keyframe.isValid())
        return failWithDatabase();
    first.bind(1, fromMs);
    last.bind(1, toMs);
    const int firstRc = first.step();
    const int lastRc = last.step();
    if ((firstRc != SQLITE_ROW && firstRc != SQLITE_DONE)
        || (lastRc != SQLITE_ROW && lastRc != SQLITE_DONE))
        return failWithDatabase();
    // A missing end, or a window that falls between two cycles so that last comes before first,
    // means nothing lies inside. That is an empty range, not a failure.
    if (firstRc != SQLITE_ROW || lastRc != SQLITE_ROW || last.int64(0) < first.int64(0))
        return true;
    range->firstId = first.int64(0);
    range->lastId = last.int64(0);
    keyframe.bind(1, range->firstId);
    // With no keyframe at or before it, the range starts at the first cycle itself. The walks then
    // skip rows until a keyframe comes.
    if (keyframe.step() == SQLITE_ROW)
        range->firstId = keyframe.int64(0);
    return true;
}

// visit returning false stops the walk. It counts as a failure only when m_damage is set;
// otherwise, as when a sink wants no more, it counts as success.
bool ArchiveReader::forEachRow(const Range &range,
                               const std::function<bool(SqliteStatement &row)> &visit)
{
    if (range.lastId < range.firstId)
        return true;
    SqliteStatement rows = m_db->prepare(CycleRows);
    if (!rows.isValid())
        return failWithDatabase();
    rows.bind(1, range.firstId);
    rows.bind(2, range.lastId);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        if (!visit(rows))
            return m_damage.isEmpty() || fail(m_damage);
    }
    return rc == SQLITE_DONE || failWithDatabase();
}

bool ArchiveReader::forEachCycle(qint64 fromMs, qint64 toMs, const QList<int> &addresses,
                                 const std::function<bool(const CompletedCycle &)> &sink)
{
    if (!m_db->isOpen())
        return fail(QStringLiteral("not open"));
    Range range;
    if (!findRange(fromMs, toMs, &range))
        return false;
    // An empty list means every module. The tests below use wanted.isEmpty() for that case.
    const QSet<int> wanted(addresses.cbegin(), addresses.cend());
    QVector<ModuleReading> state;
    // The positions of the wanted modules in the layout.
    QVector<int> selected;
    qint64 stateLayout = -1;
    bool haveState = false;
    return forEachRow(range, [&](SqliteStatement &row) {
        const qint64 layoutId = row.int64(LayoutId);
        const bool keyframe = row.int64(Keyframe) != 0;
        // State is rebuilt when the layout changes or the last decode failed. If that row is not a
        // keyframe, modules is null with no damage, and the row is skipped.
        if (layoutId != stateLayout || !haveState) {
            // A cycle that changes against one not read cannot be decoded: wait for a keyframe.
            const QVector<ModuleReading> *modules = keyframe ? layout(layoutId) : nullptr;
            haveState = false;
            if (!modules)
                return m_damage.isEmpty();
            // The working state starts as a copy of the table, and each decode then updates it in
            // place.
            state = *modules;
            stateLayout = layoutId;
            selected.clear();
            // selected keeps the table's order, so modules come out in layout order, not in the
            // order of `addresses`. Wanted addresses the layout lacks add nothing.
            for (int n = 0; n < state.size(); ++n) {
                if (wanted.isEmpty() || wanted.contains(state[n].address))
                    selected << n;
            }
        }
        int size = 0;
        const unsigned char *data = row.blob(Data, &size);
        // A failed decode clears haveState. The test above then rebuilds only from a keyframe, so
        // rows are skipped until one comes.
        haveState = wanted.isEmpty()
                        ? CycleCodec::decode(data, size, keyframe, &state)
                        : CycleCodec::decodeSelected(data, size, keyframe, selected, &state);
        const qint64 timeMs = row.int64(TimeMs);
        // Rows before fromMs are the keyframe lead-in that findRange added. They are decoded for
        // their state but not passed on.
        if (!haveState || timeMs < fromMs || timeMs > toMs)
            return true;
        CompletedCycle cycle;
        cycle.timeMs = timeMs;
        cycle.sequence = quint64(row.int64(Sequence));
        cycle.nodeId = int(row.int64(Node));
        cycle.intervalSeconds = int(row.int64(Interval));
        cycle.fullScaleGauss = int(row.int64(FullScale));
        if (wanted.isEmpty()) {
            cycle.modules = state;
        } else {
            cycle.modules.reserve(selected.size());
            for (int n : std::as_const(selected))
                cycle.modules.append(state[n]);
        }
        // A false from the sink ends forEachRow as success, since m_damage is still empty.
        return sink(cycle);
    });
}

// Decodes only the one module: index is its place in the table and count is the table's length.
bool ArchiveReader::forEachSample(int address, qint64 fromMs, qint64 toMs,
                                  const std::function<bool(const Sample &)> &sink)
{
    if (!m_db->isOpen())
        return fail(QStringLiteral("not open"));
    Range range;
    if (!findRange(fromMs, toMs, &range))
        return false;
    ModuleReading reading;
    qint64 stateLayout = -1;
    int index = -1;
    int count = 0;
    bool haveState = false;
    return forEachRow(range, [&](SqliteStatement &row) {
        const qint64 layoutId = row.int64(LayoutId);
        const bool keyframe = row.int64(Keyframe) != 0;
        // Unlike forEachCycle, this rebuilds only when the layout id changes. Recovery after a
        // failed decode is left to the test below.
        if (layoutId != stateLayout) {
            const QVector<ModuleReading> *modules = keyframe ? layout(layoutId) : nullptr;
            haveState = false;
            if (!modules) {
                // Resetting stateLayout makes the next row, even of the same layout, look its
                // table up again.
                stateLayout = -1;
                return m_damage.isEmpty();
            }
            stateLayout = layoutId;
            count = int(modules->size());
            index = -1;
            // If the address appears twice in a table, the first position wins.
            for (int n = 0; n < count && index < 0; ++n) {
                if (modules->at(n).address == address)
                    index = n;
            }
        }
        // A layout without the address has all its rows skipped (index -1). After a failed decode,
        // rows are skipped until the next keyframe.
        if (index < 0 || (!haveState && !keyframe))
            return true;
        int size = 0;
        const unsigned char *data = row.blob(Data, &size);
        haveState = CycleCodec::decodeModule(data, size, keyframe, index, count, &reading);
        const qint64 timeMs = row.int64(TimeMs);
        if (!haveState || timeMs < fromMs || timeMs > toMs)
            return true;
        return sink(Sample{timeMs, quint64(row.int64(Sequence)), reading.status, reading.values,
                           int(row.int64(Interval))});
    });
}

// Events are not keyframe-coded, so a plain time query serves. Ties on time keep id order.
bool ArchiveReader::forEachEvent(qint64 fromMs, qint64 toMs,
                                 const std::function<bool(const MonitorEvent &)> &sink)
{
    if (!m_db->isOpen())
        return fail(QStringLiteral("not open"));
    SqliteStatement rows = m_db->prepare(
        "SELECT time_ms, type, node, code, bytes, ok, module_counts, total_modules, "
        "interval_s, seconds FROM events WHERE time_ms BETWEEN ?1 AND ?2 "
        "ORDER BY time_ms, id");
    if (!rows.isValid())
        return failWithDatabase();
    rows.bind(1, fromMs);
    rows.bind(2, toMs);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        MonitorEvent event;
        // A row with an unknown type name is skipped, not treated as an error.
        if (!typeFromName(rows.text(1), &event.type))
            continue;
        event.timeMs = rows.int64(0);
        event.nodeId = int(rows.int64(2));
        event.code = int(rows.int64(3));
        int size = 0;
        const unsigned char *bytes = rows.blob(4, &size);
        event.bytes = QByteArray(reinterpret_cast<const char *>(bytes), size);
        event.ok = rows.int64(5) != 0;
        // module_counts is a comma-separated list, and only its first MaxStrings fields are used.
        // A field that is not a number gives 0; slots past the list's end keep MonitorEvent's
        // default.
        const QStringList counts = rows.text(6).split(QLatin1Char(','));
        for (int n = 0; n < MaxStrings && n < counts.size(); ++n)
            event.moduleCounts[size_t(n)] = counts[n].toInt();
        event.totalModules = int(rows.int64(7));
        event.intervalSeconds = int(rows.int64(8));
        event.seconds = rows.int64(9);
        // A false from the sink stops the query early and still returns success.
        if (!sink(event))
            return true;
    }
    return rc == SQLITE_DONE || failWithDatabase();
}
