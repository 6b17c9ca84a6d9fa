// The HTTP endpoint as a client meets it: every path answers GET and HEAD alike with the same
// security headers, the caps close hostile connections with one line per episode, the live
// channel carries cycles and drops a page that stops reading, and /metrics carries every
// module's values.
#include "cyclepipeline.h"
#include "metricsserver.h"
#include "metricssettings.h"
#include "webhistory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Upper bound on every wait in these tests; the polling loops return as soon as they have what
// they need, so the bound only matters when the server neither answers nor closes.
constexpr int WaitMs = 10000;

// Listening on port 0 lets the system pick an unused port; the port number is read back and the
// probe releases it when it goes out of scope, and the Endpoint then listens there.
int freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free TCP port: %s", qPrintable(probe.errorString()));
    return probe.serverPort();
}

// One parsed HTTP response; status stays 0 when the status line has no second field that reads as
// a number.
struct Reply
{
    int status = 0;
    // Because names are lowercased here, lookups such as "content-type" match however the server
    // cases them; a repeated header keeps only its last value, since QMap::insert replaces.
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Splits the responses in bytes (as many as are whole); a HEAD response has no body.
QList<Reply> parseReplies(QByteArray bytes, bool head = false)
{
    // Each pass takes one whole response off the front of bytes, e.g. "HTTP/1.1 200
    // OK\r\nContent-Length: 2\r\n\r\nhi" gives status 200 and body "hi" and leaves the rest for
    // the next pass.
    QList<Reply> replies;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return replies;
        Reply reply;
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        // The status is the second space-separated field of the first line, so "HTTP/1.1 405
        // Method Not Allowed" gives 405.
        reply.status = lines.value(0).split(' ').value(1).toInt();
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            reply.headers.insert(line.left(colon).trimmed().toLower(),
                                 line.mid(colon + 1).trimmed());
        }
        // A HEAD reply announces the GET body's length but sends no body, so its length is forced
        // to 0; without this the parser would wait for bytes that never come. A reply without
        // Content-Length also counts as bodiless.
        const qsizetype length = head ? 0 : reply.headers.value("content-length").toLongLong();
        // A body not yet fully received ends parsing; only the whole responses so far are
        // returned, and the caller reads more and parses again from the start.
        if (bytes.size() < end + 4 + length)
            return replies;
        reply.body = bytes.mid(end + 4, length);
        // Dropping the consumed bytes is what lets pipelined responses on one connection be split
        // one by one.
        bytes.remove(0, end + 4 + length);
        replies << reply;
    }
}

// Writes the bytes and reads until the server closes or `count` whole responses came.
QList<Reply> exchange(QTcpSocket *socket, const QByteArray &bytes, int count = 1, bool head = false)
{
    // An empty bytes writes nothing, which turns this into a plain read of what the server sends
    // next.
    socket->write(bytes);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Stops at the first of: timeout, `count` whole responses, or the server closing; everything
    // received is parsed again on each pass.
    while (timer.elapsed() < WaitMs && parseReplies(received, head).size() < count
           && socket->state() == QAbstractSocket::ConnectedState) {
        socket->waitForReadyRead(100);
        received += socket->readAll();
    }
    // Picks up bytes that arrived together with the close, after the state check has already ended
    // the loop.
    received += socket->readAll();
    return parseReplies(received, head);
}

// A fresh connection per call; an empty list on connect failure makes the caller's size check fail
// instead of dereferencing a missing reply.
QList<Reply> request(int port, const QByteArray &bytes, int count = 1, bool head = false)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(WaitMs))
        return {};
    return exchange(&socket, bytes, count, head);
}

// Builds a minimal HTTP/1.1 request with the Host header and no body; the method is free text, so
// it serves for HEAD too.
QByteArray get(const QByteArray &method, const QByteArray &path)
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Draining the read buffer keeps the socket processing events so the server's close is noticed;
// returns false if still connected after WaitMs.
bool waitClosed(QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < WaitMs) {
        socket->waitForReadyRead(50);
        socket->readAll();
    }
    return socket->state() != QAbstractSocket::ConnectedState;
}

