#include "monitorevent.h"

const char *MonitorEvent::typeName(Type type)
{
    switch (type) {
    case Type::Emergency:
        return "emergency";
    case Type::Bootup:
        return "bootup";
    case Type::ConfigRead:
        return "config";
    case Type::ReadoutStarted:
        return "readout-started";
    case Type::ReadoutStopped:
        return "readout-stopped";
    case Type::WatchdogOutage:
        return "watchdog-outage";
    case Type::WatchdogRecovered:
        return "watchdog-recovered";
    case Type::Alarm:
        return "alarm";
    }
    return "unknown";
}
