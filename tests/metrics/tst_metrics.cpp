// The health and metrics endpoint, asked over HTTP: the Prometheus page for a known state,
// the health answer for each state of the read-out, the --metrics option of the real program
// and a read-out of the session against the simulated node.
#include "canbuserror.h"
#include "commandlineoptions.h"
#include "cyclepipeline.h"
#include "metricsserver.h"
#include "prometheustext.h"
#include "sessionfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <limits>

namespace {
// Exit code that badEndpointStartsNothing expects when the program refuses a --metrics value.
constexpr int ExitBadArguments = 2;
// Bound on one HTTP exchange in request(). When it passes, the caller gets a Reply with status 0,
// which the polling loops below treat as "not yet".
constexpr int ReplyWaitMs = 10000;
// Bound on waiting for a child process, both for it to exit and for it to print an expected line.
constexpr int ProgramWaitMs = 30000;
// How much later than the status a request may be answered on a loaded machine.
constexpr int LatenessMarginSeconds = 60;

const QString Program = QStringLiteral(BSENSOR_MONITOR_PATH);

// Milliseconds of std::chrono::steady_clock. The status times that the tests publish are set
// relative to this value, so an age of 2500 ms means takenSteadyMs minus 2500.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What request() keeps of one HTTP answer. Status 0 with empty fields means no answer came in
// time.
struct Reply
{
    int status = 0;
    QString contentType;
    QString allow;
    QByteArray body;
};

// Sends verb to path on the loopback port through a fresh manager, with the proxy switched off,
// and blocks in QSignalSpy::wait's local event loop until the reply finishes. sendCustomRequest
// lets the same call carry GET, POST or DELETE.
Reply request(int port, const QString &path, const QByteArray &verb = "GET")
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const QNetworkRequest httpRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    QNetworkReply *reply = manager.sendCustomRequest(httpRequest, verb);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Reply result;
    // On timeout the reply is aborted and deleted, and the still-default Reply is returned.
    if (!finished.wait(ReplyWaitMs)) {
        reply->abort();
        delete reply;
        return result;
    }
    // When no HTTP response arrived, for example because the connection was refused, the attribute
    // is empty and toInt() gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    result.allow = QString::fromLatin1(reply->rawHeader("Allow"));
    result.body = reply->readAll();
    delete reply;
    return result;
}

// The sample of one metric on a scrape page; NaN when the page lacks it.
double sampleOf(const QByteArray &page, const QString &name)
{
    // A line counts only if it splits into exactly two space-separated parts whose first part
    // equals name, and the first such line wins. "bsensor_modules 7" gives 7, while "# TYPE
    // bsensor_modules gauge" has four parts and is skipped.
    for (const QByteArray &line : page.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && QString::fromLatin1(parts[0]) == name) {
            bool ok = false;
            const double value = parts[1].toDouble(&ok);
            // An unreadable value gives NaN just like an absent one, so a check such as "> 0"
            // stays false.
            return ok ? value : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// A metrics server on a pipeline of its own, as the program runs it.
class Endpoint
{
public:
    // Takes a free port, binds the server to IPv4 loopback only and hands it to the pipeline. It
    // then syncs, so the server's thread has handled what the pipeline queued before the first
    // request.
    Endpoint() : m_port(fixture::freeTcpPort())
    {
        MetricsSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.port = quint16(m_port);
        m_server = new MetricsServer(settings);
        m_pipeline.addOutput(m_server);
        sync();
    }

    int port() const { return m_port; }
    // The pipeline's table of output figures, written directly by metricsPage as another output
    // would write it.
    OutputMetrics *figures() { return m_pipeline.metrics(); }
    // Passes the status through the pipeline, then waits via sync() so the next request already
    // sees it.
    void publish(const MonitorStatus &status)
    {
        m_pipeline.publishStatus(status);
        sync();
    }

private:
    // Returns once the output has taken everything published before.
    void sync()
    {
        // Returns when the server's thread has run the empty lambda, and with it every event
        // queued to that thread earlier. BlockingQueuedConnection deadlocks if the server lives in
        // the calling thread, so it must live in another one.
        QMetaObject::invokeMethod(
            m_server, [] {}, Qt::BlockingQueuedConnection);
    }

    // Declared before m_pipeline and set in the initializer list, so the port is known when the
    // constructor body builds the settings.
    int m_port = 0;
    CyclePipeline m_pipeline;
    // Kept only as the target for sync(); this class never deletes it.
    MetricsServer *m_server = nullptr;
};

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString err;
};
} // namespace