// The endpoint on a pipeline of its own, as the program runs it, with its lines kept.
class Endpoint
{
public:
    // Settings start from their defaults, bound to loopback on a free port, and adjust runs
    // afterwards so a test can lower a single limit. The diagnostic hookup is made before the
    // server is added, so a line emitted while adding it is kept.
    explicit Endpoint(const std::function<void(MetricsSettings *)> &adjust = {})
        : m_port(freeTcpPort())
    {
        MetricsSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.port = quint16(m_port);
        if (adjust)
            adjust(&settings);
        QObject::connect(&m_pipeline, &CyclePipeline::diagnostic, &m_pipeline,
                         [this](const QString &line) { m_lines << line; });
        m_server = new MetricsServer(settings);
        m_pipeline.addOutput(m_server);
        // A blocking queued call into the server's thread returns only after that thread has run
        // everything queued before it, so a test can connect right after construction.
        sync();
    }

    int port() const { return m_port; }
    CyclePipeline *pipeline() { return &m_pipeline; }
    // Lines so far (the test's event loop must have run for the latest to be here).
    QStringList lines() const { return m_lines; }
    // Counts only lines starting with "###" that contain part; an empty part matches every such
    // line, since QString::contains of an empty string is true, which idleConnectionClosed uses to
    // count all of them.
    int failureLines(const QString &part) const
    {
        int count = 0;
        for (const QString &line : m_lines)
            count += line.startsWith(QLatin1String("###")) && line.contains(part) ? 1 : 0;
        return count;
    }
    // The count is read on the server's own thread by a blocking queued call, so the test never
    // reads it while that thread changes it; the call blocks until done, which needs the server to
    // live in another thread.
    int liveClients()
    {
        int clients = 0;
        QMetaObject::invokeMethod(
            m_server, [&] { clients = m_server->liveClients(); }, Qt::BlockingQueuedConnection);
        return clients;
    }
    // An empty blocking call works as a barrier: once it returns, every cycle or event queued to
    // the server before it has been handled.
    void sync()
    {
        QMetaObject::invokeMethod(
            m_server, [] {}, Qt::BlockingQueuedConnection);
    }

private:
    int m_port = 0;
    CyclePipeline m_pipeline;
    MetricsServer *m_server = nullptr;
    QStringList m_lines;
};

// 128 modules on four strings; module 5 silent, the rest with readings that tell them apart.
CompletedCycle sampleCycle(quint64 sequence, int fullScaleGauss, int modules = 128)
{
    // timeMs is a base plus one second per sequence, so sequence 2 gives 1700000002000 ms, which
    // /metrics shows as last-update 1700000002.
    CompletedCycle cycle;
    cycle.sequence = sequence;
    cycle.timeMs = 1700000000000 + qint64(sequence) * 1000;
    cycle.nodeId = 24;
    cycle.intervalSeconds = 1;
    cycle.fullScaleGauss = fullScaleGauss;
    for (int i = 0; i < modules; ++i) {
        ModuleReading module;
        // Index 3 lands on string 0, slot 3, address 4, the module the live and metrics checks
        // look at.
        module.string = i / MaxModulesPerString;
        module.slot = i % MaxModulesPerString;
        module.address = i + 1;
        // Index 3 gives x 4000, y -8000, z 3000 and temperature 21503, which /metrics renders as
        // 21.503; x and y grow with the index so each module's readings differ.
        module.values = {qint32(1000 * (i + 1)), qint32(-2000 * (i + 1)), 3000, 21500 + i};
        // Every module but address 5 gets the mask 0xF, which the live channel shows as 15 at the
        // end of a module's array; address 5 gets 0.
        module.received = module.address == 5 ? 0 : 0xF;
        cycle.modules << module;
    }
    return cycle;
}

} // namespace

// Every slot that talks HTTP builds its own Endpoint on a fresh port, so the tests share no server
// state.
class TestWeb : public QObject
{
    Q_OBJECT

private slots:
    void pathsAnswerGetAndHeadAlike_data();
    void pathsAnswerGetAndHeadAlike();
    void otherMethodsRefused();
    void hostileRequestsClosed_data();
    void hostileRequestsClosed();
    void slowButWellFormedRequestsServed();
    void connectionCap();
    void idleConnectionClosed();
    void notAllowedRefused();
    void liveChannelCarriesCycles();
    void stalledPageDropped();
    void alarmListFollowsTransitions();
    void moduleFigures_data();
    void moduleFigures();
    void historyThinnedWithGaps();
    void grafanaDashboardMatchesMetrics();
};

