// The web view's costs, each against a baseline measured in the same run:
// - in headless Chromium, against the real program reading out a 128-module dtrx-sim: the
//   page's first paint with every module filled (baseline: the browser loading /healthz, a
//   page of one line, from the same endpoint), and the time to apply one cycle from the
//   Performance API (baseline: parsing the same cycle's JSON in the page);
// - the endpoint's cost per cycle per live page on its own thread: one cycle of 128 modules
//   handed to the endpoint with 50 live pages against none (in-process, pages as sockets that
//   read);
// - the read-out's cycle rate of the real program with 50 live pages open against none.
//
// Options: --cycles N (in-process cycles, 2 ms apart, default 2000), --window-s N (seconds the
// cycle rate is counted, default 10), --no-browser.

#include "benchreport.h"
#include "plant.h"
#include "webdriver.h"

#include "completedcycle.h"
#include "cyclepipeline.h"
#include "metricsserver.h"
#include "metricssettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Modules = 128;
constexpr int LivePages = 50;
constexpr int DefaultCycles = 2000;
constexpr int DefaultWindowS = 10;
// Targets: first paint under 1 s, one cycle applied under 16 ms, and a read-out rate with pages of
// at least 95% of the rate without.
constexpr double FirstPaintTargetMs = 1000;
constexpr double ApplyTargetMs = 16;
constexpr double RateTarget = 0.95;
// Upper bound of every waitFor poll: one minute.
constexpr int WaitMs = 60000;
constexpr double NsPerUs = 1000.0;
// The pause between in-process cycles, 2 ms.
constexpr unsigned long CyclePauseUs = 2000;

using Clock = std::chrono::steady_clock;

QString pagePath(Plant *plant, const char *path)
{
    return plant->url(QLatin1String(path));
}

// Polls done every 50 ms while QTest::qWait keeps the event loop turning; returns false once
// WaitMs has passed without success.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > WaitMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The first value varies with sequence mod 97, so consecutive cycles differ. Modules are laid out
// string by string, MaxModulesPerString to a string.
CompletedCycle cycleOf(quint64 sequence)
{
    CompletedCycle cycle;
    cycle.sequence = sequence;
    // Each sequence step adds one second to the time.
    cycle.timeMs = 1700000000000 + qint64(sequence) * 1000;
    cycle.nodeId = 24;
    cycle.intervalSeconds = 1;
    cycle.fullScaleGauss = 45000;
    for (int i = 0; i < Modules; ++i) {
        ModuleReading module;
        module.string = i / MaxModulesPerString;
        module.slot = i % MaxModulesPerString;
        module.address = i + 1;
        module.values = {qint32(1000 * i + int(sequence % 97)), -2000 * i, 300000, 21500 + i};
        module.received = 0xF;
        cycle.modules << module;
    }
    return cycle;
}

// Live pages as sockets on a thread of their own that read everything they are sent.
class LiveReaders : public QThread
{
public:
    LiveReaders(int port, int count) : m_port(port), m_count(count) { }
    std::atomic<int> connected{0};
    std::atomic<bool> stop{false};

protected:
    // The sockets are created in run, so they belong to this thread. Each sends one GET /api/live
    // and counts as connected once that request is written. Sockets that fail to connect stay in
    // the list and are polled like the rest.
    void run() override
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < m_count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (sockets.back()->waitForConnected(5000)) {
                sockets.back()->write("GET /api/live HTTP/1.1\r\nHost: x\r\n\r\n");
                sockets.back()->waitForBytesWritten(5000);
                ++connected;
            }
        }
        // Drains every socket without blocking, then sleeps 2 ms, until another thread sets stop.
        while (!stop) {
            for (auto &socket : sockets) {
                socket->waitForReadyRead(0);
                socket->readAll();
            }
            QThread::msleep(2);
        }
    }

private:
    int m_port;
    int m_count;
};

