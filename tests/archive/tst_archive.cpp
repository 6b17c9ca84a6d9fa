// The archive: what the writer keeps comes back from the reader unchanged, whatever the
// module table; old data goes first and database and log stay within bounds; a killed writer
// leaves a file that opens; a full disk is survived; readers read while it writes; one
// writer a file; crafted files are refused before they cost.
#include "archivereader.h"
#include "archivewriter.h"
#include "cyclepipeline.h"
#include "dtrxmeasurements.h"
#include "measurement.h"
#include "sqlitedatabase.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {
// Every written cycle and event is placed at StartMs plus a whole number of steps, so a read from
// 0, or from StartMs, up to the last time covers everything a test wrote.
constexpr qint64 StartMs = 1'700'000'000'000;
constexpr qint64 CycleMs = 1000;
constexpr qint64 HourMs = 3'600'000;
constexpr qint64 DayMs = 24 * HourMs;
// fullTable splits addresses into string and slot with this: 128 modules at 32 per string fill
// strings 0 to 3.
constexpr int ModulesPerString = 32;
constexpr int FullTable = 128;
constexpr quint64 Seed = 7;
// main looks for this argument to run writeUntilKilled instead of the tests; the kill test starts
// this same binary with it and a file name.
const char *const ChildOption = "--write-until-killed";

// One stretch of cycles that all share one module layout; a Scenario lists phases that are written
// back to back, so the table can change in the middle of a file.
struct Phase
{
    QVector<ModuleReading> layout;
    int cycles = 0;
};
using Scenario = QList<Phase>;

// Builds a layout from {string, slot, address} triples, each with status 0 and default values.
QVector<ModuleReading> tableOf(const QList<std::array<int, 3>> &places)
{
    QVector<ModuleReading> modules;
    for (const auto &place : places)
        modules.append(ModuleReading{place[0], place[1], place[2], 0, {}});
    return modules;
}

// Module n gets string n / 32, slot n % 32 and address n + 1; for example n = 37 gives string 1,
// slot 5, address 38.
QVector<ModuleReading> fullTable()
{
    QVector<ModuleReading> modules;
    for (int n = 0; n < FullTable; ++n)
        modules.append(ModuleReading{n / ModulesPerString, n % ModulesPerString, n + 1, 0, {}});
    return modules;
}

// Cycles as the simulated node's values make them, with a status that changes now and then.
class CycleSource
{
public:
    explicit CycleSource(bool extreme = false) : m_extreme(extreme) { }

    // The sequence is raised before use, so the first cycle is 1; readerReadsWhileWriting and
    // sizePrunesOldest count on sequence matching the count of cycles made.
    CompletedCycle next(const QVector<ModuleReading> &layout, qint64 timeMs)
    {
        CompletedCycle cycle;
        cycle.sequence = ++m_sequence;
        cycle.timeMs = timeMs;
        cycle.nodeId = 3;
        cycle.intervalSeconds = 1;
        // Odd sequences carry 45000 and even ones 0, so consecutive cycles never share this header
        // field.
        cycle.fullScaleGauss = m_sequence % 2 ? 45000 : 0;
        cycle.modules = layout;
        for (ModuleReading &module : cycle.modules) {
            // Status flips every 17 cycles: sequences 1 to 16 give 0, 17 to 33 give 1, 34 to 50
            // give 0 again.
            module.status = int(m_sequence / 17) % 2;
            for (int channel = 0; channel < ChannelsPerModule; ++channel) {
                qint32 &value = module.values[size_t(channel)];
                // In extreme mode each channel sits at the opposite end of the range from its
                // neighbour and from the same channel in the previous cycle;
                // fullDiskReportedOnceAndSurvived depends on this spread.
                if (m_extreme)
                    value = (m_sequence + quint64(channel)) % 2 ? Measurement::MinValue
                                                                : Measurement::MaxValue;
                else
                    value = m_values.next(module.address, channel);
            }
        }
        return cycle;
    }

private:
    // Seeded with Seed; the kill test rebuilds the child's cycles with a fresh CycleSource, so it
    // counts on these values depending only on the seed, the address, the channel and the order of
    // calls.
    DtrxMeasurements m_values{Seed};
    quint64 m_sequence = 0;
    bool m_extreme = false;
};

// Returns an empty string when the cycles match, otherwise a description of the first mismatch:
// header, then module count, then each module in order. Callers use one call as the QVERIFY2
// condition and another as its message.
QString differenceOf(const CompletedCycle &a, const CompletedCycle &b)
{
    if (a.sequence != b.sequence || a.timeMs != b.timeMs || a.nodeId != b.nodeId
        || a.intervalSeconds != b.intervalSeconds || a.fullScaleGauss != b.fullScaleGauss)
        return QStringLiteral("cycle %1: header differs from %2").arg(a.sequence).arg(b.sequence);
    if (a.modules.size() != b.modules.size())
        return QStringLiteral("cycle %1: %2 modules, not %3")
            .arg(a.sequence)
            .arg(a.modules.size())
            .arg(b.modules.size());
    for (int i = 0; i < a.modules.size(); ++i) {
        const ModuleReading &x = a.modules[i];
        const ModuleReading &y = b.modules[i];
        if (x.string != y.string || x.slot != y.slot || x.address != y.address
            || x.status != y.status || x.values != y.values)
            return QStringLiteral("cycle %1: module %2 differs").arg(a.sequence).arg(i);
    }
    return {};
}

