// bsensor-archive: each command's output from a small archive of known readings, times as
// ISO 8601 and relative to now, the units and formats of the exports (the SQLite table read
// back by sqlite3), and the exit status of every kind of refusal.
#include "archivewriter.h"
#include "measurement.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {
// Each cycle carries five modules, so a full export is 1 + 5 × Cycles lines and two cycles of all
// modules make ten rows.
constexpr int Cycles = 200;
// Ten minutes between cycles: the 200 cycles span 199 × 10 min, about 33 hours, well inside "-7d".
constexpr qint64 SpacingMs = 10 * 60 * 1000;
// The newest cycle is this old when the archive is made, so that "-1h" and the like are
// clear of cycle boundaries however slowly the cases run.
constexpr qint64 NewestAgeMs = 5 * 60 * 1000;
// Module 9 reads +RawFullScale on x and -RawFullScale on y, which the Gauss exports turn into plus
// and minus the full scale in Gauss.
constexpr qint32 RawFullScale = Measurement::MaxValue;
// Given to every cycle and event; the exports print it in the node column.
constexpr int Node = 5;
// How long runTool and the sqlite3 check wait for a process before giving up on it.
constexpr int RunWaitMs = 60000;
// Exit statuses the refusals expect: 1 where the file cannot serve as an archive or lacks what a
// command needs, 2 where the arguments are refused.
constexpr int ExitUnreadable = 1;
constexpr int ExitBadArguments = 2;

// Path of the tool under test, from the BSENSOR_ARCHIVE_PATH string-literal macro.
const QString Program = QStringLiteral(BSENSOR_ARCHIVE_PATH);

// Outcome of one run of the tool: exitCode stays -1 if the process hung or crashed, and out and
// err hold one entry per output line without line ends.
struct Run
{
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

// Runs the tool and blocks until it ends or RunWaitMs passes; a run that times out is killed and
// returns exitCode -1 with empty lists, so the exit-code comparison fails instead of the test
// hanging.
Run runTool(const QStringList &arguments)
{
    QProcess process;
    // A zone far from UTC, so that a time read as local would show.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("JST-9"));
    process.setProcessEnvironment(environment);
    process.start(Program, arguments);
    Run run;
    if (!process.waitForFinished(RunWaitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash counts as -1, so no case can take it for a normal exit status.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Splitting gives one piece per line plus a trailing empty one; empty output gives a single
    // empty piece, which the removals below drop, leaving an empty list as commands() and
    // refusals() expect.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.err = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'));
    // The text ends with a line end: the last piece is empty.
    run.out.removeLast();
    run.err.removeLast();
    return run;
}

// Formats an instant as UTC with milliseconds and a trailing Z, the form the cases expect the tool
// to print and to accept; the "no zone" case strips that Z with chopped(1).
QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Readings chosen so that each command's figures are known: module 3 moves along x only,
// module 7 stands at (3, 4, 12) so |B| is 13, module 9 sits at full scale.
QVector<ModuleReading> modulesOf(int n)
{
    // Five modules in the order their rows come out; module 3's x and temperature grow by one per
    // cycle, which the stats means check, module 7's fourth field alternates 0 and 1 and is read
    // back as status, and modules 10 and 11 read zero.
    return {
        ModuleReading{0, 0, 3, 0, {3000 + n, 0, 0, 20000 + n}},
        ModuleReading{0, 1, 7, n % 2, {3, 4, 12, 21000}},
        ModuleReading{2, 5, 9, 0, {RawFullScale, -RawFullScale, 1000, 22000}},
        ModuleReading{2, 6, 10, 0, {0, 0, 0, 0}},
        ModuleReading{2, 7, 11, 0, {0, 0, 0, 0}},
    };
}
} // namespace

// Builds one archive in a temporary directory before any case and runs the tool against it as a
// separate process; the cases only read that archive, apart from the new files some of them write
// beside it.
class TestArchiveTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void exportsJsonLines();
    void gaussKeepsCounts();
    void exportsSqliteTable();
    void refusals_data();
    void refusals();

private:
    // Time of cycle n: n = Cycles - 1 is m_newestMs and each lower n is SpacingMs older, so n = 0
    // lies 199 × 10 min earlier.
    qint64 timeOf(int n) const { return m_newestMs - (Cycles - 1 - n) * SpacingMs; }
    QString file() const { return m_dir.filePath(QStringLiteral("archive.sqlite")); }

    // Holds the archive, the exports and the refusal files, and is removed with the test object.
    QTemporaryDir m_dir;
    // Set once in initTestCase; every expected time comes from it through timeOf.
    qint64 m_newestMs = 0;
};

void TestArchiveTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Drops the milliseconds of now and steps back NewestAgeMs, so every cycle time is a whole
    // second and the newest is five minutes old when the cases start.
    m_newestMs = nowMs - nowMs % 1000 - NewestAgeMs;
    ArchiveSettings settings;
    settings.fileName = file();
    // Cycles and events go in between start() and finish(); the cases run only after finish() has
    // returned.
    ArchiveWriter writer(settings);
    writer.start();
    for (int n = 0; n < Cycles; ++n) {
        CompletedCycle cycle;
        // Sequences run 1 to Cycles, so cycle n shows seq n + 1 in every export.
        cycle.sequence = quint64(n + 1);
        cycle.timeMs = timeOf(n);
        cycle.nodeId = Node;
        // 600 seconds, the spacing of the cycles.
        cycle.intervalSeconds = int(SpacingMs / 1000);
        cycle.modules = modulesOf(n);
        writer.takeCycle(cycle);
    }
    // The three events sit at the times of cycles 10, 20 and 30, so a range starting at cycle 11
    // leaves the last two.
    MonitorEvent boot;
    boot.type = MonitorEvent::Type::Bootup;
    boot.timeMs = timeOf(10);
    boot.nodeId = Node;
    writer.takeEvent(boot);
    // Its type is left as constructed; the events cases expect it listed as emergency, with the
    // code printed as four hex digits and the bytes as hex.
    MonitorEvent emergency;
    emergency.timeMs = timeOf(20);
    emergency.nodeId = Node;
    emergency.code = 0x8130;
    emergency.bytes = QByteArray::fromHex("30810001");
    emergency.moduleCounts = {2, 0, 1, 0};
    writer.takeEvent(emergency);
    // Only a config read fills ok, module counts and total modules; the events export shows them
    // as 1, "2;0;3;0" and 5.
    MonitorEvent config;
    config.type = MonitorEvent::Type::ConfigRead;
    config.timeMs = timeOf(30);
    config.nodeId = Node;
    config.ok = true;
    config.moduleCounts = {2, 0, 3, 0};
    config.totalModules = 5;
    writer.takeEvent(config);
    writer.finish();
}