class TestMetrics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metricsPage();
    void valueText_data();
    void valueText();
    void health_data();
    void health();
    void otherPathsAndMethods_data();
    void otherPathsAndMethods();
    void acceptedEndpoints_data();
    void acceptedEndpoints();
    void badEndpointStartsNothing_data();
    void badEndpointStartsNothing();
    void programServes_data();
    void programServes();
    void liveReadout();

private:
    QProcessEnvironment environment() const;

    // One temporary folder for the whole test case. environment() hands it to child processes as
    // HOME and as their XDG runtime and data folders.
    QTemporaryDir m_dir;
};

// Stops the whole case early if the folder could not be made, since every child process depends on
// it.
void TestMetrics::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Child processes run with the offscreen platform and with their user folders inside m_dir. Their
// CAN channel is derived from a port freshly picked on each call.
QProcessEnvironment TestMetrics::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"),
                       fixture::channelForPort(fixture::freeTcpPort()));
    return environment;
}

void TestMetrics::metricsPage()
{
    Endpoint endpoint;
    MonitorStatus status;
    status.readoutRunning = true;
    status.configValid = true;
    status.modules = 7;
    status.intervalSeconds = 4;
    // The status is taken now and its last cycle 2500 ms earlier, so the page's age is 2.5 s plus
    // however long the request took.
    status.takenSteadyMs = steadyNowMs();
    status.lastCycleSteadyMs = status.takenSteadyMs - 2500;
    status.cycles = 1234;
    status.measurementFrames = 34552;
    status.canFramesDropped = 3;
    status.emergencies = 5;
    status.bootups = 2;
    status.watchdogOutages = 1;
    status.tcpClients = 2;
    // Beyond a double's 53 bits: a counter must keep every digit.
    status.tcpBytesSent = (quint64(1) << 53) + 1;
    status.logRecords = 1200;
    status.logWriteFailures = 4;
    endpoint.publish(status);
    // Figures set directly in the table must appear on the page beside the ones derived from the
    // status.
    endpoint.figures()->set(QStringLiteral("bsensor_mqtt_connected"), OutputMetrics::Kind::Gauge,
                            QStringLiteral("Connected."), 1);
    endpoint.figures()->set(QStringLiteral("bsensor_archive_rows_total"),
                            OutputMetrics::Kind::Counter,
                            QStringLiteral("Rows in C:\\archive\nsecond line"), 10);
    // A name with a space is not a valid metric name; the page must leave it out entirely.
    endpoint.figures()->set(QStringLiteral("bsensor archive"), OutputMetrics::Kind::Gauge,
                            QStringLiteral("Not a name the format allows."), 1);

    const Reply reply = request(endpoint.port(), QStringLiteral("/metrics"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QStringLiteral("text/plain; version=0.0.4; charset=utf-8"));
    const QString page = QString::fromUtf8(reply.body);

    // Name, type and value for each metric. The MQTT figures not set here are still expected, with
    // value 0.
    const QList<std::tuple<const char *, const char *, const char *>> expected{
        {"bsensor_cycles_total", "counter", "1234"},
        {"bsensor_measurement_frames_total", "counter", "34552"},
        {"bsensor_can_frames_dropped_total", "counter", "3"},
        {"bsensor_emergencies_total", "counter", "5"},
        {"bsensor_bootups_total", "counter", "2"},
        {"bsensor_readout_running", "gauge", "1"},
        {"bsensor_config_valid", "gauge", "1"},
        {"bsensor_modules", "gauge", "7"},
        {"bsensor_watchdog_outages_total", "counter", "1"},
        {"bsensor_tcp_clients", "gauge", "2"},
        {"bsensor_tcp_bytes_sent_total", "counter", "9007199254740993"},
        {"bsensor_log_records_total", "counter", "1200"},
        {"bsensor_log_write_failures_total", "counter", "4"},
        {"bsensor_mqtt_connected", "gauge", "1"},
        {"bsensor_mqtt_messages_published_total", "counter", "0"},
        {"bsensor_mqtt_queue_length", "gauge", "0"},
        {"bsensor_mqtt_messages_dropped_total", "counter", "0"},
        {"bsensor_archive_rows_total", "counter", "10"},
    };
    for (const auto &[name, type, value] : expected) {
        // Requires the TYPE line to be followed directly by the sample, each on a line of its own.
        const QString block = QStringLiteral("\n# TYPE %1 %2\n%1 %3\n").arg(name, type, value);
        QVERIFY2(page.contains(block), qPrintable(block));
        // "name " at the start of a line occurs once, so no metric is written twice.
        QCOMPARE(page.count(QStringLiteral("\n%1 ").arg(name)), 1);
        QVERIFY2(page.contains(QStringLiteral("# HELP %1 ").arg(name)), name);
    }
    QVERIFY(page.contains("# HELP bsensor_mqtt_connected Connected.\n"));
    QVERIFY(
        page.contains("# HELP bsensor_archive_rows_total Rows in C:\\\\archive\\nsecond line\n"));
    QVERIFY(!page.contains("bsensor archive"));
    const double age = sampleOf(reply.body, QStringLiteral("bsensor_last_cycle_age_seconds"));
    QVERIFY2(age >= 2.5 && age < 2.5 + LatenessMarginSeconds, qPrintable(page));

    // Every line is HELP, TYPE or a sample, each metric in that order, with one sample or
    // (a family) one per label set.
    static const QRegularExpression sampleLine(QStringLiteral(
        "^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[a-z_]+=\"[^\"]*\"(,[a-z_]+=\"[^\"]*\")*\\})? "
        "(-?[0-9.e+]+|NaN|\\+Inf|-Inf)$"));
    // The page must end in a newline. chopped(1) then removes it, so split leaves no empty last
    // element.
    QVERIFY(page.endsWith(QLatin1Char('\n')));
    const QStringList lines = page.chopped(1).split(QLatin1Char('\n'));
    // Walks metric by metric: i points at HELP, i+1 at TYPE and i+2 at the first sample, whose
    // name the other two must carry. The inner loop consumes further non-# lines as more samples
    // of that name and leaves i at the next HELP.
    for (int i = 0; i < lines.size();) {
        // At least three lines, HELP, TYPE and one sample, must remain for each metric.
        QVERIFY2(i + 2 < lines.size(), qPrintable(lines[i]));
        const QRegularExpressionMatch first = sampleLine.match(lines[i + 2]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[i + 2]));
        const QString name = first.captured(1);
        QVERIFY2(lines[i].startsWith(QStringLiteral("# HELP %1 ").arg(name)), qPrintable(lines[i]));
        QVERIFY2(lines[i + 1].startsWith(QStringLiteral("# TYPE %1 ").arg(name)),
                 qPrintable(lines[i + 1]));
        for (i += 3; i < lines.size() && !lines[i].startsWith(QLatin1Char('#')); ++i) {
            const QRegularExpressionMatch sample = sampleLine.match(lines[i]);
            QVERIFY2(sample.hasMatch() && sample.captured(1) == name, qPrintable(lines[i]));
        }
    }
    // Every CAN bus error kind appears as its own labelled sample at 0, and the bus state appears
    // as 0.
    for (int kind = 0; kind < CanBusError::KindCount; ++kind)
        QVERIFY(
            page.contains(QStringLiteral("\nbsensor_can_bus_errors_total{kind=\"%1\"} 0\n")
                              .arg(QLatin1String(CanBusError::label(CanBusError::Kind(kind))))));
    QVERIFY(page.contains(QStringLiteral("\nbsensor_can_bus_state 0\n")));
}