// Gathers every cycle between fromMs and toMs, both ends included; the kill test reads one cycle
// with fromMs equal to toMs. An empty address list keeps every module. A failed read only warns
// and returns what came so far, so callers catch it through the counts they compare.
QList<CompletedCycle> readCycles(ArchiveReader &reader, qint64 fromMs, qint64 toMs,
                                 const QList<int> &addresses = {})
{
    QList<CompletedCycle> cycles;
    if (!reader.forEachCycle(fromMs, toMs, addresses, [&](const CompletedCycle &cycle) {
            cycles << cycle;
            return true;
        }))
        qWarning("reading failed: %s", qPrintable(reader.error()));
    return cycles;
}

// Only the file name is set; everything else keeps ArchiveSettings' defaults, which the "defaults"
// settings row gives as 30 days and 2048 MiB.
ArchiveSettings settingsFor(const QString &fileName)
{
    ArchiveSettings settings;
    settings.fileName = fileName;
    return settings;
}

// Written by the child that the kill test ends: cycles of the full table, one per few
// milliseconds, each announced on standard output once handed over.
int writeUntilKilled(const QString &fileName)
{
    // The writer is added to a pipeline and fed through publishCycle, as in the program, not
    // driven directly as roundTrip does.
    CyclePipeline pipeline;
    pipeline.addOutput(new ArchiveWriter(settingsFor(fileName)));
    CycleSource source;
    const QVector<ModuleReading> table = fullTable();
    // Endless loop: only the parent's SIGKILL ends it. The count is printed after publishCycle
    // returns, so it covers cycles handed over, which may be more than were committed, hence the
    // parent's check info.cycles <= published.
    for (qint64 n = 0;; ++n) {
        pipeline.publishCycle(source.next(table, StartMs + n * CycleMs));
        printf("%lld\n", n + 1);
        // Without the flush the parent could see no line until the buffer fills, and would wait
        // for it.
        fflush(stdout);
        QThread::msleep(5);
    }
}
} // namespace

// Needed so a Scenario can serve as a QTest data column.
Q_DECLARE_METATYPE(Scenario)

class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void roundTrip_data();
    void roundTrip();
    void eventsRoundTrip();
    void retentionPrunesOldest();
    void sizePrunesOldest();
    void refusesWhatIsNoArchive();
    void killedWriterLeavesReadableFile();
    void fullDiskReportedOnceAndSurvived();
    void readerReadsWhileWriting();
    void secondWriterIsRefused();
    void craftedArchivesRefused_data();
    void craftedArchivesRefused();

private:
    // One temporary directory serves every test; each uses its own file name in it, and roundTrip
    // names its files after the data tag, so no test opens another's archive.
    QTemporaryDir m_dir;
};

// On error rows the other expected columns are never checked, since settings() returns after
// comparing the error text.
void TestArchive::settings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("retentionDays");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error");
    // Sizes are in binary units: "500M" is 500 × 1048576 = 524288000 bytes, and the plain 3145728
    // is exactly 3 × mib.
    const qint64 mib = qint64(1) << 20;
    QTest::newRow("defaults") << QStringList{} << true << QString() << 30 << 2048 * mib
                              << QString();
    QTest::newRow("off") << QStringList{QStringLiteral("--archive"), QStringLiteral("none")}
                         << false << QString() << 30 << 2048 * mib << QString();
    QTest::newRow("elsewhere, bounded")
        << QStringList{QStringLiteral("--archive=/data/a.sqlite"),
                       QStringLiteral("--retention-days=7"),
                       QStringLiteral("--archive-max-size=500M")}
        << true << QStringLiteral("/data/a.sqlite") << 7 << 500 * mib << QString();
    QTest::newRow("size in bytes") << QStringList{QStringLiteral("--archive-max-size=3145728")}
                                   << true << QString() << 30 << 3 * mib << QString();
    // A lower-case suffix is accepted: "1t" is 1 << 40 bytes.
    QTest::newRow("terabyte") << QStringList{QStringLiteral("--archive-max-size=1t")} << true
                              << QString() << 30 << (qint64(1) << 40) << QString();
    QTest::newRow("empty file name")
        << QStringList{QStringLiteral("--archive=")} << true << QString() << 30 << 2048 * mib
        << QStringLiteral("--archive: give a file name or \"none\"");
    QTest::newRow("no days") << QStringList{QStringLiteral("--retention-days=0")} << true
                             << QString() << 30 << 2048 * mib
                             << QStringLiteral("--retention-days: \"0\" is not a number of days "
                                               "from 1 to 36500");
    // 900K is below the 1M floor and is refused even though its suffix is valid.
    QTest::newRow("too small") << QStringList{QStringLiteral("--archive-max-size=900K")} << true
                               << QString() << 30 << 2048 * mib
                               << QStringLiteral("--archive-max-size: \"900K\" is not a size "
                                                 "like 500M or 2G (at least 1M)");
    // A two-letter suffix such as "GB" is refused.
    QTest::newRow("no size") << QStringList{QStringLiteral("--archive-max-size=2GB")} << true
                             << QString() << 30 << 2048 * mib
                             << QStringLiteral("--archive-max-size: \"2GB\" is not a size like "
                                               "500M or 2G (at least 1M)");
}

