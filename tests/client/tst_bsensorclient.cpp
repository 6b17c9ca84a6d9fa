/*
 * Tests a sensor client two ways: DataFrameDecoder's static decoding and formatting run
 * in-process, and the built client executable run through QProcess against an in-process
 * MyServerSocket. runClient starts a process, or waits on one already running, and spins the event
 * loop until it exits, then collects its exit code and both output streams. TestServer answers
 * request code 0 with a fixed byte string and records every request code in a spy. Expected
 * records are compared through textLine, so the decoder checks and the printed-output checks use
 * the same strings. Argument errors are expected to exit with 2, and connection or data failures
 * with 1.
 */
#include "dataframedecoder.h"
#include "myserversocket.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using ModuleRecord = DataFrameDecoder::ModuleRecord;
// Registered so that lists of records can be a QTest data column.
Q_DECLARE_METATYPE(QVector<ModuleRecord>)

namespace {
// Every wait on the client process or on its output gives up after this many milliseconds.
constexpr int processTimeoutMs = 15000;
// One 20-byte record. decodesRecords expects it as address 1, x 123, y -56, z 789, temperature
// 235, and the process tests reuse it as the server's reply.
constexpr char exampleRecordHex[] = "00000001"
                                    "0000007B"
                                    "FFFFFFC8"
                                    "00000315"
                                    "000000EB";

// Builds an expected record field by field, in the order the printed line shows them.
ModuleRecord record(qint32 address, qint32 x, qint32 y, qint32 z, qint32 temperature)
{
    ModuleRecord result;
    result.address = address;
    result.x = x;
    result.y = y;
    result.z = z;
    result.temperature = temperature;
    return result;
}

// Each record passes through textLine, so comparing two of these lists checks the count, the order
// and every field at once.
QStringList textLines(const QVector<ModuleRecord> &records)
{
    QStringList lines;
    for (const ModuleRecord &module : records)
        lines << DataFrameDecoder::textLine(module);
    return lines;
}

// Defaults stand for a run that never ended: finished stays false and exitCode stays -1 until
// runClient fills them in.
struct ClientRun
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the client while the event loop keeps serving the server of the test.
ClientRun runClient(const QStringList &arguments, QProcess *process = nullptr)
{
    QProcess local;
    // A caller can pass its own process. If that process is already running, it is only waited for
    // and not restarted. watchesPushedFrames relies on this to collect the end of a --watch run.
    QProcess &client = process ? *process : local;
    if (client.state() == QProcess::NotRunning)
        client.start(QStringLiteral(BSENSOR_CLIENT_PATH), arguments);
    ClientRun run;
    // If the client outlives processTimeoutMs, finished is false and the fields below hold
    // whatever the process has produced so far.
    run.finished = QTest::qWaitFor([&client] { return client.state() == QProcess::NotRunning; },
                                   processTimeoutMs);
    run.exitCode = client.exitCode();
    // Both streams are read only after the wait, so they hold everything the client wrote up to
    // its exit.
    run.out = QString::fromLocal8Bit(client.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(client.readAllStandardError());
    return run;
}

// A server that answers a data request with a fixed reply.
struct TestServer
{
    // The spy is built in the initializer list from server.get(). This works only because server
    // is declared before requests.
    explicit TestServer(const QByteArray &reply)
        : server(std::make_unique<MyServerSocket>(0, nullptr)),
          requests(server.get(), &MyServerSocket::request)
    {
        // The server itself is the lambda's context object, so the connection ends when the server
        // is reset. Only code 0 with a non-empty reply gets an answer. An empty reply therefore
        // gives a server that never answers, which the time-out and watch cases use.
        QObject::connect(server.get(), &MyServerSocket::request, server.get(),
                         [this, reply](int code) {
                             if (code == 0 && !reply.isEmpty())
                                 server->sendToAll(reply);
                         });
    }
    QString port() const { return QString::number(server->serverPort()); }

    // Held by unique_ptr so a test can reset it, which closes the port while the test goes on.
    std::unique_ptr<MyServerSocket> server;
    // Holds one entry per request received. Argument 0 of each entry is the request code.
    QSignalSpy requests;
};
} // namespace

class TestBsensorClient : public QObject
{
    Q_OBJECT

private slots:
    void decodesRecords_data();
    void decodesRecords();
    void reassemblesSplitDeliveries();
    void formatsOutputLines();
    void sendsRequest_data();
    void sendsRequest();
    void reportsFailures_data();
    void reportsFailures();
    void printsCsv();
    void watchesPushedFrames();
};

void TestBsensorClient::decodesRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVector<ModuleRecord>>("records");
    // partialBytes is the count of bytes left over after the last whole 20-byte record.
    QTest::addColumn<int>("partialBytes");

