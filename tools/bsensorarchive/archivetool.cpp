#include "archivetool.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cmath>
#include <limits>

namespace {
// Output goes out in pieces of this size.
constexpr int FlushBytes = 64 * 1024;
// The largest raw reading: full scale.
constexpr qint64 RawFullScale = 0x7FFFFF;
constexpr double BytesPerMegabyte = 1024.0 * 1024.0;
constexpr int MeanDecimals = 1;
const char *const ErrorPrefix = "bsensor-archive: ";
const char *const ReadingsHeader = "time,seq,node,address,string,x,y,z,temperature\n";
const char *const EventsHeader =
    "time,type,node,code,bytes,ok,module_counts,total_modules,interval,seconds\n";
const char *const StatsHeader =
    "address,string,slot,count,x_min,x_max,x_mean,y_min,y_max,y_mean,z_min,z_max,z_mean,"
    "b_min,b_max,b_mean,temperature_min,temperature_max,temperature_mean\n";
const char *const Channels[] = {"x", "y", "z", "temperature"};

QByteArray utcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Count, least, greatest and sum of one quantity.
struct Tally
{
    qint64 count = 0;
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
    QByteArray text() const
    {
        if (count == 0)
            return ",,";
        return QByteArray::number(least, 'f', MeanDecimals) + ','
               + QByteArray::number(greatest, 'f', MeanDecimals) + ','
               + QByteArray::number(sum / double(count), 'f', MeanDecimals);
    }
};

struct ModuleTally
{
    int string = 0;
    int slot = 0;
    qint64 count = 0;
    // x, y, z, |B|, temperature
    std::array<Tally, ChannelsPerModule + 1> tallies;
};
constexpr int MagnitudeTally = 3;
constexpr int TemperatureTally = 4;
} // namespace

ArchiveTool::ArchiveTool(const ArchiveToolOptions &options, std::FILE *out, std::FILE *err)
    : m_options(options), m_out(out), m_err(err)
{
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
    flush();
    if (!ok) {
        std::fprintf(m_err, "%s%s: %s\n", ErrorPrefix, qPrintable(m_options.fileName),
                     qPrintable(m_reader.error()));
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

qint32 ArchiveTool::converted(qint32 raw) const
{
    if (m_options.fullScaleGauss == 0)
        return raw;
    return qint32(qint64(raw) * m_options.fullScaleGauss / RawFullScale);
}

bool ArchiveTool::info()
{
    ArchiveReader::Info info;
    if (!m_reader.info(&info))
        return false;
    // Runs of consecutive addresses as first-last: a full table reads "1-128".
    QStringList addresses;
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
    write("from: " + (info.cycles > 0 ? utcText(info.firstMs) : none) + '\n');
    write("to: " + (info.cycles > 0 ? utcText(info.lastMs) : none) + '\n');
    write("cycles: " + QByteArray::number(info.cycles) + '\n');
    write("modules: " + QByteArray::number(info.addresses.size()) + " ("
          + addresses.join(QLatin1Char(',')).toLatin1() + ")\n");
    write("events: " + QByteArray::number(info.events) + '\n');
    write("size: " + QByteArray::number(info.fileBytes) + " bytes ("
          + QByteArray::number(double(info.fileBytes) / BytesPerMegabyte, 'f', 1) + " MB)\n");
    return true;
}

bool ArchiveTool::exportReadings()
{
    const bool json = m_options.format == ArchiveToolOptions::Format::Json;
    if (!json)
        write(ReadingsHeader);
    return m_reader.forEachCycle(
        m_options.fromMs, m_options.toMs, m_options.modules, [&](const CompletedCycle &cycle) {
            const QByteArray time = utcText(cycle.timeMs);
            for (const ModuleReading &module : cycle.modules) {
                if (json) {
                    QJsonObject line{{QStringLiteral("time"), QString::fromLatin1(time)},
                                     {QStringLiteral("seq"), qint64(cycle.sequence)},
                                     {QStringLiteral("node"), cycle.nodeId},
                                     {QStringLiteral("address"), module.address},
                                     {QStringLiteral("string"), module.string},
                                     {QStringLiteral("slot"), module.slot},
                                     {QStringLiteral("status"), module.status}};
                    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
                        const qint32 value = module.values[size_t(channel)];
                        line.insert(QLatin1String(Channels[channel]),
                                    channel < ChannelsPerModule - 1 ? converted(value) : value);
                    }
                    write(jsonLine(line));
                    continue;
                }
                QByteArray line = time;
                line += ',' + QByteArray::number(cycle.sequence) + ','
                        + QByteArray::number(cycle.nodeId) + ','
                        + QByteArray::number(module.address) + ','
                        + QByteArray::number(module.string);
                for (int channel = 0; channel < ChannelsPerModule - 1; ++channel)
                    line += ',' + QByteArray::number(converted(module.values[size_t(channel)]));
                line += ',' + QByteArray::number(module.values[ChannelsPerModule - 1]) + '\n';
                write(line);
            }
            return true;
        });
}

bool ArchiveTool::events()
{
    const bool json = m_options.format == ArchiveToolOptions::Format::Json;
    if (!json)
        write(EventsHeader);
    return m_reader.forEachEvent(m_options.fromMs, m_options.toMs, [&](const MonitorEvent &event) {
        const QByteArray type = MonitorEvent::typeName(event.type);
        if (json) {
            QJsonArray counts;
            for (int count : event.moduleCounts)
                counts.append(count);
            write(jsonLine({{QStringLiteral("time"), QString::fromLatin1(utcText(event.timeMs))},
                            {QStringLiteral("type"), QString::fromLatin1(type)},
                            {QStringLiteral("node"), event.nodeId},
                            {QStringLiteral("code"), event.code},
                            {QStringLiteral("bytes"), QString::fromLatin1(event.bytes.toHex())},
                            {QStringLiteral("ok"), event.ok},
                            {QStringLiteral("module_counts"), counts},
                            {QStringLiteral("total_modules"), event.totalModules},
                            {QStringLiteral("interval"), event.intervalSeconds},
                            {QStringLiteral("seconds"), event.seconds}}));
            return true;
        }
        QByteArrayList counts;
        for (int count : event.moduleCounts)
            counts << QByteArray::number(count);
        write(utcText(event.timeMs) + ',' + type + ',' + QByteArray::number(event.nodeId) + ','
              + QByteArray::number(event.code) + ',' + event.bytes.toHex() + ','
              + (event.ok ? "1" : "0") + ',' + counts.join(';') + ','
              + QByteArray::number(event.totalModules) + ','
              + QByteArray::number(event.intervalSeconds) + ',' + QByteArray::number(event.seconds)
              + '\n');
        return true;
    });
}

bool ArchiveTool::stats()
{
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
                    const double value = converted(module.values[size_t(channel)]);
                    tally.tallies[size_t(channel)].add(value);
                    squares += value * value;
                }
                tally.tallies[MagnitudeTally].add(std::sqrt(squares));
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
        for (const Tally &tally : it->tallies)
            line += ',' + tally.text();
        write(line + '\n');
    }
    return true;
}