// Checks parsing and validation together: read must succeed exactly when no error is expected, and
// the error text must stay empty on success.
void TestArchive::settings()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, enabled);
    QFETCH(QString, fileName);
    QFETCH(int, retentionDays);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    QCommandLineParser parser;
    parser.addOptions(ArchiveSettings::options());
    // QCommandLineParser treats the first argument as the program name, so one is put in front.
    QVERIFY(parser.parse(QStringList{QStringLiteral("program")} + arguments));
    ArchiveSettings settings;
    QString errorText;
    QCOMPARE(settings.read(parser, &errorText), error.isEmpty());
    QCOMPARE(errorText, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(settings.enabled(), enabled);
    QCOMPARE(settings.fileName, fileName);
    // With no file name given, the path falls back to one ending in /archive.sqlite; only that
    // ending is checked.
    if (enabled && fileName.isEmpty())
        QVERIFY(settings.filePath().endsWith(QStringLiteral("/archive.sqlite")));
    QCOMPARE(settings.retentionDays, retentionDays);
    QCOMPARE(settings.maxBytes, maxBytes);
}

// Rows cover the full table, places outside the 4 × 32 grid (string 6 slot 40, string -1, slot
// 33), an empty table, a table that changes and returns, and values at the range ends. Every row
// but the empty table has more than 100 cycles, so roundTrip's partial read starts at cycle 100.
void TestArchive::roundTrip_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("extreme");
    const QVector<ModuleReading> small = tableOf({{0, 0, 5}, {0, 1, 9}, {1, 0, 12}});
    QTest::newRow("128 modules on four strings") << Scenario{{fullTable(), 150}} << false;
    QTest::newRow("unknown string, slot past a string's end")
        << Scenario{{tableOf({{0, 0, 5}, {6, 40, 200}, {-1, 0, 7}, {2, 33, 9}}), 130}} << false;
    QTest::newRow("empty table") << Scenario{{{}, 70}} << false;
    QTest::newRow("table changes and comes back")
        << Scenario{{small, 70}, {fullTable(), 10}, {small, 70}} << false;
    QTest::newRow("full-scale swings") << Scenario{{small, 140}} << true;
}

// The writer is driven directly on this thread in the order start, takeCycle, finish. The inner
// block ends it before the reader opens the file.
void TestArchive::roundTrip()
{
    QFETCH(Scenario, scenario);
    QFETCH(bool, extreme);
    const QString fileName = m_dir.filePath(
        QStringLiteral("%1.sqlite").arg(QTest::currentDataTag()));
    QList<CompletedCycle> written;
    {
        ArchiveWriter writer(settingsFor(fileName));
        QSignalSpy lines(&writer, &CycleOutput::diagnostic);
        writer.start();
        // The file does not exist yet, so the first diagnostic line must announce a new archive.
        QCOMPARE(lines.value(0).value(0).toString(),
                 QStringLiteral("Archive: %1, new").arg(fileName));
        CycleSource source(extreme);
        qint64 timeMs = StartMs;
        for (const Phase &phase : scenario) {
            for (int n = 0; n < phase.cycles; ++n, timeMs += CycleMs) {
                written << source.next(phase.layout, timeMs);
                writer.takeCycle(written.last());
            }
        }
        writer.finish();
    }

    ArchiveReader reader;
    QVERIFY2(reader.open(fileName), qPrintable(reader.error()));
    ArchiveReader::Info info;
    QVERIFY(reader.info(&info));
    // The reader's summary must agree with what was written: count, first and last time.
    QCOMPARE(info.cycles, qint64(written.size()));
    QCOMPARE(info.firstMs, written.first().timeMs);
    QCOMPARE(info.lastMs, written.last().timeMs);

    const QList<CompletedCycle> all = readCycles(reader, 0, written.last().timeMs);
    QCOMPARE(all.size(), written.size());
    for (int i = 0; i < all.size(); ++i)
        QVERIFY2(differenceOf(all[i], written[i]).isEmpty(),
                 qPrintable(differenceOf(all[i], written[i])));

    // A range that starts inside a group of cycles, for one module only.
    const int first = 100 % written.size();
    // first is 100 for rows of 130 or more cycles and 30 for the 70-cycle empty table; last is
    // first + 30 clamped to the final index, so for 150 cycles the range is 100 to 130.
    const int last = qMin(first + 30, int(written.size()) - 1);
    const QVector<ModuleReading> &layout = written[first].modules;
    // The middle module of the layout at first is chosen; with an empty layout, address 1 matches
    // nothing, so each cycle in the range comes back with no modules and no samples are expected.
    const int address = layout.isEmpty() ? 1 : layout[layout.size() / 2].address;
    const QList<CompletedCycle> part = readCycles(reader, written[first].timeMs,
                                                  written[last].timeMs, {address});
    // A module filter still returns one cycle per timestamp in the range, with its modules cut
    // down to the chosen address.
    QCOMPARE(part.size(), last - first + 1);
    QList<ArchiveReader::Sample> samples;
    // Samples come only from cycles that hold the address, so they are taken in order and the
    // index advances only for such cycles.
    QVERIFY(reader.forEachSample(address, written[first].timeMs, written[last].timeMs,
                                 [&](const ArchiveReader::Sample &sample) {
                                     samples << sample;
                                     return true;
                                 }));
    int expectedSamples = 0;
    for (int i = first; i <= last; ++i) {
        CompletedCycle expected = written[i];
        expected.modules.clear();
        for (const ModuleReading &module : written[i].modules) {
            if (module.address == address)
                expected.modules << module;
        }
        QVERIFY2(differenceOf(part[i - first], expected).isEmpty(),
                 qPrintable(differenceOf(part[i - first], expected)));
        if (expected.modules.isEmpty())
            continue;
        QVERIFY(expectedSamples < samples.size());
        const ArchiveReader::Sample &sample = samples[expectedSamples++];
        QCOMPARE(sample.sequence, expected.sequence);
        QCOMPARE(sample.timeMs, expected.timeMs);
        QCOMPARE(sample.status, expected.modules[0].status);
        QVERIFY(sample.values == expected.modules[0].values);
    }
    // No samples beyond those expected.
    QCOMPARE(samples.size(), expectedSamples);

    // Stopping early is no failure.
    int seen = 0;
    // The callback returns false on its third call (++seen becomes 3), which must end the walk
    // without failing the call.
    QVERIFY(reader.forEachCycle(0, written.last().timeMs, {},
                                [&](const CompletedCycle &) { return ++seen < 3; }));
    QCOMPARE(seen, 3);
}