// Median microseconds the endpoint spends on one cycle on its own thread.
double endpointCostUs(int livePages, int cycles)
{
    // Listening on port 0 gets a port from the system; it is closed again so the metrics server
    // can bind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    MetricsSettings settings;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.port = quint16(port);
    CyclePipeline pipeline;
    auto *server = new MetricsServer(settings);
    pipeline.addOutput(server);
    LiveReaders readers(port, livePages);
    readers.start();
    int clients = 0;
    // The count is read on the server's thread through a blocking call. A shortfall after WaitMs
    // is only reported, and the measurement goes on.
    waitFor([&] {
        QMetaObject::invokeMethod(
            server, [&] { clients = server->liveClients(); }, Qt::BlockingQueuedConnection);
        return clients == livePages;
    });
    if (clients != livePages)
        std::fprintf(stderr, "bench_web: %d of %d live pages connected\n", clients, livePages);
    std::vector<CompletedCycle> inputs;
    // Sixteen prepared cycles are reused in turn, so building them stays outside the measure.
    for (int i = 0; i < 16; ++i)
        inputs.push_back(cycleOf(quint64(i)));
    std::vector<double> costNs;
    costNs.reserve(std::size_t(cycles));
    QMetaObject::invokeMethod(
        server,
        [&] {
            // The whole loop runs on the server's thread with this thread waiting. Only takeCycle
            // is timed; processEvents lets the sockets be written outside the timed part.
            for (int n = 0; n < cycles; ++n) {
                const Clock::time_point start = Clock::now();
                server->takeCycle(inputs[std::size_t(n % 16)]);
                costNs.push_back(double(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                        .count()));
                // Cycles a few milliseconds apart, the sockets written between them: the
                // fastest read-out leaves more time.
                QCoreApplication::processEvents();
                QThread::usleep(CyclePauseUs);
            }
            // Read again after the loop to tell how many pages were dropped.
            clients = server->liveClients();
        },
        Qt::BlockingQueuedConnection);
    if (clients != livePages)
        std::fprintf(stderr, "bench_web: %d of %d live pages dropped\n", livePages - clients,
                     livePages);
    readers.stop = true;
    readers.wait();
    // Median nanoseconds converted to microseconds. With 0 cycles the vector is empty and the
    // result is 0.
    return BenchReport::quantile(costNs, BenchReport::Median) / NsPerUs;
}

// Reads the program's /metrics page over raw HTTP and returns bsensor_cycles_total, or -1 when it
// cannot connect or the line is absent. With Connection: close, the read loop ends once the server
// stops sending, or after 2 s of silence.
double scrapeCycles(Plant *plant)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(plant->httpPort()));
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray page;
    while (socket.waitForReadyRead(2000))
        page += socket.readAll();
    for (const QByteArray &line : page.split('\n')) {
        if (line.startsWith("bsensor_cycles_total "))
            return line.mid(21).toDouble();
    }
    return -1;
}

// Divides by the measured elapsed time rather than windowS. For example, 200 cycles counted over
// 10.0 s give 20 cycles/s.
double cycleRate(Plant *plant, int windowS)
{
    const double first = scrapeCycles(plant);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(windowS * 1000);
    const double last = scrapeCycles(plant);
    return (last - first) / (double(timer.elapsed()) / 1000.0);
}

struct BrowserFigures
{
    // -1 marks a figure not measured.
    double firstPaintMs = -1, healthLoadMs = -1, applyMs = -1, parseMs = -1;
};