// Each row gives the tool's arguments, the lines its output must start with, and the total number
// of lines including any header.
void TestArchiveTool::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The output's first lines, and how many there are in all.
    QTest::addColumn<QStringList>("firstLines");
    QTest::addColumn<int>("lineCount");

    // Header of the raw CSV export, shared by every export row below.
    const QString header = QStringLiteral("time,seq,node,address,string,x,y,z,temperature");
    // Builds an expected CSV line for cycle n from the module's address, string and temperature,
    // with x, y and z passed in; plain fills these with the raw values.
    const auto row = [this](int n, const ModuleReading &module, qint32 x, qint32 y, qint32 z) {
        return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
            .arg(utc(timeOf(n)))
            .arg(n + 1)
            .arg(Node)
            .arg(module.address)
            .arg(module.string)
            .arg(x)
            .arg(y)
            .arg(z)
            .arg(module.values[3]);
    };
    // plain(n, index) is the raw row of the module at that index in cycle n: plain(70, 2) is
    // module 9 at cycle 70.
    const auto plain = [&](int n, int index) {
        const ModuleReading module = modulesOf(n)[index];
        return row(n, module, module.values[0], module.values[1], module.values[2]);
    };

    // Expects the span of the cycle times, the cycle count, the five addresses with 9, 10 and 11
    // run together as 9-11, and three events; a seventh line follows that this row does not
    // compare.
    QTest::newRow("info") << QStringList{QStringLiteral("info"), file()}
                          << QStringList{QStringLiteral("file: ") + file(),
                                         QStringLiteral("from: ") + utc(timeOf(0)),
                                         QStringLiteral("to: ") + utc(timeOf(Cycles - 1)),
                                         QStringLiteral("cycles: %1").arg(Cycles),
                                         QStringLiteral("modules: 5 (3,7,9-11)"),
                                         QStringLiteral("events: 3")}
                          << 7;
    // Rows come cycle by cycle and, within a cycle, in module order, so the sixth line is cycle
    // 1's module 3; 1 + 5 × 200 gives 1001 lines.
    QTest::newRow("export all") << QStringList{QStringLiteral("export"), file()}
                                << QStringList{header,      plain(0, 0), plain(0, 1), plain(0, 2),
                                               plain(0, 3), plain(0, 4), plain(1, 0)}
                                << 1 + 5 * Cycles;
    // "9,3" still gives module 3 before 9, and both ends of the range count: cycles 70 and 71, two
    // modules each, plus the header make five lines.
    QTest::newRow("export of chosen modules in a range")
        << QStringList{QStringLiteral("export"),    file(),
                       QStringLiteral("--modules"), QStringLiteral("9,3"),
                       QStringLiteral("--from"),    utc(timeOf(70)),
                       QStringLiteral("--to"),      utc(timeOf(71))}
        << QStringList{header, plain(70, 0), plain(70, 2), plain(71, 0), plain(71, 2)} << 5;
    // 1000 * 45000 / 0x7FFFFF is 5.364419: four decimals, finer than a count (0.0054 G).
    const QString fullScaleRow = QStringLiteral("%1,1,%2,9,2,").arg(utc(timeOf(0))).arg(Node);
    // --gauss here takes its value as a separate argument, 4.5T meaning 45000 G: ±full scale
    // prints ±45000.0000, the temperature stays raw, and --to at the oldest time keeps only cycle
    // 0.
    QTest::newRow("export in Gauss")
        << QStringList{QStringLiteral("export"),
                       file(),
                       QStringLiteral("--modules=9"),
                       QStringLiteral("--gauss"),
                       QStringLiteral("4.5T"),
                       QStringLiteral("--to"),
                       utc(timeOf(0))}
        << QStringList{header, fullScaleRow + QStringLiteral("45000.0000,-45000.0000,5.3644,22000")}
        << 2;
    // Physical units add _G and _C to the column names and divide the temperature by 1000, 22000
    // becoming 22.0000; the full scale comes from --gauss=4.5T.
    QTest::newRow("export in physical units")
        << QStringList{QStringLiteral("export"),
                       file(),
                       QStringLiteral("--modules=9"),
                       QStringLiteral("--units=physical"),
                       QStringLiteral("--gauss=4.5T"),
                       QStringLiteral("--to"),
                       utc(timeOf(0))}
        << QStringList{QStringLiteral("time,seq,node,address,string,x_G,y_G,z_G,temperature_C"),
                       fullScaleRow + QStringLiteral("45000.0000,-45000.0000,5.3644,22.0000")}
        << 2;
    // The newest time written at +02:00 is the same instant, so read with its offset it keeps only
    // the newest cycle; taking its clock time as UTC would put it two hours after the newest cycle
    // and leave only the header.
    QTest::newRow("zone given, not UTC")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=3"),
                       QStringLiteral("--from"),
                       QDateTime::fromMSecsSinceEpoch(timeOf(Cycles - 1), QTimeZone(7200))
                           .toString(Qt::ISODateWithMs)}
        << QStringList{header, plain(Cycles - 1, 0)} << 2;
    // Without the Z the time must count as UTC: read as the tool's local JST-9 it would fall nine
    // hours earlier and let in many more cycles.
    QTest::newRow("no zone: UTC") << QStringList{QStringLiteral("export"), file(),
                                                 QStringLiteral("--modules=3"),
                                                 QStringLiteral("--from"),
                                                 utc(timeOf(Cycles - 1)).chopped(1)}
                                  << QStringList{header, plain(Cycles - 1, 0)} << 2;
    // The newest cycle is five minutes old, then one every ten.
    QTest::newRow("the last hour")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=7"),
                       QStringLiteral("--from"), QStringLiteral("-1h")}
        << QStringList{header, plain(Cycles - 6, 1)} << 1 + 6;
    // --to=-30m drops the cycles 5, 15 and 25 minutes old, leaving Cycles - 3 rows that start at
    // cycle 0.
    QTest::newRow("up to half an hour ago")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=7"),
                       QStringLiteral("--to=-30m")}
        << QStringList{header, plain(0, 1)} << 1 + Cycles - 3;
    // -7d reaches past the oldest cycle, and -600s drops only the newest, five minutes old, since
    // the next is fifteen: Cycles - 1 rows.
    QTest::newRow("the last week and the last 600 s")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=7"),
                       QStringLiteral("--from=-7d"), QStringLiteral("--to=-600s")}
        << QStringList{header, plain(0, 1)} << 1 + Cycles - 1;
    // Each event fills the columns of its kind only; the code in four hex digits.
    QTest::newRow("events")
        << QStringList{QStringLiteral("events"), file()}
        << QStringList{QStringLiteral("time,type,node,code,bytes,ok,module_counts,"
                                      "total_modules,interval,seconds"),
                       utc(timeOf(10)) + QStringLiteral(",bootup,5,,,,,,,"),
                       utc(timeOf(20)) + QStringLiteral(",emergency,5,8130,30810001,,,,,"),
                       utc(timeOf(30)) + QStringLiteral(",config,5,,,1,2;0;3;0,5,,")}
        << 4;
    // Starting at cycle 11's time drops the bootup at cycle 10's time and keeps the other two
    // events: the header plus two lines.
    QTest::newRow("events in a range")
        << QStringList{QStringLiteral("events"), file(), QStringLiteral("--from"), utc(timeOf(11))}
        << QStringList{QStringLiteral("time,type,node,code,bytes,ok,module_counts,"
                                      "total_modules,interval,seconds"),
                       utc(timeOf(20)) + QStringLiteral(",emergency,5,8130,30810001,,,,,")}
        << 3;
    // One line per module after the header, six in all; module 3's x runs 3000 to 3199 over 200
    // cycles, mean 3099.5, and with y and z zero its |B| equals x, while module 7's |B| is 13
    // throughout.
    QTest::newRow("stats")
        << QStringList{QStringLiteral("stats"), file()}
        << QStringList{QStringLiteral("address,string,slot,count,x_min,x_max,x_mean,y_min,"
                                      "y_max,y_mean,z_min,z_max,z_mean,b_min,b_max,b_mean,"
                                      "temperature_min,temperature_max,temperature_mean"),
                       QStringLiteral("3,0,0,200,3000.0,3199.0,3099.5,0.0,0.0,0.0,0.0,0.0,"
                                      "0.0,3000.0,3199.0,3099.5,20000.0,20199.0,20099.5"),
                       QStringLiteral("7,0,1,200,3.0,3.0,3.0,4.0,4.0,4.0,12.0,12.0,12.0,"
                                      "13.0,13.0,13.0,21000.0,21000.0,21000.0")}
        << 6;
    // From cycle 198, two cycles: x of 3198 and 3199 counts at 1.4T becomes 3198 × 14000 /
    // 0x7FFFFF ≈ 5.3372 G and 5.3389 G, mean 5.3381; the temperature stays raw, with one decimal.
    QTest::newRow("stats in Gauss over a range")
        << QStringList{QStringLiteral("stats"), file(), QStringLiteral("--gauss=1.4T"),
                       QStringLiteral("--from"), utc(timeOf(Cycles - 2))}
        << QStringList{QStringLiteral("address,string,slot,count,x_min,x_max,x_mean,y_min,"
                                      "y_max,y_mean,z_min,z_max,z_mean,b_min,b_max,b_mean,"
                                      "temperature_min,temperature_max,temperature_mean"),
                       QStringLiteral("3,0,0,2,5.3372,5.3389,5.3381,0.0000,0.0000,0.0000,"
                                      "0.0000,0.0000,0.0000,5.3372,5.3389,5.3381,20198.0,"
                                      "20199.0,20198.5")}
        << 6;
    // A --to one millisecond before the oldest cycle matches nothing, and the tool still exits 0
    // with the header alone.
    QTest::newRow("a range with nothing")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--to"), utc(timeOf(0) - 1)}
        << QStringList{header} << 1;
}

