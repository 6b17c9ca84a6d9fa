// The web view as a remote shift meets it: the real program reads out a 128-module node
// (dtrx-sim) and headless Chromium shows every module of the last cycle exactly as a TCP
// client of the data service received it, draws a module's trend, says when the program is
// gone and recovers when it is back. And the endpoint against hostile clients of the real
// program: memory stays bounded, the data service keeps its descriptors, one line is written.
#include "dataframe.h"
#include "measurement.h"
#include "plant.h"
#include "webdriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 60000;
constexpr int Modules = 128;
constexpr int WindowWidth = 1600;
constexpr int WindowHeight = 1500;
// Set to a file name, the test saves the page with a module's detail open (docs/web.png).
constexpr const char *ScreenshotVariable = "BSENSOR_WEB_SCREENSHOT";

Plant::Options plantOptions(const QStringList &extra = {})
{
    Plant::Options options;
    options.simProgram = QStringLiteral(BSENSOR_DTRX_SIM);
    options.monitorProgram = QStringLiteral(BSENSOR_MONITOR);
    options.layoutFile = QStringLiteral(BSENSOR_LAYOUT_128);
    options.extraArguments = extra;
    return options;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = WaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

QString pageText(WebDriver *browser, const QString &selector)
{
    return browser
        ->execute(QStringLiteral("const e = document.querySelector(arguments[0]);"
                                 "return e ? e.textContent : '';"),
                  {selector})
        .toString();
}

qint64 pageSequence(WebDriver *browser)
{
    return qint64(browser->execute(QStringLiteral("return Number(document.body.dataset.seq || 0);"))
                      .toDouble());
}

// address -> [x, y, z, B, t] as the page shows them.
QMap<int, QStringList> pageCells(WebDriver *browser)
{
    const QJsonArray cells =
        browser
            ->execute(QStringLiteral(
                "return Array.from(document.querySelectorAll('[data-address]')).map(c => "
                "[Number(c.dataset.address)].concat(['x','y','z','B','t'].map(q => "
                "c.querySelector('[data-q=\"' + q + '\"]').textContent)));"))
            .toArray();
    QMap<int, QStringList> shown;
    for (const QJsonValue &cell : cells) {
        const QJsonArray row = cell.toArray();
        QStringList values;
        for (int i = 1; i < row.size(); ++i)
            values << row.at(i).toString();
        shown.insert(row.at(0).toInt(), values);
    }
    return shown;
}

QString temperatureText(qint32 thousandths)
{
    const qint64 whole = std::abs(qint64(thousandths));
    return (thousandths < 0 ? QStringLiteral("-") : QString()) + QString::number(whole / 1000)
           + QLatin1Char('.') + QStringLiteral("%1").arg(whole % 1000, 3, 10, QLatin1Char('0'));
}

long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)
                   .size());
}

} // namespace

class TestWebRun : public QObject
{
    Q_OBJECT

private slots:
    void liveViewInBrowser();
    void hostileClientsBounded();
};

void TestWebRun::liveViewInBrowser()
{
    QString missing;
    if (!WebDriver::available(&missing))
        QSKIP(qPrintable(QStringLiteral("browser test skipped: ") + missing));
    const int fullScale = Measurement::fullScaleGauss(Measurement::FullScale::Tesla4_5);
    Plant plant(plantOptions({QStringLiteral("--gauss"), QStringLiteral("4.5T")}));
    QString error;
    QVERIFY2(plant.startNode(&error), qPrintable(error));
    QVERIFY2(plant.startProgram(&error), qPrintable(error));
    WebDriver browser;
    QVERIFY2(browser.start(WindowWidth, WindowHeight, &error), qPrintable(error));
    QVERIFY2(browser.navigate(plant.url()), qPrintable(browser.lastError()));

    // The page loads and fills all 128 cells.
    QVERIFY2(waitFor([&] { return pageSequence(&browser) > 2; }),
             qPrintable(plant.programErrors()));
    QCOMPARE(pageCells(&browser).size(), Modules);
    QCOMPARE(pageText(&browser, QStringLiteral("#connection")), QStringLiteral("live"));
    QCOMPARE(pageText(&browser, QStringLiteral("[data-s=\"readout\"]")), QStringLiteral("running"));

    // Stopped through the data service, the last cycle stays: the page and a TCP client show
    // the same one.
    plant.dataRequest(char(DataFrame::RequestStop), 0, 500);
    QVERIFY(waitFor([&] {
        return pageText(&browser, QStringLiteral("[data-s=\"readout\"]"))
            .startsWith(QLatin1String("stopped"));
    }));
    const qint64 sequence = pageSequence(&browser);
    QTest::qWait(1000);
    QCOMPARE(pageSequence(&browser), sequence);
    const DataFrame::Decoded frame = DataFrame::decode(
        plant.dataRequest(char(DataFrame::RequestData), Modules * DataFrame::RecordSize));
    QVERIFY2(frame.records.size() == Modules, qPrintable(plant.programErrors()));
    const QMap<int, QStringList> shown = pageCells(&browser);
    for (const DataFrame::Record &record : frame.records) {
        const QStringList cell = shown.value(record.address);
        QVERIFY2(cell.size() == 5, qPrintable(QString::number(record.address)));
        const qint64 x = Measurement::toGauss(record.x, fullScale);
        const qint64 y = Measurement::toGauss(record.y, fullScale);
        const qint64 z = Measurement::toGauss(record.z, fullScale);
        QCOMPARE(cell.at(0), QString::number(x));
        QCOMPARE(cell.at(1), QString::number(y));
        QCOMPARE(cell.at(2), QString::number(z));
        const double b = std::sqrt(double(x * x + y * y + z * z));
        QVERIFY2(std::abs(cell.at(3).toDouble() - b) <= 0.051, qPrintable(cell.at(3)));
        QCOMPARE(cell.at(4), temperatureText(record.temperature));
    }

    // Running again, a module's detail draws its trend from the archive and extends it live.
    plant.dataRequest(char(DataFrame::RequestStart), 0, 500);
    QVERIFY(waitFor([&] { return pageSequence(&browser) > sequence + 2; }));
    QVERIFY(browser.click(QStringLiteral("[data-address=\"42\"]")));
    const auto points = [&] {
        return browser
            .execute(QStringLiteral("const c = document.querySelector('#chart');"
                                    "return c.querySelector('canvas') ? Number(c.dataset.points)"
                                    " : -1;"))
            .toInt();
    };
    QVERIFY(waitFor([&] { return points() > 2; }));
    const int drawn = points();
    QVERIFY(waitFor([&] { return points() > drawn; }));
    QCOMPARE(pageText(&browser, QStringLiteral("#detail-title")), QStringLiteral("Module 42"));
    const QByteArray screenshotFile = qgetenv(ScreenshotVariable);
    if (!screenshotFile.isEmpty()) {
        QFile file(QString::fromLocal8Bit(screenshotFile));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(browser.screenshot()) > 0);
    }

    // The program goes away: the page says so; it comes back: the page recovers by itself.
    plant.killProgram();
    QVERIFY(waitFor([&] {
        return pageText(&browser, QStringLiteral("#connection"))
            .startsWith(QLatin1String("connection lost"));
    }));
    QVERIFY2(plant.startProgram(&error), qPrintable(error));
    QVERIFY(waitFor([&] {
        return pageText(&browser, QStringLiteral("#connection")) == QLatin1String("live");
    }));
    const qint64 before = pageSequence(&browser);
    QVERIFY(waitFor([&] {
        const qint64 now = pageSequence(&browser);
        return now != before && now > 1;
    }));
    QVERIFY2(waitFor([&] { return pageCells(&browser).size() == Modules; }),
             qPrintable(plant.programErrors()));
}