void TestMetrics::valueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("+Inf") << std::numeric_limits<double>::infinity() << "+Inf";
    QTest::newRow("-Inf") << -std::numeric_limits<double>::infinity() << "-Inf";
    QTest::newRow("whole") << 42.0 << "42";
    QTest::newRow("fraction") << -2.5 << "-2.5";
    QTest::newRow("shortest that reads back") << 0.1 << "0.1";
    // Large values are expected in exponent form rather than as 22 digits.
    QTest::newRow("large") << 1e21 << "1e+21";
}

void TestMetrics::valueText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // A locale with a decimal comma must not reach the page.
    const QLocale previous;
    // With German as default, a locale-aware formatter would write -2.5 as "-2,5". The default is
    // restored before QCOMPARE, which returns on failure, so later rows never run in German.
    QLocale::setDefault(QLocale(QLocale::German));
    const QString formatted = PrometheusText::formatValue(value);
    QLocale::setDefault(previous);
    QCOMPARE(formatted, text);
}

void TestMetrics::health_data()
{
    QTest::addColumn<bool>("published");
    QTest::addColumn<bool>("running");
    // Milliseconds before now; -1 for never.
    QTest::addColumn<int>("statusAgeMs");
    QTest::addColumn<int>("lastCycleAgeMs");
    // How long ago the read-out started waiting for a cycle.
    QTest::addColumn<int>("awaitedForMs");
    QTest::addColumn<int>("code");
    // %1 stands for whole seconds, at least those given.
    QTest::addColumn<QString>("text");
    // Lowest seconds value the body may show; health() allows up to LatenessMarginSeconds more.
    QTest::addColumn<int>("seconds");

    // With the 5000 ms watchdog limit that health() sets, 1500 ms lies under the limit and gives
    // 200. 12500 ms lies over it and gives 503 with at least 12 s.
    QTest::newRow("running, recent cycle")
        << true << true << 0 << 1500 << 1500 << 200 << "ok: last read-out cycle %1 s ago" << 1;
    QTest::newRow("running, stale cycle")
        << true << true << 0 << 12500 << 12500 << 503 << "no read-out cycle for %1 s" << 12;
    // No cycle yet but awaited for 9500 ms: 503, counting from the wait's start, 9 s.
    QTest::newRow("running, no cycle since the start")
        << true << true << 0 << -1 << 9500 << 503 << "no read-out cycle for %1 s" << 9;
    // A 600 s old cycle still gives 200, because the wait for the new first cycle is only 1000 ms
    // old.
    QTest::newRow("restarted after an old cycle")
        << true << true << 0 << 600000 << 1000 << 200 << "ok: read-out started, first cycle awaited"
        << 0;
    // A stopped read-out gives 200 whatever the age of its last cycle.
    QTest::newRow("stopped") << true << false << 0 << 600000 << -1 << 200 << "ok: read-out stopped"
                             << 0;
    QTest::newRow("no status") << false << false << 0 << -1 << -1 << 503
                               << "no status from the program yet" << 0;
    // Status taken 40500 ms ago: 503 with at least 40 s.
    QTest::newRow("status stopped coming")
        << true << false << 40500 << -1 << -1 << 503 << "no status from the program for %1 s" << 40;
}

