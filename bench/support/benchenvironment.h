#ifndef BENCHENVIRONMENT_H
#define BENCHENVIRONMENT_H

#include <QString>

#include <cstdint>
#include <functional>

// What every benchmark sets up the same way: the headless platform, a private virtual bus on
// a TCP port that is free right now, quiet bus plugins, the clocks and a free port for a TCP
// server.
class BenchEnvironment
{
public:
    // Before the application object exists: the offscreen platform unless one is chosen.
    static void prepareProcess();
    // After it exists: picks a free port for the bus and points BSENSOR_CAN_CHANNELS at it;
    // returns the bus URL for plain devices ("tcp://127.0.0.1:<port>/can0"), empty on failure.
    //
    // With BENCH_SOCKETCAN=<interface> (an existing, up SocketCAN interface such as a vcan
    // one, as scripts/run-vm-tests.sh can make) the program and the plain devices meet on that
    // interface instead, and the function returns the interface's name.
    static QString preparePrivateBus(QString *error);
    // The Qt SerialBus plugin of the bus preparePrivateBus() chose: "virtualcan" or
    // "socketcan"; the plain devices are made with it.
    static QString busPlugin();
    // Whether a device must first be seen on the bus before frames reach it: on the virtual
    // bus a server registers each device a while after it connects; a SocketCAN socket hears
    // the interface from the moment it is bound (and the program's kernel filter would keep
    // the meeting's sync frames from it).
    static bool busNeedsMeeting() { return busPlugin() != QLatin1String("socketcan"); }
    // A TCP port nobody listens on right now, within [low, high] (0, 0: any).
    static int freeTcpPort(int low = 0, int high = 0);

    static constexpr std::int64_t NsPerMs = 1000000;

    // Nanoseconds of the steady clock, comparable across threads.
    static std::int64_t nowNs();
    // Runs the calling thread's event loop (and with it the dialog's timers) until done()
    // holds or the time-out passed; false on the time-out.
    static bool runEventsUntil(const std::function<bool()> &done, int timeoutMs);
    static void runEventsFor(int ms);
    // Runs the event loop until progress() reaches the goal or stops growing for stallMs.
    static void runWhileProgressing(const std::function<long()> &progress, long goal, int stallMs);
    // CPU time of the whole process and of the calling thread, in seconds.
    static double processCpuSeconds();
    static double threadCpuSeconds();

    // Whether a plain option (e.g. "--long") or an integer option ("--cycles N") was given.
    static bool hasOption(int argc, char **argv, const char *name);
    static int intOption(int argc, char **argv, const char *name, int fallback);
};

#endif
