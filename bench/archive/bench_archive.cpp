// The archive's cost: the publishing thread's time to hand a 128-module cycle over (with the
// archive writer attached), the writer's time per cycle, the bytes a cycle adds to the file
// against the bytes of the same cycle's log record, and `bsensor-archive export` of one module
// over 24 h of 1 s cycles against sqlite3's own query of the same rows in the same run:
//   sqlite3 -readonly FILE "SELECT time_ms, seq, node, data FROM cycles WHERE time_ms
//                           BETWEEN first AND last ORDER BY id"
// (every row and its packed readings, written out as they are stored: the rows and bytes the
// tool reads, without the unpacking and formatting). Also the reader's forEachSample over the
// same day, what the trend view uses.
//
// Options: --publish N (hand-overs, default 2000), --cycles N (writer cycles, default 3600),
// --export-cycles N (the day's cycles, default 86400), --rounds N (runs of each command,
// default 3).

#include "benchreport.h"

#include "archivereader.h"
#include "archivewriter.h"
#include "benchenvironment.h"
#include "cyclepipeline.h"
#include "dtrxmeasurements.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <vector>

namespace {
constexpr int Modules = 128;
// fullTable maps index n to string n/32, slot n%32 and address n+1. For example, n = 33 gives
// string 1, slot 1, address 34.
constexpr int ModulesPerString = 32;
// A whole number of seconds in epoch milliseconds, so every cycle stamp falls on a second. This
// lets the ISO bounds passed to export, which carry no milliseconds, match the first and last
// cycles.
constexpr qint64 StartMs = 1'700'000'000'000;
constexpr qint64 CycleMs = 1000;
constexpr quint64 Seed = 1;
constexpr int DefaultPublish = 2000;
constexpr int DefaultCycles = 3600;
constexpr int DefaultExportCycles = 86400;
constexpr int DefaultRounds = 3;
constexpr int ExportedAddress = 64;
// The hand-overs are spaced out rather than run back to back.
constexpr unsigned long PublishPauseUs = 500;
constexpr double HandOverTargetUs = 20.0;
constexpr double BytesRatioTarget = 0.25;
// Each external run may take up to 600000 ms, that is 10 minutes, before it counts as failed.
constexpr int RunWaitMs = 600000;
constexpr double NsPerUs = 1e3;
constexpr double NsPerS = 1e9;
// The log record's fields: " Addr %3 " and four "%8 " per module after the time stamp.
constexpr int AddressWidth = 3;
constexpr int ReadingWidth = 8;
// Only the length of this stamp matters: 29 characters are added to each record.
const char *const LogTimeStamp = "Thu Dec 17 2026 07:47:29:123 ";

QVector<ModuleReading> fullTable()
{
    QVector<ModuleReading> modules;
    for (int n = 0; n < Modules; ++n)
        modules.append(ModuleReading{n / ModulesPerString, n % ModulesPerString, n + 1, 0, {}});
    return modules;
}

// Cycles with the simulated node's readings.
class CycleSource
{
public:
    CompletedCycle next()
    {
        CompletedCycle cycle;
        cycle.sequence = ++m_sequence;
        // The sequence starts at 1, so the first cycle is stamped StartMs, the second StartMs +
        // 1000, and so on.
        cycle.timeMs = StartMs + qint64(m_sequence - 1) * CycleMs;
        cycle.nodeId = 1;
        cycle.intervalSeconds = 1;
        // Each cycle starts from a copy of the same table, then gets its readings from the
        // generator seeded with Seed. Every run and every section therefore see the same values.
        cycle.modules = m_table;
        for (ModuleReading &module : cycle.modules) {
            for (int channel = 0; channel < ChannelsPerModule; ++channel)
                module.values[size_t(channel)] = m_values.next(module.address, channel);
        }
        return cycle;
    }

private:
    QVector<ModuleReading> m_table = fullTable();
    DtrxMeasurements m_values{Seed};
    quint64 m_sequence = 0;
};

// Rebuilds the cycle's log line to count its bytes. Each module adds " Addr " plus a 3-wide
// address plus a space (10 characters), then four 8-wide values each followed by a space (36
// characters). Wider values are not cut, so they make the line longer. With 128 modules and no
// wide values: 128 × 46 + 29 + 1 = 5918 bytes.
qint64 logRecordBytes(const CompletedCycle &cycle)
{
    QString line = QLatin1String(LogTimeStamp);
    for (const ModuleReading &module : cycle.modules) {
        line += QStringLiteral(" Addr %1 ").arg(module.address, AddressWidth);
        for (qint32 value : module.values)
            line += QStringLiteral("%1 ").arg(value, ReadingWidth);
    }
    line += QLatin1Char('\n');
    // Latin-1 takes one byte per character, so the size is the character count.
    return line.toLatin1().size();
}

ArchiveSettings settingsFor(const QString &fileName)
{
    ArchiveSettings settings;
    settings.fileName = fileName;
    return settings;
}

// Median wall time of running a program with its output thrown away; -1 when it fails.
double medianRunSeconds(const QString &program, const QStringList &arguments, int rounds)
{
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        QProcess process;
        // Output is discarded but still written, so the time includes producing it. Standard error
        // stays readable for the failure message.
        process.setStandardOutputFile(QProcess::nullDevice());
        const std::int64_t start = BenchEnvironment::nowNs();
        process.start(program, arguments);
        // A timeout, a crash or a non-zero exit in any round makes the whole measurement -1.
        if (!process.waitForFinished(RunWaitMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                         process.readAllStandardError().constData());
            return -1;
        }
        seconds.push_back(double(BenchEnvironment::nowNs() - start) / NsPerS);
    }
    return BenchReport::quantile(seconds, BenchReport::Median);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int publishCount = BenchEnvironment::intOption(argc, argv, "--publish", DefaultPublish);
    const int cycles = BenchEnvironment::intOption(argc, argv, "--cycles", DefaultCycles);
    const int exportCycles = BenchEnvironment::intOption(argc, argv, "--export-cycles",
                                                         DefaultExportCycles);
    const int rounds = BenchEnvironment::intOption(argc, argv, "--rounds", DefaultRounds);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_archive: no temporary folder\n");
        return 1;
    }
    BenchReport report;

    // The hand-over, as the dialog does it at each cycle's end.
    {
        CyclePipeline pipeline;
        pipeline.addOutput(
            new ArchiveWriter(settingsFor(dir.filePath(QStringLiteral("h.sqlite")))));
        CycleSource source;
        std::vector<double> handOverUs;
        for (int n = 0; n < publishCount; ++n) {
            const CompletedCycle cycle = source.next();
            const std::int64_t start = BenchEnvironment::nowNs();
            // Only publishCycle is timed. Building the cycle and the pause stay outside the
            // measurement.
            pipeline.publishCycle(cycle);
            handOverUs.push_back(double(BenchEnvironment::nowNs() - start) / NsPerUs);
            QThread::usleep(PublishPauseUs);
        }
        // The shutdown happens after the loop, so whatever it waits for is not part of the
        // hand-over figures.
        pipeline.shutdown();
        const double median = BenchReport::quantile(handOverUs, BenchReport::Median);
        // The fields are, in order: name, value, unit, baseline, ratio, target text and whether
        // the target was met.
        report.add({QStringLiteral("archive_handover_median"),
                    median,
                    QStringLiteral("us"),
                    {},
                    {},
                    QStringLiteral("<= 20 us"),
                    median <= HandOverTargetUs});
        report.add({QStringLiteral("archive_handover_p99"),
                    BenchReport::quantile(handOverUs, BenchReport::P99),
                    QStringLiteral("us"),
                    {},
                    {},
                    {},
                    {}});
        std::printf("hand-over of %d cycles of %d modules: median %.2f us\n", publishCount, Modules,
                    median);
    }

    // The writer's own time per cycle (commits and pruning steps included) and the file's
    // growth.
    {
        const QString fileName = dir.filePath(QStringLiteral("w.sqlite"));
        // A writer that starts and finishes with no cycles leaves the file with its empty layout.
        // Its size becomes the base that growth is measured from.
        ArchiveWriter writer(settingsFor(fileName));
        writer.start();
        writer.finish();
        const qint64 emptyBytes = QFileInfo(fileName).size();
        // A second writer on the same file, so the growth counts only the cycles added below.
        ArchiveWriter appender(settingsFor(fileName));
        appender.start();
        CycleSource source;
        std::vector<double> writeUs;
        qint64 logBytes = 0;
        for (int n = 0; n < cycles; ++n) {
            const CompletedCycle cycle = source.next();
            logBytes += logRecordBytes(cycle);
            const std::int64_t start = BenchEnvironment::nowNs();
            // takeCycle runs on this thread, so the time is the writer's own work per cycle, with
            // its commits and pruning steps.
            appender.takeCycle(cycle);
            writeUs.push_back(double(BenchEnvironment::nowNs() - start) / NsPerUs);
        }
        appender.finish();
        // For example, growth of 1,000,000 bytes over 3600 cycles gives about 277.8 bytes a cycle.
        const double perCycle = double(QFileInfo(fileName).size() - emptyBytes) / cycles;
        const double logPerCycle = double(logBytes) / cycles;
        report.add({QStringLiteral("archive_write_median"),
                    BenchReport::quantile(writeUs, BenchReport::Median),
                    QStringLiteral("us"),
                    {},
                    {},
                    {},
                    {}});
        report.add({QStringLiteral("archive_write_p99"),
                    BenchReport::quantile(writeUs, BenchReport::P99),
                    QStringLiteral("us"),
                    {},
                    {},
                    {},
                    {}});
        // The target is a ratio. Against a 5918-byte log record, a cycle may add at most about
        // 1479.5 bytes to pass.
        report.add({QStringLiteral("archive_bytes_per_cycle"), perCycle, QStringLiteral("B"),
                    logPerCycle, perCycle / logPerCycle, QStringLiteral("<= 0.25 x log record"),
                    perCycle / logPerCycle <= BytesRatioTarget});
        std::printf("%d cycles of %d modules: %.0f bytes a cycle in the archive, %.0f in the "
                    "log\n",
                    cycles, Modules, perCycle, logPerCycle);
    }

    // A day of 1 s cycles, then one module of it read back.
    {
        const QString fileName = dir.filePath(QStringLiteral("day.sqlite"));
        ArchiveWriter writer(settingsFor(fileName));
        writer.start();
        CycleSource source;
        for (int n = 0; n < exportCycles; ++n)
            writer.takeCycle(source.next());
        writer.finish();
        // The time stamp of the last cycle. With the default 86400 cycles this is StartMs +
        // 86,399,000.
        const qint64 lastMs = StartMs + qint64(exportCycles - 1) * CycleMs;
        // The bounds are UTC ISO strings at whole seconds, matching the cycles' stamps.
        const QString from = QDateTime::fromMSecsSinceEpoch(StartMs, Qt::UTC).toString(Qt::ISODate);
        const QString to = QDateTime::fromMSecsSinceEpoch(lastMs, Qt::UTC).toString(Qt::ISODate);
        const double tool = medianRunSeconds(
            QStringLiteral(BSENSOR_ARCHIVE_PATH),
            {QStringLiteral("export"), fileName, QStringLiteral("--modules"),
             QString::number(ExportedAddress), QStringLiteral("--from"), from,
             QStringLiteral("--to"), to},
            rounds);
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        // Without a sqlite3 program the baseline is -1, and the report then gets no baseline and
        // no ratio.
        const double baseline = sqlite3.isEmpty()
                                    ? -1
                                    : medianRunSeconds(
                                        sqlite3,
                                        {QStringLiteral("-readonly"), fileName,
                                         QStringLiteral("SELECT time_ms, seq, node, data FROM "
                                                        "cycles WHERE time_ms BETWEEN %1 AND "
                                                        "%2 ORDER BY id")
                                             .arg(StartMs)
                                             .arg(lastMs)},
                                        rounds);
        std::optional<double> baselineValue;
        std::optional<double> ratio;
        // Requiring a positive value also leaves out a baseline run that failed and returned -1.
        if (baseline > 0) {
            baselineValue = baseline;
            ratio = tool / baseline;
        }
        report.add({QStringLiteral("archive_export_one_module_day"),
                    tool,
                    QStringLiteral("s"),
                    baselineValue,
                    ratio,
                    {},
                    {}});

        ArchiveReader reader;
        std::vector<double> readSeconds;
        qint64 samples = 0;
        if (reader.open(fileName)) {
            for (int round = 0; round < rounds; ++round) {
                // The count restarts each round, so the printed figure is the samples from one
                // round.
                samples = 0;
                const std::int64_t start = BenchEnvironment::nowNs();
                reader.forEachSample(ExportedAddress, StartMs, lastMs,
                                     [&](const ArchiveReader::Sample &) {
                                         ++samples;
                                         return true;
                                     });
                readSeconds.push_back(double(BenchEnvironment::nowNs() - start) / NsPerS);
            }
        }
        report.add({QStringLiteral("archive_samples_one_module_day"),
                    BenchReport::quantile(readSeconds, BenchReport::Median),
                    QStringLiteral("s"),
                    {},
                    {},
                    {},
                    {}});
        // Megabytes here are 1024 × 1024 bytes.
        std::printf("%d cycles 1 s apart (%.1f MB): export of one module %.2f s (sqlite3 %.2f s), "
                    "forEachSample %.2f s for %lld samples\n",
                    exportCycles, double(QFileInfo(fileName).size()) / (1024.0 * 1024.0), tool,
                    baseline, BenchReport::quantile(readSeconds, BenchReport::Median), samples);
    }
    report.print();
    return 0;
}