// Writes one event per type from Emergency to WatchdogRecovered, with fields varied by n: empty
// bytes on even n, and seconds of 1 << (33 + n), beyond 32 bits.
void TestArchive::eventsRoundTrip()
{
    const QString fileName = m_dir.filePath(QStringLiteral("events.sqlite"));
    QList<MonitorEvent> written;
    for (int n = int(MonitorEvent::Type::Emergency);
         n <= int(MonitorEvent::Type::WatchdogRecovered); ++n) {
        MonitorEvent event;
        event.type = MonitorEvent::Type(n);
        event.timeMs = StartMs + n * CycleMs;
        event.nodeId = 100 + n;
        event.code = 0x8130 + n;
        event.bytes = n % 2 ? QByteArray::fromHex("3081000101ff00") : QByteArray();
        event.ok = n % 2;
        event.moduleCounts = {n, 32, 0, 7};
        event.totalModules = n + 39;
        event.intervalSeconds = n + 1;
        event.seconds = qint64(1) << (33 + n);
        written << event;
    }
    {
        ArchiveWriter writer(settingsFor(fileName));
        writer.start();
        for (const MonitorEvent &event : written)
            writer.takeEvent(event);
        writer.finish();
    }
    ArchiveReader reader;
    QVERIFY(reader.open(fileName));
    QList<MonitorEvent> read;
    // Both ends are included; the comparison with written[i + 1] expects the first type's value to
    // be 0, so that the events at n = 1 to 5 fall inside and are read back in time order.
    QVERIFY(reader.forEachEvent(StartMs + CycleMs, StartMs + 5 * CycleMs,
                                [&](const MonitorEvent &event) {
                                    read << event;
                                    return true;
                                }));
    QCOMPARE(read.size(), 5);
    for (int i = 0; i < read.size(); ++i) {
        const MonitorEvent &a = read[i];
        const MonitorEvent &b = written[i + 1];
        QCOMPARE(int(a.type), int(b.type));
        QCOMPARE(a.timeMs, b.timeMs);
        QCOMPARE(a.nodeId, b.nodeId);
        QCOMPARE(a.code, b.code);
        QCOMPARE(a.bytes, b.bytes);
        QCOMPARE(a.ok, b.ok);
        QVERIFY(a.moduleCounts == b.moduleCounts);
        QCOMPARE(a.totalModules, b.totalModules);
        QCOMPARE(a.intervalSeconds, b.intervalSeconds);
        QCOMPARE(a.seconds, b.seconds);
    }
}