// Every row must exit 0 with nothing on stderr; only the leading lines are compared, then the
// total count.
void TestArchiveTool::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, firstLines);
    QFETCH(int, lineCount);
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err.join(QLatin1Char('\n'))));
    QCOMPARE(run.out.mid(0, firstLines.size()), firstLines);
    QCOMPARE(run.out.size(), lineCount);
}

// From the newest cycle only, the JSON export gives one object per module, five lines; out[2] is
// module 9 at 2.5T, so ±full scale is ±25000 and a z of 1000 counts is 1000 × 25000 / 0x7FFFFF ≈
// 2.9802.
void TestArchiveTool::exportsJsonLines()
{
    const Run run = runTool({QStringLiteral("export"), file(), QStringLiteral("--format=json"),
                             QStringLiteral("--gauss=2.5T"), QStringLiteral("--from"),
                             utc(timeOf(Cycles - 1))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.size(), 5);
    QJsonParseError error;
    const QJsonObject last = QJsonDocument::fromJson(run.out[2].toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(last.value(QStringLiteral("time")).toString(), utc(timeOf(Cycles - 1)));
    // The newest cycle's sequence equals Cycles.
    QCOMPARE(last.value(QStringLiteral("seq")).toInteger(), Cycles);
    QCOMPARE(last.value(QStringLiteral("node")).toInt(), Node);
    QCOMPARE(last.value(QStringLiteral("address")).toInt(), 9);
    QCOMPARE(last.value(QStringLiteral("string")).toInt(), 2);
    QCOMPARE(last.value(QStringLiteral("slot")).toInt(), 5);
    QCOMPARE(last.value(QStringLiteral("x")).toDouble(), 25000.0);
    QCOMPARE(last.value(QStringLiteral("y")).toDouble(), -25000.0);
    QCOMPARE(last.value(QStringLiteral("z")).toDouble(), 2.9802);
    // The temperature under the MQTT publisher's name.
    QCOMPARE(last.value(QStringLiteral("t")).toInt(), 22000);
    QVERIFY(!last.contains(QStringLiteral("temperature")));
    // out[1] is module 7, whose status alternates with the cycle: 199 % 2 is 1.
    const QJsonObject middle = QJsonDocument::fromJson(run.out[1].toUtf8()).object();
    QCOMPARE(middle.value(QStringLiteral("status")).toInt(), (Cycles - 1) % 2);

    // Events as the MQTT publisher writes them: only the fields of their kind.
    const Run events = runTool({QStringLiteral("events"), file(), QStringLiteral("--format=json")});
    QCOMPARE(events.exitCode, 0);
    // One object per event and no header line.
    QCOMPARE(events.out.size(), 3);
    const auto object = [](const QString &line) {
        return QJsonDocument::fromJson(line.toUtf8()).object();
    };
    // QJsonObject::keys() comes sorted, so the bootup's only three keys are compared in
    // alphabetical order.
    QCOMPARE(object(events.out[0]).keys(),
             (QStringList{QStringLiteral("node"), QStringLiteral("time"), QStringLiteral("type")}));
    const QJsonObject emergency = object(events.out[1]);
    QCOMPARE(emergency.value(QStringLiteral("code")).toString(), QStringLiteral("8130"));
    QCOMPARE(emergency.value(QStringLiteral("bytes")).toString(), QStringLiteral("30810001"));
    QVERIFY(!emergency.contains(QStringLiteral("ok")));
    const QJsonObject config = object(events.out[2]);
    QCOMPARE(config.value(QStringLiteral("ok")).toBool(), true);
    QCOMPARE(config.value(QStringLiteral("moduleCounts")).toArray().size(), 4);
    QCOMPARE(config.value(QStringLiteral("totalModules")).toInt(), 5);
}

// Four decimals of Gauss keep every count: the raw readings come back from them.
void TestArchiveTool::gaussKeepsCounts()
{
    const Run raw = runTool({QStringLiteral("export"), file(), QStringLiteral("--modules=3")});
    const Run gauss = runTool({QStringLiteral("export"), file(), QStringLiteral("--modules=3"),
                               QStringLiteral("--gauss=4.5T")});
    QCOMPARE(gauss.exitCode, 0);
    QCOMPARE(gauss.out.size(), raw.out.size());
    // Index 0 is the header, and section 5 is the x column in both exports; one count at 4.5T is
    // about 0.0054 G, so four decimals move a value by at most 0.00005 G, under a hundredth of a
    // count, and qRound64 gets the count back.
    for (int n = 1; n < raw.out.size(); ++n) {
        const qint64 count = raw.out[n].section(QLatin1Char(','), 5, 5).toLongLong();
        const double value = gauss.out[n].section(QLatin1Char(','), 5, 5).toDouble();
        QCOMPARE(qRound64(value * Measurement::MaxValue / 45000), count);
    }
    // Physical units need a full scale: these cycles recorded none.
    const Run physical = runTool(
        {QStringLiteral("export"), file(), QStringLiteral("--units"), QStringLiteral("physical")});
    // Without --gauss this archive supplies no full scale, so physical units fail with status 1;
    // value(0) yields an empty string rather than failing when stderr is empty.
    QCOMPARE(physical.exitCode, ExitUnreadable);
    QVERIFY2(physical.err.value(0).contains(QStringLiteral("names no full scale: give one with "
                                                           "--gauss")),
             qPrintable(physical.err.join(QLatin1Char('\n'))));
}

// The sqlite3 program reads the table as it is.
void TestArchiveTool::exportsSqliteTable()
{
    // Written inside m_dir so the temporary directory removes it; the name must not exist yet, or
    // the tool refuses.
    const QString out = m_dir.filePath(QStringLiteral("readings.sqlite"));
    // The sqlite format takes the file to write as its own argument; from cycle 198 that is two
    // cycles of five modules, ten rows.
    const Run run = runTool({QStringLiteral("export"), file(), QStringLiteral("--format"),
                             QStringLiteral("sqlite"), out, QStringLiteral("--from"),
                             utc(timeOf(Cycles - 2))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err.join(QLatin1Char('\n'))));
    QProcess sqlite;
    // With -csv sqlite3 prints one line per row and no headers, the outputs of the four statements
    // following one another.
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-csv"), out,
                  QStringLiteral("SELECT * FROM readings WHERE address = 9 ORDER BY time; "
                                 "SELECT name FROM pragma_table_info('readings'); "
                                 "SELECT count(*) FROM readings; "
                                 "SELECT name FROM sqlite_schema WHERE type = 'index' "
                                 "ORDER BY name;")});
    QVERIFY(sqlite.waitForFinished(RunWaitMs));
    const QStringList lines = QString::fromUtf8(sqlite.readAllStandardOutput()).split('\n');
    // The two module-9 rows, oldest first, hold the raw counts and temperature rather than Gauss,
    // with slot 5 and status 0 after address and string.
    QCOMPARE(lines.mid(0, 2), (QStringList{QStringLiteral("%1,%2,5,9,2,5,0,%3,%4,1000,22000")
                                               .arg(utc(timeOf(Cycles - 2)))
                                               .arg(Cycles - 1)
                                               .arg(RawFullScale)
                                               .arg(-RawFullScale),
                                           QStringLiteral("%1,%2,5,9,2,5,0,%3,%4,1000,22000")
                                               .arg(utc(timeOf(Cycles - 1)))
                                               .arg(Cycles)
                                               .arg(RawFullScale)
                                               .arg(-RawFullScale)}));
    // Indexes 2 to 12 hold the eleven column names in table order.
    QCOMPARE(lines.mid(2, 11).join(QLatin1Char(',')),
             QStringLiteral("time,seq,node,address,string,slot,status,x,y,z,temperature"));
    // Index 13 is the row count: two cycles of five modules.
    QCOMPARE(lines.value(13), QStringLiteral("10"));
    // Indexes 14 and 15 are the two index names, sorted.
    QCOMPARE(lines.mid(14, 2),
             (QStringList{QStringLiteral("readings_address"), QStringLiteral("readings_time")}));
    // No file with .part appended to the export's name is left behind.
    QVERIFY(!QFile::exists(out + QStringLiteral(".part")));
}

