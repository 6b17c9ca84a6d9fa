/*
 * Serves one module's chart data. query builds a Thinner for the clamped column count and feeds it
 * Rows, either from ArchiveReader or from the in-memory deque. takeCycle fills that deque only
 * when no archive file is set, trimming it by count and age. Thinner buckets rows into equal time
 * columns and keeps, per column, the rows with the lowest and highest |B| in time order. It puts
 * an all-null point across long pauses, and result() flushes the open column and returns parallel
 * arrays t, x, y, z and temp.
 */
#include "webhistory.h"

#include "archivereader.h"

#include <QJsonArray>

#include <cmath>
#include <functional>
#include <optional>

namespace {
constexpr qint64 MsPerSecond = 1000;

// Uses the stored x, y and z whatever the received bits say. It only ranks rows within a column.
double magnitude(const WebHistory::Row &row)
{
    const double x = row.values[0], y = row.values[1], z = row.values[2];
    return std::sqrt(x * x + y * y + z * z);
}

// Collects rows into the columns of the chart and writes out what stays.
class Thinner
{
public:
    Thinner(qint64 fromMs, qint64 toMs, int columns)
        : m_fromMs(fromMs), m_columnMs(qMax<double>(1.0, double(toMs - fromMs) / columns))
    {
    }

    void add(const WebHistory::Row &row)
    {
        // Needs a previous row and a positive interval. With a 1000 ms interval the limit is 2500
        // ms, so rows 3000 ms apart get a null point at previous + 1000, while rows 2000 apart do
        // not. The flush comes first so the gap follows the held column's points.
        if (m_last && row.intervalMs > 0
            && row.timeMs - m_last->timeMs > WebHistory::GapIntervals * row.intervalMs) {
            flush();
            appendGap(m_last->timeMs + row.intervalMs);
        }
        // The column counts from fromMs and truncates, so rows 0 to 2.49 ms after it share column
        // 0 at 2.5 ms per column.
        const qint64 column = qint64((row.timeMs - m_fromMs) / m_columnMs);
        // A new column writes out the previous one's extremes before this row starts the next.
        if (m_low && column != m_column)
            flush();
        m_column = column;
        // Strict comparisons: among rows of equal |B| the earlier one is kept.
        if (!m_low || magnitude(row) < magnitude(*m_low))
            m_low = row;
        if (!m_high || magnitude(row) > magnitude(*m_high))
            m_high = row;
        // m_last survives a flush, so the gap check spans column boundaries.
        m_last = row;
    }

    QJsonObject result()
    {
        flush();
        QJsonObject object{{QStringLiteral("t"), m_t}};
        const char *const names[ChannelsPerModule] = {"x", "y", "z", "temp"};
        for (int channel = 0; channel < ChannelsPerModule; ++channel)
            object.insert(QLatin1String(names[channel]), m_values[std::size_t(channel)]);
        return object;
    }

private:
    void flush()
    {
        if (!m_low)
            return;
        // m_low and m_high are always set together. They are written in time order, and a column
        // with one row, or two of equal time, yields a single point.
        const bool lowFirst = m_low->timeMs <= m_high->timeMs;
        append(lowFirst ? *m_low : *m_high);
        if (m_low->timeMs != m_high->timeMs)
            append(lowFirst ? *m_high : *m_low);
        m_low.reset();
        m_high.reset();
    }

    void append(const WebHistory::Row &row)
    {
        m_t.append(double(row.timeMs) / MsPerSecond);
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            // Bit 3 marks the temperature; a channel whose bit is clear becomes null.
            const bool has = row.received & (1U << channel);
            m_values[std::size_t(channel)].append(has ? QJsonValue(row.values[std::size_t(channel)])
                                                      : QJsonValue());
        }
    }

    void appendGap(qint64 timeMs)
    {
        m_t.append(double(timeMs) / MsPerSecond);
        for (QJsonArray &values : m_values)
            values.append(QJsonValue());
    }

    qint64 m_fromMs;
    double m_columnMs;
    qint64 m_column = 0;
    std::optional<WebHistory::Row> m_low, m_high, m_last;
    QJsonArray m_t;
    std::array<QJsonArray, ChannelsPerModule> m_values;
};
} // namespace

// An empty file name selects the in-memory history.
WebHistory::WebHistory(const QString &archiveFile) : m_archiveFile(archiveFile) { }

void WebHistory::takeCycle(const CompletedCycle &cycle)
{
    // With an archive the memory stays empty, since query never reads it then.
    if (!m_archiveFile.isEmpty())
        return;
    m_cycles.push_back(cycle);
    // Drops the oldest cycles while there are more than 3600 or the oldest is over an hour older
    // than the newest. At one cycle a second both limits meet.
    while (!m_cycles.empty()
           && (int(m_cycles.size()) > MemoryMaxCycles
               || cycle.timeMs - m_cycles.front().timeMs > MemoryKeepMs))
        m_cycles.pop_front();
}

bool WebHistory::query(int address, qint64 fromMs, qint64 toMs, int columns, QJsonObject *result,
                       QString *error) const
{
    // Columns are clamped to 1 through 4000, so zero or a negative request gives one column.
    Thinner thinner(fromMs, toMs, qBound(1, columns, MaxColumns));
    const auto sink = [&thinner](const Row &row) { thinner.add(row); };
    if (!m_archiveFile.isEmpty()) {
        // On failure *result is left untouched and *error carries the reader's message.
        if (!readArchive(address, fromMs, toMs, sink, error))
            return false;
    } else {
        readMemory(address, fromMs, toMs, sink);
    }
    *result = thinner.result();
    // from and to are echoed in ms as doubles, beside t, which is in seconds.
    result->insert(QStringLiteral("address"), address);
    result->insert(QStringLiteral("from"), double(fromMs));
    result->insert(QStringLiteral("to"), double(toMs));
    result->insert(QStringLiteral("source"),
                   m_archiveFile.isEmpty() ? QStringLiteral("memory") : QStringLiteral("archive"));
    return true;
}

bool WebHistory::readArchive(int address, qint64 fromMs, qint64 toMs,
                             const std::function<void(const Row &)> &sink, QString *error) const
{
    // The archive is opened anew for each query.
    ArchiveReader reader;
    if (!reader.open(m_archiveFile)) {
        *error = reader.error();
        return false;
    }
    const bool ok = reader.forEachSample(address, fromMs, toMs,
                                         [&sink](const ArchiveReader::Sample &sample) {
                                             Row row;
                                             row.timeMs = sample.timeMs;
                                             row.values = sample.values;
                                             // The archive keeps no arrival bits.
                                             row.received = (1U << ChannelsPerModule) - 1;
                                             // The archive's interval is in seconds and the Row's
                                             // in ms, e.g. 2 s gives 2000.
                                             row.intervalMs = sample.intervalSeconds * MsPerSecond;
                                             sink(row);
                                             // Returning true asks the reader for the next sample.
                                             return true;
                                         });
    if (!ok)
        *error = reader.error();
    return ok;
}

void WebHistory::readMemory(int address, qint64 fromMs, qint64 toMs,
                            const std::function<void(const Row &)> &sink) const
{
    for (const CompletedCycle &cycle : m_cycles) {
        // Both bounds are inclusive.
        if (cycle.timeMs < fromMs || cycle.timeMs > toMs)
            continue;
        for (const ModuleReading &module : cycle.modules) {
            if (module.address != address)
                continue;
            sink({cycle.timeMs, module.values, module.received,
                  qint64(cycle.intervalSeconds) * MsPerSecond});
            // Only the first module with this address in a cycle is used.
            break;
        }
    }
}