// Five days at one cycle per 10 minutes gives 720 cycles, with a Bootup event at the start of each
// day; retention is 2 days counted back from the last cycle.
void TestArchive::retentionPrunesOldest()
{
    constexpr int RetentionDays = 2;
    constexpr int Days = 5;
    constexpr qint64 SpacingMs = 10 * 60 * 1000;
    const QString fileName = m_dir.filePath(QStringLiteral("retention.sqlite"));
    ArchiveSettings settings = settingsFor(fileName);
    settings.retentionDays = RetentionDays;
    CycleSource source;
    const QVector<ModuleReading> table = tableOf({{0, 0, 1}, {0, 1, 2}});
    qint64 lastMs = 0;
    {
        ArchiveWriter writer(settings);
        writer.start();
        for (qint64 timeMs = StartMs; timeMs < StartMs + Days * DayMs; timeMs += SpacingMs) {
            if ((timeMs - StartMs) % DayMs == 0) {
                MonitorEvent event;
                event.type = MonitorEvent::Type::Bootup;
                event.timeMs = timeMs;
                writer.takeEvent(event);
            }
            writer.takeCycle(source.next(table, timeMs));
            lastMs = timeMs;
        }
        writer.finish();
    }
    ArchiveReader reader;
    QVERIFY(reader.open(fileName));
    ArchiveReader::Info info;
    QVERIFY(reader.info(&info));
    // lastMs is StartMs + 5 days − 10 minutes, so the cutoff is StartMs + 3 days − 10 minutes: day
    // 3's event lies after it and is kept, day 2's lies before it and goes.
    const qint64 cutoffMs = lastMs - RetentionDays * DayMs;
    // Whole groups go: the oldest kept is at most one group older than the cutoff.
    QVERIFY(info.firstMs <= cutoffMs);
    // Cycles go by whole groups of KeyframeEvery, so the oldest kept can be up to one group's span
    // older than the cutoff but not more.
    QVERIFY(info.firstMs > cutoffMs - CycleCodec::KeyframeEvery * SpacingMs);
    QCOMPARE(info.lastMs, lastMs);
    const QList<CompletedCycle> kept = readCycles(reader, info.firstMs, lastMs);
    QCOMPARE(qint64(kept.size()), info.cycles);
    // The kept cycles have no holes: sequences run unbroken from first to last.
    QCOMPARE(kept.last().sequence - kept.first().sequence + 1, quint64(kept.size()));
    QList<qint64> eventTimes;
    QVERIFY(reader.forEachEvent(0, lastMs, [&](const MonitorEvent &event) {
        eventTimes << event.timeMs;
        return true;
    }));
    QCOMPARE(eventTimes, (QList<qint64>{StartMs + 3 * DayMs, StartMs + 4 * DayMs}));
}

// 3000 full-table cycles against a 1 MiB bound; the metrics object is attached before start so the
// byte figure exists from the first write.
void TestArchive::sizePrunesOldest()
{
    constexpr qint64 MaxBytes = qint64(1) << 20;
    constexpr int Cycles = 3000;
    const QString fileName = m_dir.filePath(QStringLiteral("size.sqlite"));
    ArchiveSettings settings = settingsFor(fileName);
    settings.maxBytes = MaxBytes;
    CycleSource source;
    const QVector<ModuleReading> table = fullTable();
    OutputMetrics figures;
    ArchiveWriter writer(settings);
    writer.setMetrics(&figures);
    writer.start();
    // Returns -1 when the figure is missing, which then fails the comparisons below.
    const auto bytesFigure = [&] {
        for (const OutputMetrics::Entry &entry : figures.entries()) {
            if (entry.name == QLatin1String("bsensor_archive_bytes"))
                return qint64(entry.value);
        }
        return qint64(-1);
    };
    // The bound covers the database and its write-ahead log together.
    const auto onDisk = [&] {
        return QFileInfo(fileName).size() + QFileInfo(fileName + QStringLiteral("-wal")).size();
    };
    // A reader now and then, as the trend view and the tool read while the program writes.
    ArchiveReader reader;
    qint64 largest = 0;
    for (int n = 0; n < Cycles; ++n) {
        writer.takeCycle(source.next(table, StartMs + n * CycleMs));
        // At n = 499, 999 and so on a reader opens and reads everything, so the bound is checked
        // with reads coming in between writes.
        if (n % 500 == 499 && reader.open(fileName))
            readCycles(reader, StartMs, StartMs + n * CycleMs);
        // Measured after every cycle, so a brief overshoot between prunings would also fail.
        largest = std::max(largest, onDisk());
    }
    // Database and write-ahead log together stay within the bound, all the way.
    QVERIFY2(largest <= MaxBytes, qPrintable(QString::number(largest)));
    // Committed and idle: the figure and the tool's count are the same bytes.
    QTRY_COMPARE(bytesFigure(), onDisk());
    ArchiveReader::Info info;
    QVERIFY(reader.info(&info));
    QCOMPARE(info.fileBytes, bytesFigure());
    writer.finish();

    QVERIFY(reader.open(fileName));
    QVERIFY(reader.info(&info));
    // Fewer than half remain, so pruning ran; the newest cycle, sequence 3000, must be among those
    // kept, with no holes.
    QVERIFY(info.cycles < Cycles / 2);
    QCOMPARE(info.lastMs, StartMs + (Cycles - 1) * CycleMs);
    const QList<CompletedCycle> kept = readCycles(reader, 0, info.lastMs);
    QCOMPARE(qint64(kept.size()), info.cycles);
    QCOMPARE(kept.last().sequence, quint64(Cycles));
    QCOMPARE(kept.last().sequence - kept.first().sequence + 1, quint64(kept.size()));
}

