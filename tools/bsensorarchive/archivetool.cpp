/*
 * Carries out one command on an opened archive and writes its result as text, CSV, JSON Lines or
 * an SQLite table. run() opens the reader, sends control to info, exportReadings, events or stats,
 * and reports any failure on the error stream. Readings and events come in one at a time through
 * the reader's forEachCycle and forEachEvent callbacks, and each output line goes through write().
 * write() collects bytes in m_buffer and passes them to the output in pieces. A failure that is
 * not the reader's own is kept in m_failure, which run() prefers over the reader's error text.
 */
#include "archivetool.h"

#include "emergencyclass.h"

#include "measurement.h"
#include "readingtable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {
// Output goes out in pieces of this size.
constexpr int FlushBytes = 64 * 1024;
// The largest raw reading: full scale.
constexpr double BytesPerMegabyte = 1024.0 * 1024.0;
// Decimals of every stats cell that is not in Gauss, raw counts and temperature alike: a raw
// minimum of 17 prints as 17.0.
constexpr int MeanDecimals = 1;
// One count is about 0.005 G at 4.5 T and 0.0017 G at 1.4 T: four decimals keep every count
// apart, so the raw reading can be had back.
constexpr int GaussDecimals = 4;
// Ten to the power GaussDecimals, so round(v * GaussScale) / GaussScale keeps four decimals:
// 12.345678 becomes 123456.78, then 123457, then 12.3457.
constexpr double GaussScale = 1e4;
// Thousandths of a degree, as the module counts them.
constexpr double TemperatureScale = 1e3;
const char *const ErrorPrefix = "bsensor-archive: ";
const char *const EventsHeader =
    "time,type,node,code,bytes,ok,module_counts,total_modules,interval,seconds\n";
// The event's fields in the order of the CSV's columns after time, type and node.
const char *const EventFields[] = {"code",         "bytes",    "ok",     "moduleCounts",
                                   "totalModules", "interval", "seconds"};
// Each of a module's five tallies fills three columns (min, max, mean), in the order of
// ModuleTally::tallies.
const char *const StatsHeader =
    "address,string,slot,count,x_min,x_max,x_mean,y_min,y_max,y_mean,z_min,z_max,z_mean,"
    "b_min,b_max,b_mean,temperature_min,temperature_max,temperature_mean\n";
// Raw column names for CSV; raw JSON takes JsonChannels instead, and physical units take
// PhysicalChannels in every format.
const char *const Channels[] = {"x", "y", "z", "temperature"};
// As the MQTT publisher names them.
const char *const JsonChannels[] = {"x", "y", "z", "t"};
const char *const PhysicalChannels[] = {"x_G", "y_G", "z_G", "temperature_C"};

// Always UTC with milliseconds, whatever the local time zone.
QByteArray utcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

// One compact object and a newline, which is one record of JSON Lines.
QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Count, least, greatest and sum of one quantity.
struct Tally
{
    qint64 count = 0;
    // Extreme start values, so that the first add() replaces both least and greatest.
    double least = std::numeric_limits<double>::max();
    double greatest = std::numeric_limits<double>::lowest();
    double sum = 0;

    void add(double value)
    {
        ++count;
        least = std::min(least, value);
        greatest = std::max(greatest, value);
        sum += value;
    }
    QByteArray text(int decimals) const
    {
        // Two commas are three empty cells, so a row keeps the header's column count.
        if (count == 0)
            return ",,";
        return QByteArray::number(least, 'f', decimals) + ','
               + QByteArray::number(greatest, 'f', decimals) + ','
               + QByteArray::number(sum / double(count), 'f', decimals);
    }
};

// Totals for one module address across every cycle read; string and slot are taken from the last
// reading seen.
struct ModuleTally
{
    int string = 0;
    int slot = 0;
    qint64 count = 0;
    // x, y, z, |B|, temperature
    std::array<Tally, ChannelsPerModule + 1> tallies;
};
// Tallies 0 to 2 are x, y and z; these two follow them.
constexpr int MagnitudeTally = 3;
constexpr int TemperatureTally = 4;
} // namespace

// m_options is kept as a reference, so the options object must outlive the tool.
ArchiveTool::ArchiveTool(const ArchiveToolOptions &options, std::FILE *out, std::FILE *err)
    : m_options(options), m_out(out), m_err(err)
{
    // Room for a full piece plus one more write of up to that size before the buffer has to grow.
    m_buffer.reserve(FlushBytes * 2);
}

