#ifndef BENCHBUS_H
#define BENCHBUS_H

class BusPeer;
class CanPort;

// Meetings on the private bus that several benchmarks share.
class BenchBus
{
public:
    // The station hears what the port sends: the bus server has taken both in. Runs the
    // event loop meanwhile, so that a port served by this thread goes on.
    static bool heardBy(CanPort &port, BusPeer &station);
};

#endif
