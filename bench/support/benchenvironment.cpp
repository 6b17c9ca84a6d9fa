#include "benchenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

const char *const SocketCanVariable = "BENCH_SOCKETCAN";
constexpr int PortAttempts = 200;
constexpr int WakeIntervalMs = 20;
constexpr int RunForSlackMs = 1000;
constexpr double NsPerSecond = 1e9;

double clockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / NsPerSecond;
}
} // namespace

void BenchEnvironment::prepareProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's virtual CAN plugin stamps every frame it receives with the local time, and without
    // TZ glibc checks /etc/localtime with a stat() for each of them: on two cores that cost of
    // the simulated bus, paid by every device on it, crowds out what is being measured. Real
    // adapters' frames carry the kernel's time stamp. The zone stays the same.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Without it the platform plugin complains on every run; a private one is as good.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/runtime-bench-"
                               + QByteArray::number(getuid());
        if (mkdir(dir.constData(), 0700) == 0 || errno == EEXIST)
            qputenv("XDG_RUNTIME_DIR", dir);
    }
}

QString BenchEnvironment::busPlugin()
{
    return qEnvironmentVariableIsEmpty(SocketCanVariable) ? QStringLiteral("virtualcan")
                                                          : QStringLiteral("socketcan");
}

QString BenchEnvironment::preparePrivateBus(QString *error)
{
    if (!qEnvironmentVariableIsEmpty(SocketCanVariable)) {
        const QString interfaceName = qEnvironmentVariable(SocketCanVariable);
        qputenv("BSENSOR_CAN_CHANNELS", ("socketcan:" + interfaceName).toUtf8());
        return interfaceName;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    const int port = freeTcpPort();
    if (port <= 0) {
        *error = QStringLiteral("no free TCP port for the virtual bus");
        return QString();
    }
    const QString url = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port);
    qputenv("BSENSOR_CAN_CHANNELS", ("virtualcan:" + url).toUtf8());
    return url;
}

int BenchEnvironment::freeTcpPort(int low, int high)
{
    if (low <= 0 || high < low) {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }
    for (int attempt = 0; attempt < PortAttempts; ++attempt) {
        const int port = low + int(QRandomGenerator::global()->bounded(high - low + 1));
        QTcpServer probe;
        // The dialog's server listens on every address, so the port must be free on all.
        if (probe.listen(QHostAddress::Any, quint16(port)))
            return port;
    }
    return 0;
}

std::int64_t BenchEnvironment::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool BenchEnvironment::runEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QTimer wake; // so that a wait without other events still looks at done()
    wake.start(WakeIntervalMs);
    const std::int64_t deadline = nowNs() + std::int64_t(timeoutMs) * NsPerMs;
    while (!done()) {
        if (nowNs() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BenchEnvironment::runEventsFor(int ms)
{
    const std::int64_t end = nowNs() + std::int64_t(ms) * NsPerMs;
    runEventsUntil([end] { return nowNs() >= end; }, ms + RunForSlackMs);
}

double BenchEnvironment::processCpuSeconds()
{
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double BenchEnvironment::threadCpuSeconds()
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

bool BenchEnvironment::hasOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

int BenchEnvironment::intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) != 0)
            continue;
        bool ok = false;
        const int value = QString::fromLocal8Bit(argv[i + 1]).toInt(&ok);
        return ok ? value : fallback;
    }
    return fallback;
}

void BenchEnvironment::runWhileProgressing(const std::function<long()> &progress, long goal,
                                           int stallMs)
{
    long last = -1;
    std::int64_t lastChange = nowNs();
    runEventsUntil(
        [&] {
            const long current = progress();
            if (current != last) {
                last = current;
                lastChange = nowNs();
            }
            return current >= goal || nowNs() - lastChange > std::int64_t(stallMs) * NsPerMs;
        },
        std::numeric_limits<int>::max());
}