int ArchiveTool::run()
{
    if (!m_reader.open(m_options.fileName)) {
        std::fprintf(m_err, "%s%s: %s\n", ErrorPrefix, qPrintable(m_options.fileName),
                     qPrintable(m_reader.error()));
        return ExitUnreadable;
    }
    bool ok = false;
    switch (m_options.command) {
    case ArchiveToolOptions::Command::Info:
        ok = info();
        break;
    case ArchiveToolOptions::Command::Export:
        ok = exportReadings();
        break;
    case ArchiveToolOptions::Command::Events:
        ok = events();
        break;
    case ArchiveToolOptions::Command::Stats:
        ok = stats();
        break;
    }
    // Output written before a failure still goes out, ahead of the error message.
    flush();
    // A command that returns false without setting m_failure has stopped in the reader, so the
    // reader's error text is reported.
    if (!ok || !m_failure.isEmpty()) {
        std::fprintf(m_err, "%s%s: %s\n", ErrorPrefix, qPrintable(m_options.fileName),
                     qPrintable(m_failure.isEmpty() ? m_reader.error() : m_failure));
        return ExitUnreadable;
    }
    return ExitSuccess;
}

void ArchiveTool::write(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    if (m_buffer.size() >= FlushBytes)
        flush();
}

void ArchiveTool::flush()
{
    std::fwrite(m_buffer.constData(), 1, size_t(m_buffer.size()), m_out);
    std::fflush(m_out);
    m_buffer.clear();
}

// Linear scaling: a raw value of Measurement::MaxValue gives exactly fullScaleGauss, and half of
// it gives half.
double ArchiveTool::gauss(qint32 raw, int fullScaleGauss)
{
    return double(raw) * fullScaleGauss / Measurement::MaxValue;
}

// A --gauss value takes precedence. Otherwise, physical units use the scale the cycle recorded.
// Raw units without --gauss give 0, which means no conversion.
int ArchiveTool::fullScaleOf(const CompletedCycle &cycle) const
{
    if (m_options.fullScaleGauss != 0)
        return m_options.fullScaleGauss;
    return m_options.units == ArchiveToolOptions::Units::Physical ? cycle.fullScaleGauss : 0;
}

bool ArchiveTool::info()
{
    ArchiveReader::Info info;
    if (!m_reader.info(&info))
        return false;
    // Runs of consecutive addresses as first-last: a full table reads "1-128".
    QStringList addresses;
    // Merges ascending neighbours only: 1,2,3,7,9,10 gives "1-3,7,9-10".
    for (int i = 0; i < info.addresses.size();) {
        int j = i;
        while (j + 1 < info.addresses.size() && info.addresses[j + 1] == info.addresses[j] + 1)
            ++j;
        addresses << (j > i ? QStringLiteral("%1-%2").arg(info.addresses[i]).arg(info.addresses[j])
                            : QString::number(info.addresses[i]));
        i = j + 1;
    }
    const QByteArray none = "-";
    write("file: " + m_options.fileName.toUtf8() + '\n');
    // An archive without cycles has no time range, so "-" is printed.
    write("from: " + (info.cycles > 0 ? utcText(info.firstMs) : none) + '\n');
    write("to: " + (info.cycles > 0 ? utcText(info.lastMs) : none) + '\n');
    write("cycles: " + QByteArray::number(info.cycles) + '\n');
    write("modules: " + QByteArray::number(info.addresses.size()) + " ("
          + addresses.join(QLatin1Char(',')).toLatin1() + ")\n");
    write("events: " + QByteArray::number(info.events) + '\n');
    // 1572864 bytes prints as "1.5 MB".
    write("size: " + QByteArray::number(info.fileBytes) + " bytes ("
          + QByteArray::number(double(info.fileBytes) / BytesPerMegabyte, 'f', 1) + " MB)\n");
    return true;
}

QStringList ArchiveTool::readingColumns() const
{
    QStringList columns{QStringLiteral("time"),    QStringLiteral("seq"),    QStringLiteral("node"),
                        QStringLiteral("address"), QStringLiteral("string"), QStringLiteral("slot"),
                        QStringLiteral("status")};
    const bool physical = m_options.units == ArchiveToolOptions::Units::Physical;
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        const bool json = m_options.format == ArchiveToolOptions::Format::Json;
        columns << QLatin1String(physical ? PhysicalChannels[channel]
                                 : json   ? JsonChannels[channel]
                                          : Channels[channel]);
    }
    return columns;
}