void TestMetrics::health()
{
    QFETCH(bool, published);
    QFETCH(bool, running);
    QFETCH(int, statusAgeMs);
    QFETCH(int, lastCycleAgeMs);
    QFETCH(int, awaitedForMs);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, seconds);

    Endpoint endpoint;
    if (published) {
        const qint64 now = steadyNowMs();
        MonitorStatus status;
        status.readoutRunning = running;
        status.intervalSeconds = 1;
        status.watchdogLimitMs = 5000;
        status.takenSteadyMs = now - statusAgeMs;
        // Negative ages become -1 rather than now + 1.
        status.lastCycleSteadyMs = lastCycleAgeMs < 0 ? -1 : now - lastCycleAgeMs;
        status.cycleAwaitedSinceSteadyMs = awaitedForMs < 0 ? -1 : now - awaitedForMs;
        endpoint.publish(status);
    }
    const Reply reply = request(endpoint.port(), QStringLiteral("/healthz"));
    QCOMPARE(reply.status, code);
    QVERIFY(reply.contentType.startsWith(QLatin1String("text/plain")));
    const QString body = QString::fromUtf8(reply.body);
    // Splits the expected text at %1, escapes each piece and joins the pieces with (\d+), anchored
    // by ^ and \n$, so the body must be exactly that one line. For "no read-out cycle for 12 s\n"
    // the capture is 12.
    QStringList parts = text.split(QStringLiteral("%1"));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression pattern(QLatin1Char('^') + parts.join(QStringLiteral("(\\d+)"))
                                     + QStringLiteral("\n$"));
    const QRegularExpressionMatch match = pattern.match(body);
    QVERIFY2(match.hasMatch(), qPrintable(body));
    if (text.contains(QLatin1String("%1"))) {
        const int shown = match.captured(1).toInt();
        QVERIFY2(shown >= seconds && shown < seconds + LatenessMarginSeconds, qPrintable(body));
    }
}