bool measureBrowser(Plant *plant, BrowserFigures *figures, QString *error)
{
    WebDriver browser;
    if (!browser.start(1600, 1200, error))
        return false;
    // The navigation entry's loadEventEnd, or -1 when the page has no navigation entry.
    const QString navigationEnd = QStringLiteral(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return n ? n.loadEventEnd : -1;");
    std::vector<double> health, paint;
    // Three rounds, each loading /healthz then the main page; the medians of the three are kept.
    for (int round = 0; round < 3; ++round) {
        browser.navigate(pagePath(plant, "/healthz"));
        health.push_back(browser.execute(navigationEnd).toDouble());
        browser.navigate(pagePath(plant, "/"));
        // The page sets the performance mark 'grid-filled'; the wait ends when the mark exists, or
        // fails after WaitMs.
        if (!waitFor([&] {
                return browser
                           .execute(
                               QStringLiteral("return performance.getEntriesByName('grid-filled')"
                                              ".length;"))
                           .toInt()
                       > 0;
            })) {
            *error = QStringLiteral("the page never filled its grid");
            return false;
        }
        // The mark's startTime, measured from the page's navigation start.
        paint.push_back(
            browser
                .execute(QStringLiteral("return performance.getEntriesByName('grid-filled')[0]."
                                        "startTime;"))
                .toDouble());
    }
    figures->healthLoadMs = BenchReport::quantile(health, BenchReport::Median);
    figures->firstPaintMs = BenchReport::quantile(paint, BenchReport::Median);
    // Some cycles come in; then the page's own measures, and the parse of one cycle's JSON.
    QTest::qWait(5000);
    // The durations of every 'apply-cycle' measure the page has recorded so far.
    const QJsonArray applied = browser
                                   .execute(QStringLiteral(
                                       "return performance.getEntriesByName('apply-cycle')"
                                       ".map(e => e.duration);"))
                                   .toArray();
    std::vector<double> apply;
    for (const QJsonValue &value : applied)
        apply.push_back(value.toDouble());
    figures->applyMs = BenchReport::quantile(apply, BenchReport::Median);
    // Fetches the current cycle's JSON once, parses it 200 times and returns the mean time per
    // parse.
    figures->parseMs = browser
                           .execute(QStringLiteral(
                               "return fetch('/api/cycle').then(r => r.text()).then(t => {"
                               "const s = performance.now();"
                               "for (let i = 0; i < 200; i++) JSON.parse(t);"
                               "return (performance.now() - s) / 200; });"))
                           .toDouble();
    std::printf("browser: %zu cycles applied\n", apply.size());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("cycles"), QStringLiteral("In-process cycles."),
                      QStringLiteral("N"), QString::number(DefaultCycles)});
    parser.addOption({QStringLiteral("window-s"), QStringLiteral("Rate window."),
                      QStringLiteral("S"), QString::number(DefaultWindowS)});
    parser.addOption({QStringLiteral("no-browser"), QStringLiteral("Skip the browser figures.")});
    parser.process(app);
    // toInt gives 0 for a value that is not a number.
    const int cycles = parser.value(QStringLiteral("cycles")).toInt();
    const int windowS = parser.value(QStringLiteral("window-s")).toInt();
    BenchReport report;

    const double alone = endpointCostUs(0, cycles);
    const double withPages = endpointCostUs(LivePages, cycles);
    // The extra cost spread over the pages. For example, 40 us alone and 90 us with 50 pages gives
    // 1 us per page.
    const double perPage = (withPages - alone) / LivePages;
    std::printf("endpoint, one cycle of %d modules on its thread: %.1f us alone, %.1f us with "
                "%d live pages: %.2f us per page\n",
                Modules, alone, withPages, LivePages, perPage);
    // The baseline is the cost with no pages; the ratio is given only when that cost is positive.
    report.add({QStringLiteral("web.endpoint_cycle_per_page"), perPage, QStringLiteral("us"), alone,
                alone > 0 ? std::optional<double>(perPage / alone) : std::nullopt, QString(),
                std::nullopt});

    Plant plant([] {
        Plant::Options options;
        options.simProgram = QStringLiteral(BSENSOR_DTRX_SIM);
        options.monitorProgram = QStringLiteral(BSENSOR_MONITOR);
        options.layoutFile = QStringLiteral(BSENSOR_LAYOUT_128);
        options.intervalScale = 0.05;
        options.extraArguments = {QStringLiteral("--gauss"), QStringLiteral("4.5T"),
                                  QStringLiteral("--archive"), QStringLiteral("none")};
        return options;
    }());
    QString error;
    if (!plant.startNode(&error) || !plant.startProgram(&error)) {
        std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
        return 1;
    }
    // The first counting window starts only after 2 s of the program running.
    QTest::qWait(2000);
    const double rateAlone = cycleRate(&plant, windowS);
    LiveReaders pages(plant.httpPort(), LivePages);
    pages.start();
    // One second for the pages to connect before the second window is counted.
    QTest::qWait(1000);
    const double ratePages = cycleRate(&plant, windowS);
    pages.stop = true;
    pages.wait();
    // A baseline rate that is not positive gives ratio 0, which misses the 0.95 target.
    const double rateRatio = rateAlone > 0 ? ratePages / rateAlone : 0;
    std::printf("read-out of the real program: %.2f cycles/s without pages, %.2f with %d live "
                "pages (ratio %.3f)\n",
                rateAlone, ratePages, LivePages, rateRatio);
    report.add({QStringLiteral("web.readout_rate_50_pages"), ratePages, QStringLiteral("cycles/s"),
                rateAlone, rateRatio, QStringLiteral(">= 0.95 of baseline"),
                rateRatio >= RateTarget});

    QString missing;
    // Skipped on --no-browser or when WebDriver is unavailable; missing holds the reason in the
    // second case.
    if (parser.isSet(QStringLiteral("no-browser")) || !WebDriver::available(&missing)) {
        std::printf("browser figures skipped%s\n",
                    missing.isEmpty() ? "" : qPrintable(QStringLiteral(": ") + missing));
    } else {
        BrowserFigures figures;
        // A browser failure exits with 1 before any RESULT line is printed.
        if (!measureBrowser(&plant, &figures, &error)) {
            std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("browser: first paint with %d modules %.0f ms (a one-line page %.0f ms); "
                    "one cycle applied %.2f ms median (its JSON parsed %.3f ms)\n",
                    Modules, figures.firstPaintMs, figures.healthLoadMs, figures.applyMs,
                    figures.parseMs);
        // Baseline is the one-line page's load; the ratio is given only when that load time is
        // positive.
        report.add({QStringLiteral("web.first_paint_128"), figures.firstPaintMs,
                    QStringLiteral("ms"), figures.healthLoadMs,
                    figures.healthLoadMs > 0
                        ? std::optional<double>(figures.firstPaintMs / figures.healthLoadMs)
                        : std::nullopt,
                    QStringLiteral("< 1000"), figures.firstPaintMs < FirstPaintTargetMs});
        // Baseline is the in-page parse of one cycle's JSON; the target is a median apply under 16
        // ms.
        report.add({QStringLiteral("web.apply_cycle.median"), figures.applyMs, QStringLiteral("ms"),
                    figures.parseMs,
                    figures.parseMs > 0 ? std::optional<double>(figures.applyMs / figures.parseMs)
                                        : std::nullopt,
                    QStringLiteral("< 16"), figures.applyMs < ApplyTargetMs});
    }
    report.print();
    return 0;
}