void TestArchiveTool::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    // A 4096-byte text file: it exists but is no SQLite database, and serves both as an unreadable
    // archive and as an output that must not be overwritten.
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    if (notes.open(QIODevice::WriteOnly))
        notes.write(QByteArray(4096, 'n'));
    // Never created, so the tool finds no file under this name.
    const QString missing = m_dir.filePath(QStringLiteral("missing.sqlite"));

    QTest::newRow("missing file") << QStringList{QStringLiteral("info"), missing} << ExitUnreadable
                                  << missing + QStringLiteral(": no such file");
    QTest::newRow("not an archive") << QStringList{QStringLiteral("export"), text} << ExitUnreadable
                                    << text + QStringLiteral(": not an archive");
    // With no command, or a command without its file, the message is the same.
    QTest::newRow("no command") << QStringList{} << ExitBadArguments
                                << QStringLiteral("give a command");
    QTest::newRow("no file") << QStringList{QStringLiteral("info")} << ExitBadArguments
                             << QStringLiteral("give a command");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("dump"), file()} << ExitBadArguments
        << QStringLiteral("\"dump\" is not a command");
    // Messages are matched by prefix, so this one may go on to name the option.
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("info"), file(), QStringLiteral("--fast")} << ExitBadArguments
        << QStringLiteral("Unknown option");
    QTest::newRow("bad time") << QStringList{QStringLiteral("export"), file(),
                                             QStringLiteral("--from"), QStringLiteral("yesterday")}
                              << ExitBadArguments
                              << QStringLiteral("--from: \"yesterday\" is not an ISO 8601 time");
    // Of the suffixes the other cases use, h, m, s and d, w is none; the message is matched only
    // up to "is not".
    QTest::newRow("bad relative time")
        << QStringList{QStringLiteral("stats"), file(), QStringLiteral("--to=-3w")}
        << ExitBadArguments << QStringLiteral("--to: \"-3w\" is not");
    QTest::newRow("bad modules") << QStringList{QStringLiteral("export"), file(),
                                                QStringLiteral("--modules"), QStringLiteral("3,x")}
                                 << ExitBadArguments
                                 << QStringLiteral("--modules: \"3,x\" is not a list");
    QTest::newRow("bad format") << QStringList{QStringLiteral("export"), file(),
                                               QStringLiteral("--format=xml")}
                                << ExitBadArguments
                                << QStringLiteral("--format: \"xml\" is not csv or json");
    // Only the three full scales named in the message are accepted.
    QTest::newRow("bad full scale")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--gauss=3T")}
        << ExitBadArguments << QStringLiteral("--gauss: \"3T\" is not 4.5T, 2.5T or 1.4T");
    QTest::newRow("from after to")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--from=-1h"),
                       QStringLiteral("--to=-2h")}
        << ExitBadArguments << QStringLiteral("--from must come before --to");
    QTest::newRow("sqlite without a file to write")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--format=sqlite")}
        << ExitBadArguments << QStringLiteral("--format sqlite: give the new file to write");
    // The existing notes.txt as the output: the tool refuses rather than overwrite it, and names
    // the path.
    QTest::newRow("sqlite onto a file that exists")
        << QStringList{QStringLiteral("export"), file(), text, QStringLiteral("--format=sqlite")}
        << ExitBadArguments << QStringLiteral("--format sqlite: %1 exists already").arg(text);
    QTest::newRow("bad units") << QStringList{QStringLiteral("export"), file(),
                                              QStringLiteral("--units=si")}
                               << ExitBadArguments
                               << QStringLiteral("--units: \"si\" is not raw or physical");
    // A copy of the archive with its cycles table dropped by sqlite3; it still opens as a
    // database, and the tool must refuse it with status 1 and a different message from notes.txt.
    const QString tableless = m_dir.filePath(QStringLiteral("tableless.sqlite"));
    QFile::copy(file(), tableless);
    QProcess::execute(QStringLiteral("sqlite3"), {tableless, QStringLiteral("DROP TABLE cycles")});
    QTest::newRow("an archive's id without its tables")
        << QStringList{QStringLiteral("info"), tableless} << ExitUnreadable
        << tableless + QStringLiteral(": not an archive of this program");
    // --modules is refused by events instead of being ignored.
    QTest::newRow("option of another command")
        << QStringList{QStringLiteral("events"), file(), QStringLiteral("--modules=3")}
        << ExitBadArguments << QStringLiteral("--modules does not go with events");
}

// Each refusal writes exactly one line to stderr, beginning with the program name, and nothing to
// stdout; the expected text need only be a prefix of the rest of that line.
void TestArchiveTool::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].startsWith(QStringLiteral("bsensor-archive: ") + error),
             qPrintable(run.err[0]));
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestArchiveTool)
#include "tst_archivetool.moc"
