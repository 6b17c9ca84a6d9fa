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
    // Drops the frames the port took in while others talked on the bus, which a later read by
    // identifier would otherwise find. Only a port over the CAN layer queues anything.
    static void drain(CanPort &port);
};

#endif
