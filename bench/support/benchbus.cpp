#include "benchbus.h"

#include "benchenvironment.h"
#include "buspeer.h"
#include "canmessage.h"
#include "canport.h"

namespace {

constexpr int SyncAttempts = 100;
constexpr int SyncSliceMs = 20;

} // namespace

bool BenchBus::heardBy(CanPort &port, BusPeer &station)
{
    const unsigned char none[1] = {0};
    station.clearSync();
    for (int i = 0; i < SyncAttempts; ++i) {
        port.write(CanMessage(int(BusPeer::SyncId), 0, 0, none, 0));
        BenchEnvironment::runEventsFor(SyncSliceMs);
        if (station.heardSync())
            return true;
    }
    return false;
}