// The module's values in the order of readingColumns(): the time as text, numbers as
// integers or, converted, as doubles. False when a conversion lacks its full scale.
bool ArchiveTool::readingValues(const CompletedCycle &cycle, const ModuleReading &module,
                                const QString &time, QVariantList *values)
{
    // This may be nonzero even in raw units when --gauss was given, and then x, y and z still come
    // out in Gauss.
    const int fullScale = fullScaleOf(cycle);
    if (m_options.units == ArchiveToolOptions::Units::Physical && fullScale == 0) {
        m_failure =
            QStringLiteral("the cycle of %1 names no full scale: give one with --gauss").arg(time);
        return false;
    }
    *values = {time,        qint64(cycle.sequence), cycle.nodeId, module.address, module.string,
               module.slot, module.status};
    for (int channel = 0; channel < ChannelsPerModule - 1; ++channel) {
        const qint32 raw = module.values[size_t(channel)];
        // Rounded as the CSV prints it, so that every format gives the same number.
        *values << (fullScale != 0
                        ? QVariant(std::round(gauss(raw, fullScale) * GaussScale) / GaussScale)
                        : QVariant(raw));
    }
    // Temperature is converted only in physical units, to thousandths of a degree, whatever the
    // Gauss setting.
    const qint32 temperature = module.values[ChannelsPerModule - 1];
    *values << (m_options.units == ArchiveToolOptions::Units::Physical
                    ? QVariant(std::round(temperature * Measurement::DegreesPerTemperatureUnit
                                          * TemperatureScale)
                               / TemperatureScale)
                    : QVariant(temperature));
    return true;
}

QByteArray ArchiveTool::csvText(const QVariant &value)
{
    // Integers and the time text print as they are. Doubles always print with four decimals, so a
    // physical temperature of 21.125 prints as 21.1250.
    if (value.typeId() != QMetaType::Double)
        return value.toString().toUtf8();
    return QByteArray::number(value.toDouble(), 'f', GaussDecimals);
}

bool ArchiveTool::exportReadings()
{
    const ArchiveToolOptions::Format format = m_options.format;
    const QStringList columns = readingColumns();
    ReadingTable table;
    // The table is created before any reading is read, so a bad output path fails before any work
    // is done.
    if (format == ArchiveToolOptions::Format::Sqlite
        && !table.create(m_options.outputFile, columns))
        return failWith(table.error());
    // The CSV leaves out slot and status, as it always has.
    const QList<int> csvColumns{0, 1, 2, 3, 4, 7, 8, 9, 10};
    if (format == ArchiveToolOptions::Format::Csv) {
        QByteArrayList names;
        for (int column : csvColumns)
            names << columns[column].toUtf8();
        write(names.join(',') + '\n');
    }
    // Returning false from the callback reports a failure to the reader, and m_failure says why.
    bool ok = m_reader.forEachCycle(
        m_options.fromMs, m_options.toMs, m_options.modules, [&](const CompletedCycle &cycle) {
            const QString time = QString::fromLatin1(utcText(cycle.timeMs));
            QVariantList values;
            for (const ModuleReading &module : cycle.modules) {
                // readingValues sets m_failure itself.
                if (!readingValues(cycle, module, time, &values))
                    return false;
                if (format == ArchiveToolOptions::Format::Sqlite) {
                    if (!table.add(values))
                        return failWith(table.error());
                } else if (format == ArchiveToolOptions::Format::Json) {
                    QJsonObject line;
                    for (int n = 0; n < columns.size(); ++n)
                        line.insert(columns[n], QJsonValue::fromVariant(values[n]));
                    write(jsonLine(line));
                } else {
                    QByteArrayList cells;
                    for (int column : csvColumns)
                        cells << csvText(values[column]);
                    write(cells.join(',') + '\n');
                }
            }
            return true;
        });
    // The SQLite table is finished only when every row went in. After a failure it is left as it
    // is.
    if (ok && m_failure.isEmpty() && format == ArchiveToolOptions::Format::Sqlite
        && !table.finish())
        return failWith(table.error());
    return ok && m_failure.isEmpty();
}

// Keeps the message for run() and returns false, so that a caller can write "return
// failWith(...)".
bool ArchiveTool::failWith(const QString &message)
{
    m_failure = message;
    return false;
}