// Each row gives a path, the status both methods must get and the content-type prefix; the health
// check answers 503 until a status is published, and a path climbing out of the page's folder gets
// 404.
void TestWeb::pathsAnswerGetAndHeadAlike_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("page") << QByteArray("/") << 200 << QByteArray("text/html");
    QTest::newRow("script") << QByteArray("/app.js") << 200 << QByteArray("text/javascript");
    QTest::newRow("chart library")
        << QByteArray("/third_party/uplot/uPlot.esm.js") << 200 << QByteArray("text/javascript");
    QTest::newRow("style") << QByteArray("/style.css") << 200 << QByteArray("text/css");
    QTest::newRow("metrics") << QByteArray("/metrics") << 200 << QByteArray("text/plain");
    QTest::newRow("health before a status")
        << QByteArray("/healthz") << 503 << QByteArray("text/plain");
    QTest::newRow("snapshot") << QByteArray("/api/snapshot") << 200
                              << QByteArray("application/json");
    QTest::newRow("history") << QByteArray("/api/history?address=3") << 200
                             << QByteArray("application/json");
    QTest::newRow("history without address")
        << QByteArray("/api/history") << 400 << QByteArray("text/plain");
    QTest::newRow("unknown api") << QByteArray("/api/start") << 404 << QByteArray("text/plain");
    QTest::newRow("out of the page's folder")
        << QByteArray("/../metricsserver.cpp") << 404 << QByteArray("text/plain");
}

// Two separate connections send GET and HEAD for the same path; both must carry the same status,
// type and security headers.
void TestWeb::pathsAnswerGetAndHeadAlike()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);

    Endpoint endpoint;
    const QList<Reply> got = request(endpoint.port(), get("GET", path));
    const QList<Reply> head = request(endpoint.port(), get("HEAD", path), 1, true);
    QCOMPARE(got.size(), 1);
    QCOMPARE(head.size(), 1);
    for (const Reply &reply : {got.first(), head.first()}) {
        QCOMPARE(reply.status, status);
        // startsWith leaves room for a charset parameter after the type.
        QVERIFY2(reply.headers.value("content-type").startsWith(type),
                 reply.headers.value("content-type").constData());
        QVERIFY(reply.headers.value("content-security-policy").contains("script-src 'self'"));
        QVERIFY(!reply.headers.value("content-security-policy").contains("unsafe-inline"));
        QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
    }
    QVERIFY(!got.first().body.isEmpty());
    QVERIFY(head.first().body.isEmpty());
    // HEAD announces exactly the length GET actually sent, e.g. a 2048-byte page gives
    // "content-length: 2048" with an empty body.
    QCOMPARE(head.first().headers.value("content-length"),
             QByteArray::number(got.first().body.size()));
}

// Read-only: nothing can be changed through the endpoint, whatever the method.
void TestWeb::otherMethodsRefused()
{
    Endpoint endpoint;
    // Each method carries a two-byte body declared by Content-Length; the test expects 405 with an
    // Allow of "GET, HEAD" for all five, not a body refusal.
    for (const QByteArray method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const QByteArray bytes = method
                                 + " /api/snapshot HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 2\r\n\r\n{}";
        const QList<Reply> replies = request(endpoint.port(), bytes);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().status, 405);
        QCOMPARE(replies.first().headers.value("allow"), QByteArray("GET, HEAD"));
    }
}