// A file of 8192 'x' bytes stands in for something that is not an archive; the reader must refuse
// it and a missing file, each with its own error.
void TestArchive::refusesWhatIsNoArchive()
{
    const QString text = m_dir.filePath(QStringLiteral("text.sqlite"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'x'));
    file.close();
    ArchiveReader reader;
    QVERIFY(!reader.open(m_dir.filePath(QStringLiteral("missing.sqlite"))));
    QCOMPARE(reader.error(), QStringLiteral("no such file"));
    QVERIFY(!reader.open(text));
    QVERIFY(reader.error().startsWith(QStringLiteral("not an archive")));

    // The writer says why and stays out of the way.
    ArchiveWriter writer(settingsFor(text));
    QSignalSpy lines(&writer, &CycleOutput::diagnostic);
    writer.start();
    // Exactly one diagnostic line, prefixed ###, naming the file.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0][0].toString().startsWith(QStringLiteral("###Archive %1: ").arg(text)));
    writer.takeCycle(CycleSource().next(fullTable(), StartMs));
    writer.finish();
    // After start, a cycle and finish, the file is still 8192 bytes: the writer never wrote to it.
    QCOMPARE(file.size(), 8192);
}

void TestArchive::craftedArchivesRefused_data()
{
    QTest::addColumn<QByteArrayList>("statements");
    QTest::addColumn<QString>("error");
    // A varint count of 3,000,000 and nothing behind it; then one behind which the modules
    // really are (3 bytes each, 9 MB).
    QTest::newRow("a table claiming 3,000,000 modules")
        << QByteArrayList{"UPDATE layouts SET modules = x'c08db701'"}
        << QStringLiteral("module table 1 claims 3000000 modules, more than 255");
    QTest::newRow("3,000,000 modules that are there")
        << QByteArrayList{"UPDATE layouts SET modules = "
                          "CAST(x'c08db701' || zeroblob(9000000) AS BLOB)"}
        << QStringLiteral("module table 1 takes 9000004 bytes, more than 255 modules can");
    // The expected error names the impossible place.
    QTest::newRow("a place beyond 32 bits")
        << QByteArrayList{"UPDATE layouts SET modules = x'01' || x'00' || x'00' "
                          "|| x'ffffffff7f'"}
        << QStringLiteral("module table 1 holds the impossible place");
    // Without the cycles table the file is not recognised as this program's archive.
    QTest::newRow("no cycles table")
        << QByteArrayList{"DROP TABLE cycles"} << QStringLiteral("not an archive of this program");
}