void TestMetrics::otherPathsAndMethods_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");

    QTest::newRow("root: the web view") << QByteArray("GET") << "/" << 200;
    QTest::newRow("unknown") << QByteArray("GET") << "/status" << 404;
    QTest::newRow("below /metrics") << QByteArray("GET") << "/metrics/more" << 404;
    QTest::newRow("longer name") << QByteArray("GET") << "/healthzz" << 404;
    // No status is published here, so 503 shows that the query is ignored and the path is served
    // as /healthz.
    QTest::newRow("query kept apart") << QByteArray("GET") << "/healthz?verbose=1" << 503;
    QTest::newRow("POST /metrics") << QByteArray("POST") << "/metrics" << 405;
    QTest::newRow("DELETE /healthz") << QByteArray("DELETE") << "/healthz" << 405;
}

void TestMetrics::otherPathsAndMethods()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, code);

    Endpoint endpoint;
    const Reply reply = request(endpoint.port(), path, verb);
    QCOMPARE(reply.status, code);
    // A refused method must name the allowed ones in the Allow header.
    if (code == 405)
        QCOMPARE(reply.allow, QStringLiteral("GET, HEAD"));
}

void TestMetrics::acceptedEndpoints_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    // The text endpointText() must return, which is not always the value given.
    QTest::addColumn<QString>("shown");

    QTest::newRow("IPv4") << "127.0.0.1:9187"
                          << "127.0.0.1" << 9187 << "127.0.0.1:9187";
    QTest::newRow("IPv6") << "[::1]:9187"
                          << "::1" << 9187 << "[::1]:9187";
    QTest::newRow("every interface") << "0.0.0.0:1"
                                     << "0.0.0.0" << 1 << "0.0.0.0:1";
    QTest::newRow("highest port") << "[::]:65535"
                                  << "::" << 65535 << "[::]:65535";
    // "*" stands for QHostAddress::Any, IPv4 and IPv6 together.
    QTest::newRow("no host: every interface") << ":9187"
                                              << "*" << 9187 << ":9187";
    // The only host name accepted is localhost, taken as IPv4 loopback and shown as 127.0.0.1.
    QTest::newRow("localhost: IPv4 loopback") << "localhost:9187"
                                              << "127.0.0.1" << 9187 << "127.0.0.1:9187";
}

void TestMetrics::acceptedEndpoints()
{
    QFETCH(QString, value);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, shown);

    CommandLineOptions options;
    QCOMPARE(options.parse({QStringLiteral("bsensor-monitor"), QStringLiteral("--metrics"), value}),
             CommandLineOptions::Outcome::Run);
    QVERIFY(options.metrics.enabled());
    // "*" in the data column means QHostAddress::Any; any other text is parsed as an address.
    QCOMPARE(options.metrics.address, address == QLatin1String("*")
                                          ? QHostAddress(QHostAddress::Any)
                                          : QHostAddress(address));
    QCOMPARE(int(options.metrics.port), port);
    QCOMPARE(options.metrics.endpointText(), shown);

    // Without --metrics the endpoint stays disabled.
    CommandLineOptions without;
    QCOMPARE(without.parse({QStringLiteral("bsensor-monitor")}), CommandLineOptions::Outcome::Run);
    QVERIFY(!without.metrics.enabled());
}

void TestMetrics::badEndpointStartsNothing_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("port 0") << "127.0.0.1:0";
    QTest::newRow("no port") << "127.0.0.1";
    QTest::newRow("host name") << "metrics.example:9187";
    QTest::newRow("no host, no port") << ":";
    QTest::newRow("IPv6 without brackets") << "::1:9187";
    QTest::newRow("port too high") << "[::1]:65536";
    QTest::newRow("empty") << "";
}

void TestMetrics::badEndpointStartsNothing()
{
    QFETCH(QString, value);

    QProcess process;
    process.setProcessEnvironment(environment());
    // Runs the real program on a free server port, with the value joined to the option by "=" so
    // that an empty value still reaches it.
    process.start(Program, {QStringLiteral("--port"), QString::number(fixture::freeServerPort()),
                            QStringLiteral("--metrics=") + value});
    const bool finished = process.waitForFinished(ProgramWaitMs);
    // A program that did not exit is killed and reaped, so no child outlives the row, and the row
    // then fails.
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(finished, "the program started instead of refusing the value");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), ExitBadArguments);
    // The whole standard error must be this one line, with the refused value quoted.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("bsensor-monitor: --metrics: \"%1\" is not ADDR:PORT (such as "
                            "127.0.0.1:9187, [::1]:9187, localhost:9187 or :9187, port 1 to "
                            "65535)\n")
                 .arg(value));
}

void TestMetrics::programServes_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("free port") << false;
    QTest::newRow("port in use") << true;
}

