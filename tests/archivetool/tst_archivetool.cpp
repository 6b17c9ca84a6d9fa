// bsensor-archive: each command's output from a small archive of known readings, times as
// ISO 8601 and relative to now, and the exit status of every kind of refusal.
#include "archivewriter.h"
#include "measurement.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {
constexpr int Cycles = 200;
constexpr qint64 SpacingMs = 10 * 60 * 1000;
// The newest cycle is this old when the archive is made, so that "-1h" and the like are
// clear of cycle boundaries however slowly the cases run.
constexpr qint64 NewestAgeMs = 5 * 60 * 1000;
constexpr qint32 RawFullScale = Measurement::MaxValue;
constexpr int Node = 5;
constexpr int RunWaitMs = 60000;
constexpr int ExitUnreadable = 1;
constexpr int ExitBadArguments = 2;

const QString Program = QStringLiteral(BSENSOR_ARCHIVE_PATH);

struct Run
{
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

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
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.err = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'));
    // The text ends with a line end: the last piece is empty.
    run.out.removeLast();
    run.err.removeLast();
    return run;
}

QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Readings chosen so that each command's figures are known: module 3 moves along x only,
// module 7 stands at (3, 4, 12) so |B| is 13, module 9 sits at full scale.
QVector<ModuleReading> modulesOf(int n)
{
    return {
        ModuleReading{0, 0, 3, 0, {3000 + n, 0, 0, 20000 + n}},
        ModuleReading{0, 1, 7, n % 2, {3, 4, 12, 21000}},
        ModuleReading{2, 5, 9, 0, {RawFullScale, -RawFullScale, 1000, 22000}},
        ModuleReading{2, 6, 10, 0, {0, 0, 0, 0}},
        ModuleReading{2, 7, 11, 0, {0, 0, 0, 0}},
    };
}
} // namespace

class TestArchiveTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void exportsJsonLines();
    void refusals_data();
    void refusals();

private:
    qint64 timeOf(int n) const { return m_newestMs - (Cycles - 1 - n) * SpacingMs; }
    QString file() const { return m_dir.filePath(QStringLiteral("archive.sqlite")); }

    QTemporaryDir m_dir;
    qint64 m_newestMs = 0;
};

void TestArchiveTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    m_newestMs = nowMs - nowMs % 1000 - NewestAgeMs;
    ArchiveSettings settings;
    settings.fileName = file();
    ArchiveWriter writer(settings);
    writer.start();
    for (int n = 0; n < Cycles; ++n) {
        CompletedCycle cycle;
        cycle.sequence = quint64(n + 1);
        cycle.timeMs = timeOf(n);
        cycle.nodeId = Node;
        cycle.intervalSeconds = int(SpacingMs / 1000);
        cycle.modules = modulesOf(n);
        writer.takeCycle(cycle);
    }
    MonitorEvent boot;
    boot.type = MonitorEvent::Type::Bootup;
    boot.timeMs = timeOf(10);
    boot.nodeId = Node;
    writer.takeEvent(boot);
    MonitorEvent emergency;
    emergency.timeMs = timeOf(20);
    emergency.nodeId = Node;
    emergency.code = 0x8130;
    emergency.bytes = QByteArray::fromHex("30810001");
    emergency.moduleCounts = {2, 0, 1, 0};
    writer.takeEvent(emergency);
    writer.finish();
}

