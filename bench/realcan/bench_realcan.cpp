// What another node's traffic costs the program on a real kernel CAN stack: the monitor runs
// its read-out against dtrx-sim on a vcan interface, and its CPU time while cangen floods the
// bus with another node's frames is set against its CPU time over as long quiet stretches in
// the same run (three of each, in turns). Needs root and a kernel with CAN (scripts/run-vm-tests.sh gives both);
// elsewhere it says why and measures nothing.
//
//   bench_realcan [--frames N]   (default 100000)

#include "benchenvironment.h"
#include "benchreport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

constexpr int DefaultFrames = 100000;
constexpr int Rounds = 3;
constexpr int StartTimeoutMs = 60000;
constexpr int FloodTimeoutMs = 300000;
constexpr double RatioTarget = 1.2;
const QString Interface = QStringLiteral("benchcan0");
const QString ForeignId = QStringLiteral("123");

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(FloodTimeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold spaces, start after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int UtimeField = 11; // field 14 of the whole line
    if (fields.size() <= UtimeField + 1)
        return -1;
    const double ticks = fields[UtimeField].toDouble() + fields[UtimeField + 1].toDouble();
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

bool waitForLine(QProcess &process, const QByteArray &text, QByteArray *seen)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartTimeoutMs) {
        process.waitForReadyRead(200);
        *seen += process.readAllStandardError();
        if (seen->contains(text))
            return true;
    }
    return false;
}

struct Stretch
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Stretch measure(qint64 pid, const std::function<void()> &during)
{
    const double before = cpuSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    during();
    return {double(clock.nsecsElapsed()) / 1e9, cpuSeconds(pid) - before};
}

} // namespace

int main(int argc, char **argv)
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    const int frames = BenchEnvironment::intOption(argc, argv, "--frames", DefaultFrames);
    const int probe = ::socket(PF_CAN, SOCK_RAW, 1);
    if (probe < 0 || ::geteuid() != 0) {
        std::printf("bench_realcan: needs root and a kernel with CAN sockets; run it through "
                    "scripts/run-vm-tests.sh -- %s\n",
                    argv[0]);
        return 0;
    }
    ::close(probe);
    run(QStringLiteral("ip"), {"link", "del", Interface});
    if (!run(QStringLiteral("ip"), {"link", "add", "dev", Interface, "type", "vcan"})
        || !run(QStringLiteral("ip"), {"link", "set", Interface, "up"})) {
        std::printf("bench_realcan: cannot make the vcan interface %s\n", qPrintable(Interface));
        return 1;
    }
    const QString channel = QStringLiteral("socketcan:") + Interface;
    QProcess node;
    node.start(QStringLiteral(BSENSOR_DTRX_SIM), {"--channel", channel});
    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"), channel);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    monitor.setProcessEnvironment(environment);
    monitor.start(QStringLiteral(BSENSOR_MONITOR),
                  {"--start", "--interval", "1", "--port",
                   QString::number(BenchEnvironment::freeTcpPort(49152, 65535))});
    QByteArray seen;
    if (!node.waitForStarted() || !waitForLine(monitor, "Start read-out", &seen)) {
        std::printf("bench_realcan: the read-out did not start:\n%s\n", seen.constData());
        return 1;
    }
    QThread::sleep(2); // past the table read
    // Flood and quiet stretches in turns, so that a change of the machine's load meets both.
    Stretch flood;
    Stretch idle;
    for (int round = 0; round < Rounds; ++round) {
        const Stretch flooded = measure(monitor.processId(), [&] {
            run(QStringLiteral("cangen"), {Interface, "-g", "0", "-p", "10", "-I", ForeignId,
                                           "-L", "8", "-n", QString::number(frames)});
        });
        const Stretch quiet = measure(monitor.processId(), [&] {
            QThread::usleep(static_cast<unsigned long>(flooded.wallSeconds * 1e6));
        });
        flood.wallSeconds += flooded.wallSeconds;
        flood.cpuSeconds += flooded.cpuSeconds;
        idle.cpuSeconds += quiet.cpuSeconds;
    }
    monitor.terminate();
    monitor.waitForFinished();
    node.terminate();
    node.waitForFinished();
    run(QStringLiteral("ip"), {"link", "del", Interface});

    const double ratio = idle.cpuSeconds > 0 ? flood.cpuSeconds / idle.cpuSeconds : 0;
    std::printf("bench_realcan: the monitor reading out dtrx-sim on %s (one cycle a second)\n"
                "  %d x %d frames of another node (cangen, identifier %s) in %.2f s: monitor CPU "
                "%.3f s\n  as long a quiet stretch: monitor CPU %.3f s\n  ratio %.2f "
                "(target <= %.1f: %s)\n",
                qPrintable(channel), Rounds, frames, qPrintable(ForeignId), flood.wallSeconds,
                flood.cpuSeconds, idle.cpuSeconds, ratio, RatioTarget,
                BenchReport::verdict(ratio <= RatioTarget));
    BenchReport report;
    report.add({QStringLiteral("realcan_foreign_flood_cpu"), flood.cpuSeconds, QStringLiteral("s"),
                idle.cpuSeconds, ratio, QStringLiteral("<= %1").arg(RatioTarget),
                ratio <= RatioTarget});
    report.print();
    return 0;
}