void TestMetrics::programServes()
{
    QFETCH(bool, portTaken);

    // For the "port in use" row it holds a loopback port open until the test ends, so the
    // program's listen on it fails.
    QTcpServer holder;
    int port = 0;
    if (portTaken) {
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        port = holder.serverPort();
    } else {
        port = fixture::freeTcpPort();
    }
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    QProcess monitor;
    monitor.setProcessEnvironment(environment());
    monitor.start(Program, {QStringLiteral("--port"), QString::number(fixture::freeServerPort()),
                            QStringLiteral("--metrics"), endpoint});
    QVERIFY(monitor.waitForStarted());
    // For a taken port, only the text up to the reason is compared; the reason itself is not
    // checked.
    const QString expected = portTaken
                                 ? QStringLiteral("  ###Metrics endpoint: cannot listen on %1: ")
                                 : QStringLiteral("  Metrics endpoint on %1\n");
    QString err;
    // Each try appends newly read standard error to err. The wait also ends when the program has
    // exited, so a crash is not waited out.
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromLocal8Bit(monitor.readAllStandardError()),
         err.contains(expected.arg(endpoint)) || monitor.state() == QProcess::NotRunning),
        ProgramWaitMs);
    QVERIFY2(err.contains(expected.arg(endpoint)), qPrintable(err));
    if (!portTaken) {
        // The window sends its first status within its watch interval.
        Reply reply;
        // Polls because the program answers only once its listener is open, and /healthz answers
        // 503 until the first status arrives.
        QTRY_VERIFY_WITH_TIMEOUT(
            (reply = request(port, QStringLiteral("/healthz")), reply.status == 200),
            ProgramWaitMs);
        QCOMPARE(reply.body, QByteArray("ok: read-out stopped\n"));
    }
    // Either way the program goes on until told to end.
    QCOMPARE(monitor.state(), QProcess::Running);
    // Ends the program with SIGTERM through POSIX kill and expects a normal exit with code 0.
    QCOMPARE(::kill(pid_t(monitor.processId()), SIGTERM), 0);
    QVERIFY(monitor.waitForFinished(ProgramWaitMs));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
}

void TestMetrics::liveReadout()
{
    // Simulated node on its own channel, with three module entries; /metrics is later expected to
    // report 3 modules.
    auto node = fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()),
                                   {{3, 0, 0}, {7, 1, 0}, {5, 0, 0}});
    DtrxTimings timings = node->timings();
    // Scaling the intervals to 0.05 lets cycles come quickly enough for the 20 s bound below.
    timings.intervalScale = 0.05;
    QVERIFY(node->setTimings(timings));

    auto session = fixture::makeSession();
    MetricsSettings settings;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.port = quint16(fixture::freeTcpPort());
    session->cyclePipeline()->addOutput(new MetricsServer(settings));
    session->readConfig();
    QVERIFY(session->config().configValid);
    const QString listening = QStringLiteral("Metrics endpoint on 127.0.0.1:%1").arg(settings.port);
    // The session reports the listening endpoint among its messages; requests wait for that line.
    QTRY_VERIFY(fixture::messages(*session).contains(listening));

    session->startReadout();
    // Polls until at least one cycle is counted. An unreachable page gives NaN, which is never >
    // 0, so the loop keeps trying.
    QTRY_VERIFY_WITH_TIMEOUT(sampleOf(request(settings.port, QStringLiteral("/metrics")).body,
                                      QStringLiteral("bsensor_cycles_total"))
                                 > 0,
                             20000);
    const Reply health = request(settings.port, QStringLiteral("/healthz"));
    QCOMPARE(health.status, 200);
    QVERIFY2(health.body.startsWith("ok: "), health.body.constData());
    const QByteArray page = request(settings.port, QStringLiteral("/metrics")).body;
    QCOMPARE(sampleOf(page, QStringLiteral("bsensor_readout_running")), 1.0);
    QCOMPARE(sampleOf(page, QStringLiteral("bsensor_modules")), 3.0);
    // At least 12 measurement frames must have been counted by now.
    QVERIFY(sampleOf(page, QStringLiteral("bsensor_measurement_frames_total")) >= 12);

    session->stopReadout(QStringLiteral("the operator"));
    // After the stop, health must switch to the stopped answer.
    QTRY_VERIFY(request(settings.port, QStringLiteral("/healthz")).body
                == "ok: read-out stopped\n");
    session->shutdown();
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