    const QByteArray example = QByteArray::fromHex(exampleRecordHex);
    QTest::newRow("example module")
        << example << QVector<ModuleRecord>{record(1, 123, -56, 789, 235)} << 0;
    // Expecting qint32 min and max here shows that every field is kept as a full signed 32-bit
    // value.
    QTest::newRow("24-bit limits and 32-bit extremes")
        << QByteArray::fromHex("0000001F"
                               "FF800000"
                               "007FFFFF"
                               "80000000"
                               "7FFFFFFF")
        << QVector<ModuleRecord>{record(31, -8388608, 8388607, std::numeric_limits<qint32>::min(),
                                        std::numeric_limits<qint32>::max())}
        << 0;
    QTest::newRow("two modules in order")
        << example
               + QByteArray::fromHex("00000002"
                                     "FFFFFFFF"
                                     "00000000"
                                     "00000100"
                                     "FFFFFF00")
        << QVector<ModuleRecord>{record(1, 123, -56, 789, 235), record(2, -1, 0, 256, -256)} << 0;
    // Empty input gives no records and 0 partial bytes.
    QTest::newRow("empty frame") << QByteArray() << QVector<ModuleRecord>{} << 0;
    // 20 + 7 bytes: one record is decoded and 7 bytes are left over.
    QTest::newRow("trailing partial record")
        << example + QByteArray::fromHex("00000003000000")
        << QVector<ModuleRecord>{record(1, 123, -56, 789, 235)} << 7;
    // 19 bytes, one short of a record: no records are decoded and all 19 count as partial.
    QTest::newRow("partial record only") << example.left(19) << QVector<ModuleRecord>{} << 19;
}

void TestBsensorClient::decodesRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVector<ModuleRecord>, records);
    QFETCH(int, partialBytes);

    const DataFrameDecoder::Frame frame = DataFrameDecoder::decode(bytes);
    QCOMPARE(textLines(frame.records), textLines(records));
    QCOMPARE(frame.partialBytes, partialBytes);
}

void TestBsensorClient::reassemblesSplitDeliveries()
{
    const QByteArray first = QByteArray::fromHex(exampleRecordHex);
    const QByteArray second = QByteArray::fromHex("00000002"
                                                  "00000001"
                                                  "00000002"
                                                  "00000003"
                                                  "00000004");
    DataFrameDecoder decoder;
    QVERIFY(decoder.isEmpty());
    // Deliveries cut across record and field boundaries.
    decoder.append(first.left(3));
    decoder.append(first.mid(3) + second.left(11));
    decoder.append(second.mid(11));
    // The pieces are 3, then 17 + 11 = 28, then 9 bytes, 40 in all. pendingBytes counts them all
    // while they are buffered, before takeFrame.
    QCOMPARE(decoder.pendingBytes(), 40);
    const DataFrameDecoder::Frame frame = decoder.takeFrame();
    QCOMPARE(textLines(frame.records), QStringList({"1 123 -56 789 235", "2 1 2 3 4"}));
    QCOMPARE(frame.partialBytes, 0);
    // takeFrame empties the buffer, so a second call yields no records.
    QVERIFY(decoder.isEmpty());
    QVERIFY(decoder.takeFrame().records.isEmpty());
}