// Builds a valid three-cycle archive with the full table, so the layouts table holds a row for the
// UPDATE statements to change, then applies the row's SQL and expects the reader to refuse the
// file.
void TestArchive::craftedArchivesRefused()
{
    QFETCH(QByteArrayList, statements);
    QFETCH(QString, error);
    // Spaces in the data tag become dashes in the file name.
    const QString fileName = m_dir.filePath(
        QStringLiteral("crafted-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '-'));
    {
        ArchiveWriter writer(settingsFor(fileName));
        writer.start();
        CycleSource source;
        for (int n = 0; n < 3; ++n)
            writer.takeCycle(source.next(fullTable(), StartMs + n * CycleMs));
        writer.finish();
    }
    SqliteDatabase db;
    QVERIFY(db.open(fileName, false));
    for (const QByteArray &statement : statements)
        QVERIFY2(db.exec(statement.constData()), qPrintable(db.error()));
    db.close();

    ArchiveReader reader;
    ArchiveReader::Info info;
    const bool opened = reader.open(fileName);
    // The refusal may come at open or at info; either is accepted.
    QVERIFY(!opened || !reader.info(&info));
    QVERIFY2(reader.error().contains(error), qPrintable(reader.error()));
    // If open let the file through, the error carries the damage prefix, and forEachCycle must
    // refuse on its own with the same reason, so reading does not depend on info having been
    // called first.
    if (opened) {
        QVERIFY(
            reader.error().startsWith(QStringLiteral("damaged or not written by this program")));
        QVERIFY(!reader.forEachCycle(0, StartMs + 3 * CycleMs, {},
                                     [](const CompletedCycle &) { return true; }));
        QVERIFY2(reader.error().contains(error), qPrintable(reader.error()));
    }
}

void TestArchive::killedWriterLeavesReadableFile()
{
    constexpr int CyclesBeforeKill = 300;
    const QString fileName = m_dir.filePath(QStringLiteral("killed.sqlite"));
    QProcess child;
    // The child is this same binary in child mode.
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(ChildOption), fileName});
    QVERIFY(child.waitForStarted());
    qint64 published = 0;
    // Lines are read until the child has announced 300 cycles; each wait for output may take up to
    // 30 seconds, and if one times out the loop ends and the check below fails.
    while (published < CyclesBeforeKill && child.waitForReadyRead(30000)) {
        while (child.canReadLine())
            published = child.readLine().trimmed().toLongLong();
    }
    QVERIFY(published >= CyclesBeforeKill);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    // Lines still buffered after the kill are drained, so published is the child's last announced
    // count.
    while (child.canReadLine())
        published = child.readLine().trimmed().toLongLong();

    ArchiveReader reader;
    QVERIFY2(reader.open(fileName), qPrintable(reader.error()));
    ArchiveReader::Info info;
    QVERIFY(reader.info(&info));
    // Something was committed, and never more than was handed over.
    QVERIFY(info.cycles > 0 && info.cycles <= published);
    // What was committed is whole: the same cycles as the child made, in order.
    CycleSource source;
    const QList<CompletedCycle> kept = readCycles(reader, 0, info.lastMs);
    QCOMPARE(qint64(kept.size()), info.cycles);
    for (int i = 0; i < kept.size(); ++i) {
        const CompletedCycle expected = source.next(fullTable(), StartMs + i * CycleMs);
        QVERIFY2(differenceOf(kept[i], expected).isEmpty(),
                 qPrintable(differenceOf(kept[i], expected)));
    }

    // A writer carries on in it.
    ArchiveWriter writer(settingsFor(fileName));
    QSignalSpy lines(&writer, &CycleOutput::diagnostic);
    writer.start();
    QVERIFY(lines.value(0).value(0).toString().startsWith(
        QStringLiteral("Archive: %1, %2 cycles since ").arg(fileName).arg(info.cycles)));
    // The same source continues, so this cycle has the next sequence and comes one step after the
    // last kept.
    const CompletedCycle more = source.next(fullTable(), info.lastMs + CycleMs);
    writer.takeCycle(more);
    writer.finish();
    // The reader opened before the new writer sees the cycle written since.
    const QList<CompletedCycle> after = readCycles(reader, more.timeMs, more.timeMs);
    QCOMPARE(after.size(), 1);
    QVERIFY(differenceOf(after[0], more).isEmpty());
}

// Three cycles are written, 20 are offered while no new pages can be had, then 5 after the limit
// is lifted; failures gathers the lines prefixed ### and figure reads a pipeline metric, or -1 if
// it is missing.
void TestArchive::fullDiskReportedOnceAndSurvived()
{
    constexpr int Before = 3;
    constexpr int WhileFull = 20;
    constexpr int After = 5;
    const QString fileName = m_dir.filePath(QStringLiteral("full.sqlite"));
    CyclePipeline pipeline;
    QSignalSpy lines(&pipeline, &CyclePipeline::diagnostic);
    auto *writer = new ArchiveWriter(settingsFor(fileName));
    pipeline.addOutput(writer);
    const auto failures = [&] {
        QStringList found;
        for (const QList<QVariant> &line : std::as_const(lines)) {
            if (line[0].toString().startsWith(QLatin1String("###")))
                found << line[0].toString();
        }
        return found;
    };
    const auto figure = [&](const char *name) {
        for (const OutputMetrics::Entry &entry : pipeline.metrics()->entries()) {
            if (entry.name == QLatin1String(name))
                return qint64(entry.value);
        }
        return qint64(-1);
    };
    // Swings from one end of the range to the other: a cycle never fits in what is left
    // of a page, so each needs a page of its own.
    CycleSource source(true);
    QList<CompletedCycle> published;
    const auto publish = [&](int count) {
        for (int n = 0; n < count; ++n) {
            // Times follow the count published, dropped cycles included, so the timeline moves on
            // while the disk is full.
            published << source.next(fullTable(), StartMs + published.size() * CycleMs);
            pipeline.publishCycle(published.last());
        }
    };
    publish(Before);
    QTRY_COMPARE(figure("bsensor_archive_cycles_total"), qint64(Before));
    // No page beyond those the file has: a full disk.
    QMetaObject::invokeMethod(
        writer, [writer] { writer->setPageLimit(1); }, Qt::BlockingQueuedConnection);
    publish(WhileFull);
    QTRY_COMPARE(figure("bsensor_archive_dropped_cycles_total"), qint64(WhileFull));
    QVERIFY(figure("bsensor_archive_write_failures_total") >= 1);
    // The figures are set on the writer's thread at once; its line comes as a queued signal.
    QTRY_COMPARE(failures(),
             QStringList{QStringLiteral("###Archive %1: database or disk is full").arg(fileName)});

    // Setting the limit back to 0 must let writing resume.
    QMetaObject::invokeMethod(
        writer, [writer] { writer->setPageLimit(0); }, Qt::BlockingQueuedConnection);
    publish(After);
    QTRY_COMPARE(figure("bsensor_archive_cycles_total"), qint64(Before + After));
    // Recovery is announced with the count lost while full.
    QTRY_COMPARE(lines.last().value(0).toString(),
                 QStringLiteral("Archive %1: writing again, %2 cycles lost meanwhile")
                     .arg(fileName)
                     .arg(WhileFull));
    pipeline.shutdown();
    // Twenty failed writes, but only one failure line.
    QCOMPARE(failures().size(), 1);

    ArchiveReader reader;
    QVERIFY(reader.open(fileName));
    const QList<CompletedCycle> kept = readCycles(reader, 0, published.last().timeMs);
    QCOMPARE(kept.size(), Before + After);
    for (int i = 0; i < kept.size(); ++i) {
        // Kept cycles are published 0 to 2 and then 23 to 27: for example kept[3] is
        // published[23].
        const CompletedCycle &expected = published[i < Before ? i : i + WhileFull];
        QVERIFY2(differenceOf(kept[i], expected).isEmpty(),
                 qPrintable(differenceOf(kept[i], expected)));
    }
}