void TestWeb::hostileRequestsClosed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    // Filler lines are 112 bytes each ("X-Filler: ", 100 'a', CRLF), added until the request
    // passes 40 KiB with no blank line, well over the 16 KiB the expected line names.
    QByteArray endless = "GET / HTTP/1.1\r\nHost: x\r\n";
    while (endless.size() < 40 * 1024)
        endless += "X-Filler: " + QByteArray(100, 'a') + "\r\n";
    QTest::newRow("endless header") << endless << 431 << "request header from 127.0.0.1 over 16";
    // No blank line and nothing more sent: the server can only answer when its header timeout runs
    // out, hence 408.
    QTest::newRow("header that never ends")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Y: z") << 408 << "not complete within";
    // Only the header arrives; 413 must come from the declared 100000-byte length alone.
    QTest::newRow("large body") << QByteArray("GET / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n")
                                << 413 << "request with a body";
    // A chunked body is refused the same way, with the same line, although it declares no length.
    QTest::newRow("chunked body") << QByteArray(
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
                                  << 413 << "request with a body";
}

// Each is answered, the connection closed, and the episode told in one line however often it
// recurs.
void TestWeb::hostileRequestsClosed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QString, line);

    // The header timeout is cut to 300 ms so the three 408 attempts end quickly.
    Endpoint endpoint([](MetricsSettings *settings) { settings->limits.headerTimeoutMs = 300; });
    // The same offence three times over must still give a single line.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
        QVERIFY(socket.waitForConnected(WaitMs));
        const QList<Reply> replies = exchange(&socket, bytes);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().status, status);
        QVERIFY(waitClosed(&socket));
    }
    // After the line appears, a further 100 ms and a second count catch a late repeat.
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.failureLines(line), 1, WaitMs);
    QTest::qWait(100);
    QCOMPARE(endpoint.failureLines(line), 1);
}

// The caps count a header's bytes once, however they arrive, and a keep-alive connection's
// requests one by one.
void TestWeb::slowButWellFormedRequestsServed()
{
    Endpoint endpoint;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
    QVERIFY(socket.waitForConnected(WaitMs));
    // 72-byte filler lines ("X-Filler: ", 60 'b', CRLF) bring the header just past 12 KiB, under
    // the 16 KiB bound.
    QByteArray header = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
    while (header.size() < 12 * 1024)
        header += "X-Filler: " + QByteArray(60, 'b') + "\r\n";
    header += "\r\n";
    // Sending 512 bytes at a time with 5 ms pauses makes the server see the header in about 25
    // partial reads.
    for (qsizetype at = 0; at < header.size(); at += 512) {
        socket.write(header.mid(at, 512));
        QVERIFY(socket.waitForBytesWritten(WaitMs));
        QTest::qWait(5);
    }
    // Nothing is written; this only reads the reply to the dribbled header, 503 because no status
    // has been published.
    QList<Reply> replies = exchange(&socket, QByteArray());
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().status, 503);
    // Three on one connection, in one write: more than the cap taken together.
    replies = exchange(&socket, header + get("GET", "/metrics") + header, 3);
    QCOMPARE(replies.size(), 3);
    // The middle request is /metrics (200) and the third the health check again (503), so
    // responses come back in request order.
    QCOMPARE(replies.at(1).status, 200);
    QCOMPARE(replies.at(2).status, 503);
}

void TestWeb::connectionCap()
{
    // Four connections fill the endpoint in this test.
    constexpr int Cap = 4;
    Endpoint endpoint([](MetricsSettings *settings) { settings->limits.maxConnections = Cap; });
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // The held connections send nothing; merely being open uses up the cap.
    for (int i = 0; i < Cap; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
        QVERIFY(held.back()->waitForConnected(WaitMs));
    }
    // Each of the three extra connections gets 503, yet only one line, naming the cap of 4, may be
    // written.
    for (int extra = 0; extra < 3; ++extra) {
        const QList<Reply> replies = request(endpoint.port(), get("GET", "/metrics"));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().status, 503);
    }
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.failureLines(QStringLiteral("4 connections open")), 1,
                              WaitMs);
    // The held ones are still served, and once they go, new ones are again.
    QCOMPARE(exchange(held.front().get(), get("GET", "/metrics")).value(0).status, 200);
    // Destroying the sockets closes them; the QTRY retries until the server has freed a slot and a
    // new connection gets 200.
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(request(endpoint.port(), get("GET", "/metrics")).value(0).status, 200,
                              WaitMs);
    // The whole episode, before and after, left one line whatever count it names.
    QCOMPARE(endpoint.failureLines(QStringLiteral("connections open")), 1);
}