void TestBsensorClient::formatsOutputLines()
{
    // 9:05:07.042 checks the zero padding of hours, minutes and seconds and the three-digit
    // milliseconds.
    const QTime received(9, 5, 7, 42);
    const ModuleRecord module = record(1, 123, -56, 789, 235);
    QCOMPARE(DataFrameDecoder::textLine(module), QStringLiteral("1 123 -56 789 235"));
    QCOMPARE(DataFrameDecoder::frameHeader(3, received, 2),
             QStringLiteral("# frame 3 at 09:05:07.042: 2 modules"));
    // A count of 1 gives the singular "module".
    QCOMPARE(DataFrameDecoder::frameHeader(1, received, 1),
             QStringLiteral("# frame 1 at 09:05:07.042: 1 module"));
    QCOMPARE(DataFrameDecoder::csvHeader(), QStringLiteral("frame,time,address,x,y,z,temperature"));
    QCOMPARE(DataFrameDecoder::csvLine(3, received, module),
             QStringLiteral("3,09:05:07.042,1,123,-56,789,235"));
    // The arguments are the frame number and the leftover byte count.
    QCOMPARE(DataFrameDecoder::partialRecordError(2, 7),
             QStringLiteral("frame 2 ends in a partial record of 7 bytes (records are 20 bytes)"));
}

void TestBsensorClient::sendsRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // The expected request codes: data is 0 (also the default), start is 253, stop is 254, and an
    // interval sends its own value.
    QTest::newRow("data by default") << QStringList() << 0;
    QTest::newRow("data") << QStringList({"--data"}) << 0;
    QTest::newRow("start") << QStringList({"--start"}) << 253;
    QTest::newRow("stop") << QStringList({"--stop"}) << 254;
    QTest::newRow("interval 1") << QStringList({"--interval", "1"}) << 1;
    QTest::newRow("interval 252") << QStringList({"-i", "252"}) << 252;
    QTest::newRow("interval 255") << QStringList({"--interval", "255"}) << 255;
}

void TestBsensorClient::sendsRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    TestServer server(QByteArray::fromHex(exampleRecordHex));

    // The port comes first, then the case's own arguments.
    const ClientRun run = runClient(QStringList({"--port", server.port()}) + arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // QTRY keeps processing events until the server has handled the request.
    QTRY_COMPARE(server.requests.count(), 1);
    QCOMPARE(server.requests.at(0).at(0).toInt(), code);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // The server answers only code 0, so only then does the client print a frame: a header plus
    // one record line.
    if (code == 0) {
        QCOMPARE(lines.size(), 2);
        // The arrival time varies, so the header is checked only at its start and end.
        QVERIFY(lines.at(0).startsWith(QLatin1String("# frame 1 at ")));
        QVERIFY(lines.at(0).endsWith(QLatin1String(": 1 module")));
        QCOMPARE(lines.at(1), QStringLiteral("1 123 -56 789 235"));
    } else {
        QVERIFY(lines.isEmpty());
    }
}

void TestBsensorClient::reportsFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const QByteArray example = QByteArray::fromHex(exampleRecordHex);
    QTest::newRow("interval 253") << QStringList({"--interval", "253"}) << example << 2
                                  << "bsensor-client: invalid interval \"253\"";
    QTest::newRow("interval 0") << QStringList({"--interval", "0"}) << example << 2
                                << "bsensor-client: invalid interval \"0\"";
    QTest::newRow("interval text") << QStringList({"--interval", "ten"}) << example << 2
                                   << "bsensor-client: invalid interval \"ten\"";
    // reportsFailures compares messages as prefixes, so the text after "choose only one of" is not
    // fixed here.
    QTest::newRow("two requests") << QStringList({"--start", "--stop"}) << example << 2
                                  << "bsensor-client: choose only one of";
    QTest::newRow("bad time-out") << QStringList({"--timeout", "-5"}) << example << 2
                                  << "bsensor-client: invalid time-out \"-5\"";
    QTest::newRow("stray argument") << QStringList({"extra"}) << example << 2
                                    << "bsensor-client: unexpected argument \"extra\"";
    // With an empty reply the server never answers, and the client gives up after the 300 ms
    // given, exiting with 1.
    QTest::newRow("nothing sent back") << QStringList({"--timeout", "300"}) << QByteArray() << 1
                                       << "bsensor-client: no frame received within 300 ms";
    // 20 + 7 bytes: the frame decodes one record and leaves 7, which the client reports as an
    // error with exit code 1.
    QTest::newRow("partial record")
        << QStringList() << example + QByteArray(7, '\x01') << 1
        << "bsensor-client: frame 1 ends in a partial record of 7 bytes";
}