void TestArchiveTool::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The output's first lines, and how many there are in all.
    QTest::addColumn<QStringList>("firstLines");
    QTest::addColumn<int>("lineCount");

    const QString header = QStringLiteral("time,seq,node,address,string,x,y,z,temperature");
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
    const auto plain = [&](int n, int index) {
        const ModuleReading module = modulesOf(n)[index];
        return row(n, module, module.values[0], module.values[1], module.values[2]);
    };

    QTest::newRow("info") << QStringList{QStringLiteral("info"), file()}
                          << QStringList{QStringLiteral("file: ") + file(),
                                         QStringLiteral("from: ") + utc(timeOf(0)),
                                         QStringLiteral("to: ") + utc(timeOf(Cycles - 1)),
                                         QStringLiteral("cycles: %1").arg(Cycles),
                                         QStringLiteral("modules: 5 (3,7,9-11)"),
                                         QStringLiteral("events: 2")}
                          << 7;
    QTest::newRow("export all") << QStringList{QStringLiteral("export"), file()}
                                << QStringList{header,      plain(0, 0), plain(0, 1), plain(0, 2),
                                               plain(0, 3), plain(0, 4), plain(1, 0)}
                                << 1 + 5 * Cycles;
    QTest::newRow("export of chosen modules in a range")
        << QStringList{QStringLiteral("export"),    file(),
                       QStringLiteral("--modules"), QStringLiteral("9,3"),
                       QStringLiteral("--from"),    utc(timeOf(70)),
                       QStringLiteral("--to"),      utc(timeOf(71))}
        << QStringList{header, plain(70, 0), plain(70, 2), plain(71, 0), plain(71, 2)} << 5;
    // 1000 * 45000 / 0x7FFFFF is 5.36: whole Gauss, cut toward zero.
    const ModuleReading fullScale = modulesOf(0)[2];
    QTest::newRow("export in Gauss")
        << QStringList{QStringLiteral("export"),
                       file(),
                       QStringLiteral("--modules=9"),
                       QStringLiteral("--gauss"),
                       QStringLiteral("4.5T"),
                       QStringLiteral("--to"),
                       utc(timeOf(0))}
        << QStringList{header, row(0, fullScale, 45000, -45000, 5)} << 2;
    QTest::newRow("zone given, not UTC")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=3"),
                       QStringLiteral("--from"),
                       QDateTime::fromMSecsSinceEpoch(timeOf(Cycles - 1), QTimeZone(7200))
                           .toString(Qt::ISODateWithMs)}
        << QStringList{header, plain(Cycles - 1, 0)} << 2;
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
    QTest::newRow("up to half an hour ago")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=7"),
                       QStringLiteral("--to=-30m")}
        << QStringList{header, plain(0, 1)} << 1 + Cycles - 3;
    QTest::newRow("the last week and the last 600 s")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--modules=7"),
                       QStringLiteral("--from=-7d"), QStringLiteral("--to=-600s")}
        << QStringList{header, plain(0, 1)} << 1 + Cycles - 1;
    QTest::newRow("events")
        << QStringList{QStringLiteral("events"), file()}
        << QStringList{QStringLiteral("time,type,node,code,bytes,ok,module_counts,"
                                      "total_modules,interval,seconds"),
                       utc(timeOf(10)) + QStringLiteral(",bootup,5,0,,0,0;0;0;0,0,0,0"),
                       utc(timeOf(20))
                           + QStringLiteral(",emergency,5,33072,30810001,0,"
                                            "2;0;1;0,0,0,0")}
        << 3;
    QTest::newRow("events in a range")
        << QStringList{QStringLiteral("events"), file(), QStringLiteral("--from"), utc(timeOf(11))}
        << QStringList{QStringLiteral("time,type,node,code,bytes,ok,module_counts,"
                                      "total_modules,interval,seconds"),
                       utc(timeOf(20))
                           + QStringLiteral(",emergency,5,33072,30810001,0,"
                                            "2;0;1;0,0,0,0")}
        << 2;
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
    QTest::newRow("stats in Gauss over a range")
        << QStringList{QStringLiteral("stats"), file(), QStringLiteral("--gauss=1.4T"),
                       QStringLiteral("--from"), utc(timeOf(Cycles - 2))}
        << QStringList{QStringLiteral("address,string,slot,count,x_min,x_max,x_mean,y_min,"
                                      "y_max,y_mean,z_min,z_max,z_mean,b_min,b_max,b_mean,"
                                      "temperature_min,temperature_max,temperature_mean"),
                       QStringLiteral("3,0,0,2,5.0,5.0,5.0,0.0,0.0,0.0,0.0,0.0,0.0,5.0,5.0,"
                                      "5.0,20198.0,20199.0,20198.5")}
        << 6;
    QTest::newRow("a range with nothing")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--to"), utc(timeOf(0) - 1)}
        << QStringList{header} << 1;
}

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
    QCOMPARE(last.value(QStringLiteral("seq")).toInteger(), Cycles);
    QCOMPARE(last.value(QStringLiteral("node")).toInt(), Node);
    QCOMPARE(last.value(QStringLiteral("address")).toInt(), 9);
    QCOMPARE(last.value(QStringLiteral("string")).toInt(), 2);
    QCOMPARE(last.value(QStringLiteral("slot")).toInt(), 5);
    QCOMPARE(last.value(QStringLiteral("x")).toInt(), 25000);
    QCOMPARE(last.value(QStringLiteral("y")).toInt(), -25000);
    QCOMPARE(last.value(QStringLiteral("z")).toInt(), 2);
    QCOMPARE(last.value(QStringLiteral("temperature")).toInt(), 22000);
    const QJsonObject middle = QJsonDocument::fromJson(run.out[1].toUtf8()).object();
    QCOMPARE(middle.value(QStringLiteral("status")).toInt(), (Cycles - 1) % 2);
}

void TestArchiveTool::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    if (notes.open(QIODevice::WriteOnly))
        notes.write(QByteArray(4096, 'n'));
    const QString missing = m_dir.filePath(QStringLiteral("missing.sqlite"));

    QTest::newRow("missing file") << QStringList{QStringLiteral("info"), missing} << ExitUnreadable
                                  << missing + QStringLiteral(": no such file");
    QTest::newRow("not an archive") << QStringList{QStringLiteral("export"), text} << ExitUnreadable
                                    << text + QStringLiteral(": not an archive");
    QTest::newRow("no command") << QStringList{} << ExitBadArguments
                                << QStringLiteral("give a command");
    QTest::newRow("no file") << QStringList{QStringLiteral("info")} << ExitBadArguments
                             << QStringLiteral("give a command");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("dump"), file()} << ExitBadArguments
        << QStringLiteral("\"dump\" is not a command");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("info"), file(), QStringLiteral("--fast")} << ExitBadArguments
        << QStringLiteral("Unknown option");
    QTest::newRow("bad time") << QStringList{QStringLiteral("export"), file(),
                                             QStringLiteral("--from"), QStringLiteral("yesterday")}
                              << ExitBadArguments
                              << QStringLiteral("--from: \"yesterday\" is not an ISO 8601 time");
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
    QTest::newRow("bad full scale")
        << QStringList{QStringLiteral("export"), file(), QStringLiteral("--gauss=3T")}
        << ExitBadArguments << QStringLiteral("--gauss: \"3T\" is not 4.5T, 2.5T or 1.4T");
    QTest::newRow("option of another command")
        << QStringList{QStringLiteral("events"), file(), QStringLiteral("--modules=3")}
        << ExitBadArguments << QStringLiteral("--modules does not go with events");
}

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