void TestWeb::idleConnectionClosed()
{
    // With a 200 ms idle timeout the server itself closes the kept-alive connection soon after the
    // answer.
    Endpoint endpoint([](MetricsSettings *settings) { settings->limits.idleTimeoutMs = 200; });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
    QVERIFY(socket.waitForConnected(WaitMs));
    QCOMPARE(exchange(&socket, get("GET", "/metrics")).value(0).status, 200);
    QVERIFY(waitClosed(&socket));
    // Normal life of a connection, not worth a line.
    QCOMPARE(endpoint.failureLines(QString()), 0);
}

void TestWeb::notAllowedRefused()
{
    Endpoint endpoint([](MetricsSettings *settings) {
        settings->access.allowed << QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"));
    });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
    QVERIFY(socket.waitForConnected(WaitMs));
    QVERIFY(exchange(&socket, get("GET", "/metrics")).isEmpty());
    QVERIFY(waitClosed(&socket));
    QTRY_VERIFY_WITH_TIMEOUT(endpoint.lines().contains(QStringLiteral(
                                 "HTTP connection from 127.0.0.1 refused (not allowed) (the same "
                                 "within a minute is not reported again)")),
                             WaitMs);
}

void TestWeb::liveChannelCarriesCycles()
{
    Endpoint endpoint;
    // The cycle is published and synced before the page connects, so it must arrive in the
    // snapshot event that opens the stream.
    endpoint.pipeline()->publishCycle(sampleCycle(1, 0));
    endpoint.sync();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
    QVERIFY(socket.waitForConnected(WaitMs));
    socket.write(get("GET", "/api/live"));
    QByteArray stream;
    // Each retry of the condition appends the newly read bytes to stream, so the search covers
    // everything received so far.
    QTRY_VERIFY_WITH_TIMEOUT((stream += socket.readAll()).contains("event: snapshot"), WaitMs);
    // The raw bytes are searched because an event stream has no length that parseReplies could
    // use.
    QVERIFY(stream.contains("text/event-stream"));
    QCOMPARE(endpoint.liveClients(), 1);

    endpoint.pipeline()->publishCycle(sampleCycle(2, 0));
    MonitorDiagnostic line;
    line.text = QStringLiteral("a line for the page");
    endpoint.pipeline()->publishDiagnostic(line);
    // The test waits for the diagnostic, published after the second cycle, and then expects that
    // cycle already in the stream.
    QTRY_VERIFY_WITH_TIMEOUT((stream += socket.readAll()).contains("a line for the page"), WaitMs);
    // Sequence 1 went out in the snapshot, so the first cycle event found here should be sequence
    // 2.
    const qsizetype at = stream.indexOf("event: cycle\ndata: ");
    QVERIFY(at >= 0);
    // 19 is the length of "event: cycle\ndata: " (12 + 1 + 6); the JSON runs from there to the
    // next newline.
    const QByteArray data = stream.mid(at + 19, stream.indexOf('\n', at + 19) - at - 19);
    const QJsonObject cycle = QJsonDocument::fromJson(data).object();
    QCOMPARE(cycle.value(QLatin1String("seq")).toInt(), 2);
    const QJsonArray modules = cycle.value(QLatin1String("modules")).toArray();
    QCOMPARE(modules.size(), 128);
    // Module index 3 from sampleCycle: string 0, slot 3, address 4, its x, y, z and temperature,
    // and the mask 0xF as 15 last.
    QCOMPARE(modules.at(3).toArray(), (QJsonArray{0, 3, 4, 0, 4000, -8000, 3000, 21503, 15}));
    QCOMPARE(modules.at(4).toArray().last().toInt(), 0); // module 5: silent
}