void TestBsensorClient::reportsFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    TestServer server(reply);

    const ClientRun run = runClient(QStringList({"--port", server.port()}) + arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    // Only a prefix of stderr is checked. The whole text is printed if the check fails.
    QVERIFY2(run.err.startsWith(error), qPrintable(run.err));
}

void TestBsensorClient::printsCsv()
{
    // One reply carries two records, so one frame gives the CSV header plus two rows.
    TestServer server(QByteArray::fromHex(exampleRecordHex)
                      + QByteArray::fromHex("00000002"
                                            "00000000"
                                            "00000000"
                                            "00000000"
                                            "FFFFFFFF"));
    const ClientRun run = runClient({"--port", server.port(), "--csv"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("frame,time,address,x,y,z,temperature"));
    // The time column varies, so each row is checked at both ends.
    QVERIFY(lines.at(1).startsWith(QLatin1String("1,")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(",1,123,-56,789,235")));
    QVERIFY(lines.at(2).endsWith(QLatin1String(",2,0,0,0,-1")));

    // No server on the port any more: the refusal names host and port.
    const QString port = server.port();
    // The port text is taken first, because port() needs the server. Resetting the server then
    // deletes it and closes the port.
    server.server.reset();
    const ClientRun refused = runClient({"--port", port});
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.startsWith(
                 QStringLiteral("bsensor-client: cannot connect to 127.0.0.1:%1: ").arg(port)),
             qPrintable(refused.err));
}

void TestBsensorClient::watchesPushedFrames()
{
    // An empty reply means requests are never answered. Frames reach the client only through the
    // sendToAll calls below.
    TestServer server{QByteArray()};
    QSignalSpy connectedSpy(server.server.get(), &MyServerSocket::connected);
    QProcess client;
    client.start(QStringLiteral(BSENSOR_CLIENT_PATH), {"--port", server.port(), "--watch"});
    // The test waits for the client to connect before pushing anything, because sendToAll would
    // otherwise reach no client.
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 1, processTimeoutMs);

    QByteArray out;
    // readAllStandardOutput drains the buffer, so output is collected into out and searched as a
    // whole.
    auto waitForOutput = [&](const char *text) {
        return QTest::qWaitFor(
            [&] {
                out += client.readAllStandardOutput();
                return out.contains(text);
            },
            processTimeoutMs);
    };
    server.server->sendToAll(QByteArray::fromHex(exampleRecordHex));
    QVERIFY(waitForOutput("# frame 1 "));
    server.server->sendToAll(QByteArray::fromHex("00000004"
                                                 "00000001"
                                                 "00000002"
                                                 "00000003"
                                                 "00000004"));
    // The test waits for the second record's line including its newline, so the line is complete.
    QVERIFY(waitForOutput("4 1 2 3 4\n"));
    // Watching sends no request of its own.
    QCOMPARE(server.requests.count(), 0);

    const QString port = server.port();
    server.server.reset();
    // Deleting the server closes the connection. runClient does not restart the running process;
    // it only waits for it to exit and reads the rest of its output.
    const ClientRun run = runClient({}, &client);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err,
             QStringLiteral("bsensor-client: connection closed by 127.0.0.1:%1\n").arg(port));
    // Joining out with the rest gives both frames, each a header and one record line: 4 lines.
    const QStringList lines =
        QString::fromLocal8Bit(out + run.out.toLocal8Bit()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith(QLatin1String("# frame 1 at ")));
    QCOMPARE(lines.at(1), QStringLiteral("1 123 -56 789 235"));
    QVERIFY(lines.at(2).startsWith(QLatin1String("# frame 2 at ")));
    QCOMPARE(lines.at(3), QStringLiteral("4 1 2 3 4"));
}

QTEST_GUILESS_MAIN(TestBsensorClient)
#include "tst_bsensorclient.moc"
