#ifndef BENCHSESSION_H
#define BENCHSESSION_H

#include <functional>
#include <memory>

class MonitorSession;

// The session without a window, as the benchmarks run it: on channel 0 of the CAN layer (the
// bus BenchEnvironment::preparePrivateBus() chose), with the program's own waits.
class BenchSession
{
public:
    enum class Service { Serving, Stopped };

    // A started session. Serving: its data service listens on a port that is free right now
    // (the default one may be taken); Stopped: the service is not measured and takes no port
    // at all. Null when a serving session could not listen.
    static std::unique_ptr<MonitorSession> start(Service service);
    // Reads the node's table as the program does (firmware version first), the event loop
    // turning until the read has ended; false when it could not be read.
    static bool readConfig(MonitorSession &session);
    // The table alone, as the read above; false when it could not be read.
    static bool readTable(MonitorSession &session);

private:
    using Read = void (MonitorSession::*)(std::function<void(bool)>);
    static bool waitFor(MonitorSession &session, Read read);
};

#endif
