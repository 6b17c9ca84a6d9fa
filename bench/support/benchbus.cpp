/*
 * Two helpers for benchmarks on a shared bus: heardBy sends sync frames until the station reports
 * one, and drain empties the receive queue of a CANlib port.
 */
#include "benchbus.h"

#include "benchenvironment.h"
#include "buspeer.h"
#include "canlib.h"
#include "canmessage.h"
#include "kvasercanport.h"

namespace {

constexpr int SyncAttempts = 100;
constexpr int SyncSliceMs = 20;

} // namespace

bool BenchBus::heardBy(CanPort &port, BusPeer &station)
{
    const unsigned char none[1] = {0};
    station.clearSync();
    // At most 100 attempts of 20 ms of event loop each, about two seconds, before giving up.
    for (int i = 0; i < SyncAttempts; ++i) {
        port.write(CanMessage(int(BusPeer::SyncId), 0, 0, none));
        BenchEnvironment::runEventsFor(SyncSliceMs);
        if (station.heardSync())
            return true;
    }
    return false;
}

void BenchBus::drain(CanPort &port)
{
    const auto *layerPort = dynamic_cast<const KvaserCanPort *>(&port);
    if (!layerPort)
        return;
    // Null outputs discard each frame; the loop ends at the first read that does not return
    // CanlibOk.
    while (canRead(layerPort->handle(), nullptr, nullptr, nullptr, nullptr, nullptr) == CanlibOk) {
    }
}