void TestArchive::readerReadsWhileWriting()
{
    const QString fileName = m_dir.filePath(QStringLiteral("live.sqlite"));
    CyclePipeline pipeline;
    pipeline.addOutput(new ArchiveWriter(settingsFor(fileName)));
    CycleSource source;
    const QVector<ModuleReading> table = fullTable();
    pipeline.publishCycle(source.next(table, StartMs));
    ArchiveReader reader;
    // Retried because the writer creates the file on its own thread, out of step with this one.
    QTRY_VERIFY(reader.open(fileName));
    // Committed without waiting for more cycles or the end.
    const auto count = [&] {
        ArchiveReader::Info info;
        return reader.info(&info) ? info.cycles : -1;
    };
    // One cycle must become visible with no further cycles and no shutdown.
    QTRY_COMPARE(count(), qint64(1));
    for (int n = 1; n < 100; ++n) {
        pipeline.publishCycle(source.next(table, StartMs + n * CycleMs));
        if (n % 10 == 0) {
            const QList<CompletedCycle> cycles = readCycles(reader, 0, StartMs + n * CycleMs);
            QVERIFY(!cycles.isEmpty());
            // Each read sees an unbroken run from sequence 1, so its last sequence equals its
            // length.
            QCOMPARE(cycles.last().sequence, quint64(cycles.size()));
        }
    }
    QTRY_COMPARE(count(), qint64(100));
    pipeline.shutdown();
}

// Two pipelines aim writers at one file; the first claims it, the second must be refused and its
// cycles must not reach the file.
void TestArchive::secondWriterIsRefused()
{
    const QString fileName = m_dir.filePath(QStringLiteral("shared.sqlite"));
    CyclePipeline first;
    CyclePipeline second;
    QSignalSpy firstLines(&first, &CyclePipeline::diagnostic);
    QSignalSpy secondLines(&second, &CyclePipeline::diagnostic);
    first.addOutput(new ArchiveWriter(settingsFor(fileName)));
    // Waiting for the first writer's line makes sure it holds the file before the second tries.
    QTRY_COMPARE(firstLines.size(), 1);
    second.addOutput(new ArchiveWriter(settingsFor(fileName)));
    QTRY_COMPARE(secondLines.size(), 1);
    QCOMPARE(firstLines[0][0].toString(), QStringLiteral("Archive: %1, new").arg(fileName));
    QCOMPARE(secondLines[0][0].toString(),
             QStringLiteral("###Archive %1: in use by another program").arg(fileName));
    CycleSource firstSource;
    CycleSource secondSource;
    const QVector<ModuleReading> table = tableOf({{0, 0, 1}, {0, 1, 2}, {1, 0, 3}});
    for (int n = 0; n < 5; ++n) {
        CompletedCycle mine = firstSource.next(table, StartMs + n * CycleMs);
        // Node ids tell the two writers' cycles apart in the file.
        mine.nodeId = 1;
        first.publishCycle(mine);
        CompletedCycle theirs = secondSource.next(table, StartMs + n * CycleMs);
        theirs.nodeId = 2;
        second.publishCycle(theirs);
    }
    first.shutdown();
    second.shutdown();
    ArchiveReader reader;
    QVERIFY(reader.open(fileName));
    const QList<CompletedCycle> kept = readCycles(reader, 0, StartMs + 5 * CycleMs);
    QCOMPARE(kept.size(), 5);
    for (const CompletedCycle &cycle : kept)
        QCOMPARE(cycle.nodeId, 1);
    // The first one let go when it ended (the killed writer's case shows the same after a
    // crash): the next program writes.
    ArchiveWriter next(settingsFor(fileName));
    QSignalSpy nextLines(&next, &CycleOutput::diagnostic);
    next.start();
    QVERIFY2(nextLines.value(0).value(0).toString().startsWith(QStringLiteral("Archive: ")),
             qPrintable(nextLines.value(0).value(0).toString()));
    next.finish();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly one option and a file name switch to child mode, which loops until killed; any other
    // command line runs the tests.
    if (argc == 3 && qstrcmp(argv[1], ChildOption) == 0)
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestArchive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archive.moc"
