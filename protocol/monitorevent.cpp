/*
 * Turns monitor events into the names and JSON objects used by the outputs. typeName gives each
 * Type a fixed string. json always writes the time, type and node keys, then adds only the fields
 * that the event's type uses, so fields filled on an event of another type are left out.
 */
#include "monitorevent.h"

#include "emergencyclass.h"

#include <QJsonArray>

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
    // Reached only for a value outside the listed enumerators, such as one produced by a cast.
    return "unknown";
}

QJsonObject MonitorEvent::json(const MonitorEvent &event, const QString &time)
{
    QJsonObject object{{QStringLiteral("time"), time},
                       {QStringLiteral("type"), QLatin1String(typeName(event.type))},
                       {QStringLiteral("node"), event.nodeId}};
    switch (event.type) {
    case Type::Emergency:
        object.insert(QStringLiteral("code"), EmergencyClass::codeText(event.code));
        // toHex gives lower-case digit pairs with no separator, so bytes 0A FF become "0AFF" after
        // toUpper.
        object.insert(QStringLiteral("bytes"), QString::fromLatin1(event.bytes.toHex()).toUpper());
        break;
    case Type::ConfigRead: {
        QJsonArray counts;
        // Every one of the MaxStrings counts is written in string order, including the zeros.
        for (int count : event.moduleCounts)
            counts.append(count);
        object.insert(QStringLiteral("ok"), event.ok);
        object.insert(QStringLiteral("moduleCounts"), counts);
        object.insert(QStringLiteral("totalModules"), event.totalModules);
        break;
    }
    case Type::ReadoutStarted:
        object.insert(QStringLiteral("interval"), event.intervalSeconds);
        break;
    case Type::WatchdogOutage:
    case Type::WatchdogRecovered:
        object.insert(QStringLiteral("seconds"), event.seconds);
        break;
    case Type::Bootup:
    case Type::ReadoutStopped:
    case Type::Alarm:
        // These types keep only the three common keys.
        break;
    }
    return object;
}