// A page that stops reading is dropped at the bound while another goes on getting every cycle.
void TestWeb::stalledPageDropped()
{
    Endpoint endpoint;
    QTcpSocket stalled, reading;
    for (QTcpSocket *socket : {&stalled, &reading}) {
        // A one-byte read buffer stops QTcpSocket from draining the kernel, so the server's writes
        // back up while the request still goes out.
        socket->setReadBufferSize(1);
        socket->connectToHost(QHostAddress::LocalHost, quint16(endpoint.port()));
        QVERIFY(socket->waitForConnected(WaitMs));
        socket->write(get("GET", "/api/live"));
        QVERIFY(socket->waitForBytesWritten(WaitMs));
    }
    // A read buffer size of 0 is unlimited, so this page reads everything from now on while the
    // other stays stalled.
    reading.setReadBufferSize(0);
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.liveClients(), 2, WaitMs);
    QByteArray last;
    // Publishes until the server drops one page, or at most 20000 cycles; every 50 cycles a sync
    // and a drain keep the reading page up to date.
    for (quint64 sequence = 1; endpoint.liveClients() == 2 && sequence < 20000; ++sequence) {
        endpoint.pipeline()->publishCycle(sampleCycle(sequence, 0));
        if (sequence % 50 == 0) {
            endpoint.sync();
            reading.waitForReadyRead(1);
            last = reading.readAll().right(64);
        }
    }
    // Only the stalled page may have been dropped.
    QCOMPARE(endpoint.liveClients(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.failureLines(QStringLiteral("stopped reading")), 1, WaitMs);
    // A distinct sequence, found as "\"seq\":99999" in the compact JSON, proves the remaining page
    // still gets cycles after the drop.
    endpoint.pipeline()->publishCycle(sampleCycle(99999, 0));
    QByteArray tail;
    QTRY_VERIFY_WITH_TIMEOUT((tail += reading.readAll()).contains("\"seq\":99999"), WaitMs);
}

// The page lists an alarm until it is gone: raised, cleared but not acknowledged, then gone.
void TestWeb::alarmListFollowsTransitions()
{
    Endpoint endpoint;
    // Fetches the snapshot on a new connection at each call and renders each alarm as
    // "rule/module: state", e.g. "field high/5: active".
    const auto listed = [&endpoint] {
        const QJsonObject snapshot = QJsonDocument::fromJson(
                                         request(endpoint.port(), get("GET", "/api/snapshot"))
                                             .value(0)
                                             .body)
                                         .object();
        QStringList states;
        for (const QJsonValue &alarm : snapshot.value(QLatin1String("alarms")).toArray())
            states << QStringLiteral("%1/%2: %3")
                          .arg(alarm[QLatin1String("rule")].toString())
                          .arg(alarm[QLatin1String("module")].toInt())
                          .arg(alarm[QLatin1String("state")].toString());
        return states;
    };
    MonitorEvent event;
    event.type = MonitorEvent::Type::Alarm;
    event.alarm.rule = QStringLiteral("field high");
    event.alarm.module = 5;
    event.alarm.string = 0;
    event.alarm.severity = QStringLiteral("major");
    event.alarm.quantity = QStringLiteral("B");
    event.alarm.unit = QStringLiteral("raw");
    // Each transition paired with the list it must leave; Gone must empty the list.
    const QList<QPair<AlarmTransition::State, QStringList>> steps{
        {AlarmTransition::State::Active, {QStringLiteral("field high/5: active")}},
        {AlarmTransition::State::ClearedUnacknowledged,
         {QStringLiteral("field high/5: cleared unacknowledged")}},
        {AlarmTransition::State::Gone, {}},
    };
    for (const auto &[state, expected] : steps) {
        event.alarm.state = state;
        endpoint.pipeline()->publishEvent(event);
        // Syncing first means the server has handled the event before the snapshot is requested.
        endpoint.sync();
        QCOMPARE(listed(), expected);
    }
}

void TestWeb::moduleFigures_data()
{
    QTest::addColumn<int>("fullScale");
    QTest::addColumn<QString>("x4");
    QTest::addColumn<QString>("unit");

    // 4000 counts at 45000 G full scale: 4000 * 45000 / 8388607 = 21.46, truncated.
    QTest::newRow("Gauss") << 45000 << "21"
                           << "G";
    // A full scale of 0 leaves the values as counts, labelled raw.
    QTest::newRow("raw") << 0 << "4000"
                         << "raw";
}