// As the MQTT publisher names them: only the fields that apply to the event's type, the
// emergency code in four upper-case hex digits and the frame's bytes in hex.
QJsonObject ArchiveTool::eventObject(const MonitorEvent &event)
{
    // The object's time uses the same UTC text as the CSV.
    QJsonObject object = MonitorEvent::json(event, QString::fromLatin1(utcText(event.timeMs)));
    // Kept as the transition's own JSON, the form MQTT publishes.
    if (event.type == MonitorEvent::Type::Alarm)
        object.insert(QStringLiteral("alarm"), QJsonDocument::fromJson(event.bytes).object());
    return object;
}

// Converts EmergencyClass's text for the code to Latin-1 bytes.
QByteArray ArchiveTool::codeText(int code)
{
    return EmergencyClass::codeText(code).toLatin1();
}

// The CSV has a column for every field of every type; those that do not apply stay empty.
QByteArray ArchiveTool::eventLine(const MonitorEvent &event)
{
    // The cells come from the JSON object, so both formats share one set of field values and
    // names.
    const QJsonObject object = eventObject(event);
    QByteArrayList cells{utcText(event.timeMs), MonitorEvent::typeName(event.type),
                         QByteArray::number(event.nodeId)};
    for (const char *field : EventFields) {
        const QJsonValue value = object.value(QLatin1String(field));
        // An array becomes one cell joined by semicolons, so [3,0,2] becomes "3;0;2" and adds no
        // CSV columns.
        if (value.isArray()) {
            QByteArrayList counts;
            for (const QJsonValue &count : value.toArray())
                counts << QByteArray::number(count.toInt());
            cells << counts.join(';');
        } else if (value.isBool()) {
            cells << (value.toBool() ? "1" : "0");
        } else if (value.isDouble()) {
            // Numbers are printed as whole numbers.
            cells << QByteArray::number(value.toInteger());
        } else {
            // A field that the event's type lacks is undefined here, and its text is empty, which
            // leaves the cell blank.
            cells << value.toString().toUtf8();
        }
    }
    return cells.join(',') + '\n';
}

bool ArchiveTool::events()
{
    const bool json = m_options.format == ArchiveToolOptions::Format::Json;
    // JSON Lines has no header line.
    if (!json)
        write(EventsHeader);
    return m_reader.forEachEvent(m_options.fromMs, m_options.toMs, [&](const MonitorEvent &event) {
        write(json ? jsonLine(eventObject(event)) : eventLine(event));
        return true;
    });
}

bool ArchiveTool::stats()
{
    // A QMap keyed by address, so the rows come out in ascending address order. Memory grows with
    // the number of modules, not with the time range.
    QMap<int, ModuleTally> modules;
    const bool ok = m_reader.forEachCycle(
        m_options.fromMs, m_options.toMs, {}, [&](const CompletedCycle &cycle) {
            for (const ModuleReading &module : cycle.modules) {
                ModuleTally &tally = modules[module.address];
                tally.string = module.string;
                tally.slot = module.slot;
                ++tally.count;
                double squares = 0;
                for (int channel = 0; channel < ChannelsPerModule - 1; ++channel) {
                    const qint32 raw = module.values[size_t(channel)];
                    // Only --gauss converts here. stats ignores --units and the full scale
                    // recorded in each cycle.
                    const double value = m_options.fullScaleGauss != 0
                                             ? gauss(raw, m_options.fullScaleGauss)
                                             : double(raw);
                    tally.tallies[size_t(channel)].add(value);
                    squares += value * value;
                }
                // The field's magnitude in the same units as x, y and z: raw 3, 4 and 0 give 5.
                tally.tallies[MagnitudeTally].add(std::sqrt(squares));
                // Temperature always stays in raw counts here.
                tally.tallies[TemperatureTally].add(module.values[ChannelsPerModule - 1]);
            }
            return true;
        });
    if (!ok)
        return false;
    write(StatsHeader);
    for (auto it = modules.cbegin(); it != modules.cend(); ++it) {
        QByteArray line = QByteArray::number(it.key()) + ',' + QByteArray::number(it->string) + ','
                          + QByteArray::number(it->slot) + ',' + QByteArray::number(it->count);
        for (std::size_t n = 0; n < it->tallies.size(); ++n) {
            // Only the four tallies of x, y, z and |B| switch to four decimals; temperature keeps
            // one.
            const bool inGauss = m_options.fullScaleGauss != 0 && n != TemperatureTally;
            line += ',' + it->tallies[n].text(inGauss ? GaussDecimals : MeanDecimals);
        }
        write(line + '\n');
    }
    return true;
}
