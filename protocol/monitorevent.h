#ifndef MONITOREVENT_H
#define MONITOREVENT_H

#include "alarmtransition.h"
#include "modulelayout.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <array>

// Something that happened besides cycles, as outputs record or publish it.
struct MonitorEvent
{
    enum class Type {
        Emergency,      // code, bytes
        Bootup,         // the node announced a (re)start
        ConfigRead,     // ok, moduleCounts, totalModules
        ReadoutStarted, // intervalSeconds
        ReadoutStopped,
        WatchdogOutage,    // seconds without a cycle so far
        WatchdogRecovered, // seconds the outage lasted
        Alarm,             // alarm
    };

    Type type = Type::Emergency;
    // The wall clock (UTC milliseconds since the epoch) when it was seen.
    qint64 timeMs = 0;
    int nodeId = 0;

    int code = 0;
    // The frame's data bytes as received (up to 8).
    QByteArray bytes;

    bool ok = false;
    std::array<int, MaxStrings> moduleCounts{};
    int totalModules = 0;

    int intervalSeconds = 0;
    qint64 seconds = 0;

    AlarmTransition alarm;

    // The type as outputs name it: "emergency", "bootup", "config", "readout-started",
    // "readout-stopped", "watchdog-outage", "watchdog-recovered", "alarm".
    static const char *typeName(Type type);
    // The event as the program's JSON outputs give it (MQTT, the archive's exports): time,
    // type and node, then only the fields of its type, the frame's bytes in upper-case hex. An
    // alarm's transition is left to the output, which has a form of its own for it.
    static QJsonObject json(const MonitorEvent &event, const QString &time);
};

Q_DECLARE_METATYPE(MonitorEvent)

#endif