void TestWebRun::hostileClientsBounded()
{
    // Our own side needs more descriptors than the default 1024 to hold 1,100 connections.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_cur < 2048)
        QSKIP("too few descriptors for this test process");

    Plant::Options options = plantOptions();
    // Under the address sanitizer freed memory is held back for a while to catch its use;
    // the bound is on what the program keeps, so none is held back here.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    if (!sanitizer.isEmpty())
        options.extraEnvironment << QStringLiteral("ASAN_OPTIONS=%1:quarantine_size_mb=0")
                                        .arg(QString::fromLocal8Bit(sanitizer));
    Plant plant(options);
    QString error;
    QVERIFY2(plant.startNode(&error), qPrintable(error));
    QVERIFY2(plant.startProgram(&error), qPrintable(error));
    const qint64 pid = plant.programId();
    QTest::qWait(1000);
    const long residentBefore = residentKiB(pid);

    // Ten clients whose headers never end, each pushing 4 MB.
    std::vector<std::unique_ptr<QTcpSocket>> endless;
    for (int i = 0; i < 10; ++i) {
        endless.push_back(std::make_unique<QTcpSocket>());
        endless.back()->connectToHost(QHostAddress::LocalHost, quint16(plant.httpPort()));
        QVERIFY(endless.back()->waitForConnected(5000));
        endless.back()->write("GET / HTTP/1.1\r\nHost: x\r\n");
    }
    const QByteArray filler = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    for (int round = 0; round < 4000; ++round) {
        for (auto &socket : endless) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(filler);
        }
        if (round % 100 == 0)
            QTest::qWait(1);
    }
    QVERIFY(waitFor([&] {
        for (auto &socket : endless) {
            socket->readAll();
            if (socket->state() == QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    }));
    const long residentAfter = residentKiB(pid);
    qInfo("program resident: %ld KiB before, %ld KiB after 10 endless headers of 4 MB",
          residentBefore, residentAfter);
    // 10 x 4 MB sent; what stays is a header's bound each at most, and nothing once closed.
    QVERIFY2(
        residentAfter - residentBefore < 20 * 1024,
        qPrintable(
            QStringLiteral("%1 KiB before, %2 KiB after").arg(residentBefore).arg(residentAfter)));
    endless.clear();

    // 1,100 held connections: the endpoint keeps its cap, the data service its descriptors.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 1100; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, quint16(plant.httpPort()));
        if (i % 50 == 0)
            QTest::qWait(1);
    }
    QTest::qWait(2000);
    const int descriptors = openDescriptors(pid);
    qInfo("program descriptors with 1,100 connections held: %d", descriptors);
    QVERIFY2(descriptors < 200, qPrintable(QString::number(descriptors)));
    const QByteArray frame = plant.dataRequest(char(DataFrame::RequestData),
                                               Modules * DataFrame::RecordSize);
    QCOMPARE(frame.size(), Modules * DataFrame::RecordSize);
    held.clear();

    const QString errors = plant.programErrors();
    QCOMPARE(
        errors.count(QLatin1String("###HTTP endpoint: request header from 127.0.0.1 over 16 KiB")),
        1);
    QCOMPARE(errors.count(QLatin1String("###HTTP endpoint: 64 connections open")), 1);
}

QTEST_MAIN(TestWebRun)
#include "tst_webrun.moc"