void TestWeb::moduleFigures()
{
    QFETCH(int, fullScale);
    QFETCH(QString, x4);
    QFETCH(QString, unit);

    Endpoint endpoint;
    endpoint.pipeline()->publishCycle(sampleCycle(1, fullScale));
    // The second cycle's time, 1700000002000 ms, is what the last-update value must show in
    // seconds.
    endpoint.pipeline()->publishCycle(sampleCycle(2, fullScale));
    endpoint.sync();
    const QList<Reply> replies = request(endpoint.port(), get("GET", "/metrics"));
    QCOMPARE(replies.size(), 1);
    const QString page = QString::fromUtf8(replies.first().body);
    // The labels of module index 3, which is address 4 on string 0.
    const QString labels = QStringLiteral("node=\"24\",string=\"0\",address=\"4\"");
    QVERIFY2(page.contains(QStringLiteral("bsensor_module_field{%1,axis=\"x\",unit=\"%2\"} %3\n")
                               .arg(labels, unit, x4)),
             qPrintable(page.left(4000)));
    QVERIFY(page.contains(
        QStringLiteral("bsensor_module_field{%1,axis=\"B\",unit=\"%2\"} ").arg(labels, unit)));
    // Temperature 21503 from sampleCycle is printed in degrees as 21.503.
    QVERIFY(page.contains(
        QStringLiteral("bsensor_module_temperature_celsius{%1} 21.503\n").arg(labels)));
    QVERIFY(page.contains(QStringLiteral("bsensor_module_status{%1} 0\n").arg(labels)));
    QVERIFY(page.contains(
        QStringLiteral("bsensor_module_last_update_timestamp_seconds{%1} 1700000002\n")
            .arg(labels)));
    QVERIFY(page.contains(QStringLiteral("bsensor_build_info{version=\"")));
    // Module 5 was silent: its status stays, its values go.
    QVERIFY(page.contains(
        QStringLiteral("bsensor_module_status{node=\"24\",string=\"0\",address=\"5\"}")));
    QVERIFY(!page.contains(
        QStringLiteral("bsensor_module_field{node=\"24\",string=\"0\",address=\"5\"")));
    // 127 modules with readings (module 5 excluded), with four field lines each, gives 508.
    QCOMPARE(page.count(QStringLiteral("bsensor_module_field{")), 127 * 4);

    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool (Debian package prometheus) is not installed: the exposition format is "
              "not checked");
    QProcess check;
    // promtool reads the exposition from standard input.
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForStarted(WaitMs));
    check.write(replies.first().body);
    // Closing the write channel gives promtool end of input; otherwise it would wait and the test
    // would time out.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(WaitMs));
    // With the default separate channels this reads standard output only.
    const QString output = QString::fromUtf8(check.readAll());
    // promtool's lint also reports advice (counter names, units); errors end the check.
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && !output.contains(QLatin1String("error")),
             qPrintable(output));
}

// An hour of one cycle a second in 60 columns: two readings a column at most, the spike kept,
// a pause shown as a gap.
void TestWeb::historyThinnedWithGaps()
{
    // 3600 seconds minus the 100-second pause gives 3500 cycles for module 7.
    WebHistory history;
    constexpr qint64 StartMs = 1700000000000;
    for (int second = 0; second < 3600; ++second) {
        if (second >= 1800 && second < 1900)
            continue; // the read-out paused
        CompletedCycle cycle;
        cycle.timeMs = StartMs + second * 1000;
        cycle.intervalSeconds = 1;
        ModuleReading module;
        module.address = 7;
        // x stays between 1000 and 1006 (second % 7) except one 900000 spike at second 1234, which
        // thinning must not drop.
        module.values = {second == 1234 ? 900000 : 1000 + second % 7, 0, 0, 20000};
        module.received = 0xF;
        cycle.modules << module;
        history.takeCycle(cycle);
    }
    QJsonObject result;
    QString error;
    // 60 columns over one hour make each column 60 seconds wide.
    QVERIFY(history.query(7, StartMs, StartMs + 3600 * 1000, 60, &result, &error));
    const QJsonArray t = result.value(QLatin1String("t")).toArray();
    const QJsonArray x = result.value(QLatin1String("x")).toArray();
    QCOMPARE(x.size(), t.size());
    // Two readings per column give at most 120 points; the two extra leave room for the edges.
    QVERIFY2(t.size() <= 2 * 60 + 2, qPrintable(QString::number(t.size())));
    QVERIFY(x.contains(900000));
    int gaps = 0;
    for (const QJsonValue &value : x)
        gaps += value.isNull() ? 1 : 0;
    // Exactly one null in x stands for the pause from second 1800 to 1899.
    QCOMPARE(gaps, 1);
    for (int i = 1; i < t.size(); ++i)
        QVERIFY(t.at(i).toDouble() >= t.at(i - 1).toDouble());
}

// The dashboard shipped for Grafana: valid JSON with its panels, every query valid PromQL
// (promtool parses them as rules) and naming only figures the endpoint serves.
void TestWeb::grafanaDashboardMatchesMetrics()
{
    // The dashboard's path comes from the BSENSOR_GRAFANA_JSON macro, set outside this file.
    QFile file(QStringLiteral(BSENSOR_GRAFANA_JSON));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError parseError;
    const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(parseError.errorString()));
    QStringList titles, expressions;
    // Titles come from each top-level panel and queries from every target's expr.
    for (const QJsonValue &panel : dashboard.value(QLatin1String("panels")).toArray()) {
        titles << panel[QLatin1String("title")].toString();
        for (const QJsonValue &target : panel[QLatin1String("targets")].toArray())
            expressions << target[QLatin1String("expr")].toString();
    }
    for (const QString &title :
         {QStringLiteral("Field map, string 0: |B| by module"),
          QStringLiteral("Field map, string 3: |B| by module"), QStringLiteral("Temperatures"),
          QStringLiteral("Cycle rate"), QStringLiteral("Watchdog"), QStringLiteral("MQTT")})
        QVERIFY2(titles.contains(title), qPrintable(title));

    Endpoint endpoint;
    endpoint.pipeline()->publishCycle(sampleCycle(1, 0));
    endpoint.sync();
    const QString page = QString::fromUtf8(
        request(endpoint.port(), get("GET", "/metrics")).value(0).body);
    // Every bsensor_ name in a query must have a "# TYPE name " line on the page, so the dashboard
    // names only figures the endpoint serves.
    const QRegularExpression name(QStringLiteral("\\bbsensor_[a-z_]+"));
    QString rules = QStringLiteral("groups:\n- name: dashboard\n  rules:\n");
    for (int i = 0; i < expressions.size(); ++i) {
        QString expression = expressions.at(i);
        for (const QRegularExpressionMatch &match : name.globalMatch(expression))
            QVERIFY2(page.contains(QStringLiteral("# TYPE %1 ").arg(match.captured())),
                     qPrintable(match.captured()));
        // $node becomes 24, the sample's node, so the query parses as plain PromQL.
        expression.replace(QLatin1String("$node"), QLatin1String("24"));
        // Each query becomes recording rule dashboard_<i> inside a single-quoted YAML scalar, so
        // single quotes are doubled: 'a' becomes ''a''.
        rules += QStringLiteral("  - record: dashboard_%1\n    expr: '%2'\n")
                     .arg(i)
                     .arg(expression.replace(QLatin1String("'"), QLatin1String("''")));
    }
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool (Debian package prometheus) is not installed: queries not parsed");
    QTemporaryDir dir;
    QFile rulesFile(dir.filePath(QStringLiteral("rules.yml")));
    QVERIFY(rulesFile.open(QIODevice::WriteOnly) && rulesFile.write(rules.toUtf8()) > 0);
    rulesFile.close();
    QProcess check;
    // Merged channels put promtool's error text into the failure message.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("rules"), rulesFile.fileName()});
    QVERIFY(check.waitForFinished(WaitMs));
    // A zero exit means every rule parsed; on failure the output and the generated rules are
    // shown.
    QVERIFY2(check.exitCode() == 0, qPrintable(QString::fromUtf8(check.readAll()) + rules));
}

QTEST_MAIN(TestWeb)
#include "tst_web.moc"
