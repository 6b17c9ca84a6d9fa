/*
 * Static converters from the monitor's values to JSON objects for the web view: one each for a
 * cycle, the status header, a diagnostic and an alarm transition. Each builds a fresh object from
 * its argument alone and keeps no state. Helpers map the MQTT figure and the CAN state to words,
 * and turn steady-clock times into ages. 64-bit values are written as doubles.
 */
#include "webjson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
const char *const MqttConnectedFigure = "bsensor_mqtt_connected";

// The first entry with the MQTT figure's name decides: a value above 0 means connected. When no
// output reports that figure there is no MQTT output, so "off".
QString mqttState(const QList<OutputMetrics::Entry> &figures)
{
    for (const OutputMetrics::Entry &entry : figures) {
        if (entry.name == QLatin1String(MqttConnectedFigure))
            return entry.value > 0 ? QStringLiteral("connected") : QStringLiteral("disconnected");
    }
    return QStringLiteral("off");
}

const char *canStateName(CanBusError::State state)
{
    // BusOff leaves the switch to the final return, as does any value outside the four states.
    switch (state) {
    case CanBusError::State::Active:
        return "error active";
    case CanBusError::State::Warning:
        return "error warning";
    case CanBusError::State::Passive:
        return "error passive";
    case CanBusError::State::BusOff:
        break;
    }
    return "bus off";
}

qint64 ageMs(qint64 sinceSteadyMs, qint64 nowSteadyMs)
{
    // A negative start means never and gives -1. Otherwise the age is clamped at 0: since 1000 and
    // now 3500 give 2500, while since 5000 and now 4990 give 0.
    return sinceSteadyMs < 0 ? -1 : qMax<qint64>(0, nowSteadyMs - sinceSteadyMs);
}
} // namespace

QJsonObject WebJson::cycle(const CompletedCycle &cycle)
{
    QJsonArray modules;
    for (const ModuleReading &module : cycle.modules) {
        // The row is positional: string, slot, address and status, then every value of the module
        // in order, then its received bits last.
        QJsonArray row{module.string, module.slot, module.address, module.status};
        for (const qint32 value : module.values)
            row.append(value);
        row.append(module.received);
        modules.append(row);
    }
    // The 64-bit sequence and time are written as doubles.
    return QJsonObject{{QStringLiteral("seq"), double(cycle.sequence)},
                       {QStringLiteral("time"), double(cycle.timeMs)},
                       {QStringLiteral("node"), cycle.nodeId},
                       {QStringLiteral("interval"), cycle.intervalSeconds},
                       {QStringLiteral("fullScale"), cycle.fullScaleGauss},
                       {QStringLiteral("modules"), modules}};
}

QJsonObject WebJson::status(const MonitorStatus &status, qint64 nowSteadyMs,
                            const QList<OutputMetrics::Entry> &figures)
{
    return QJsonObject{
        {QStringLiteral("running"), status.readoutRunning},
        {QStringLiteral("stoppedBy"), status.readoutStoppedBy},
        {QStringLiteral("configValid"), status.configValid},
        {QStringLiteral("node"), status.nodeId},
        {QStringLiteral("firmware"), status.firmwareVersion},
        {QStringLiteral("interval"), status.intervalSeconds},
        {QStringLiteral("modules"), status.modules},
        {QStringLiteral("fullScale"), status.fullScaleGauss},
        {QStringLiteral("cycles"), double(status.cycles)},
        {QStringLiteral("lastCycleAgeMs"), double(ageMs(status.lastCycleSteadyMs, nowSteadyMs))},
        {QStringLiteral("watchdogOutage"), status.watchdogOutage},
        {QStringLiteral("watchdogLimitMs"), double(status.watchdogLimitMs)},
        {QStringLiteral("canChannel"), status.canChannel},
        {QStringLiteral("canOpen"), status.canChannelOpen},
        {QStringLiteral("canState"), QLatin1String(canStateName(status.canBusState))},
        {QStringLiteral("mqtt"), mqttState(figures)},
    };
}

QJsonObject WebJson::diagnostic(const MonitorDiagnostic &diagnostic)
{
    QJsonObject object{
        {QStringLiteral("time"), double(diagnostic.timeMs)},
        {QStringLiteral("failure"), diagnostic.severity == MonitorDiagnostic::Severity::Failure},
        {QStringLiteral("text"), diagnostic.text}};
    // The canStatus key is present only when the diagnostic has a CAN status line.
    const QString canLine = diagnostic.canStatusLine();
    if (!canLine.isEmpty())
        object.insert(QStringLiteral("canStatus"), canLine);
    return object;
}

QJsonObject WebJson::alarm(const AlarmTransition &alarm)
{
    // The alarm's own JSON is parsed back into an object, then kind and time are set, replacing
    // any keys of those names it already held.
    QJsonObject object = QJsonDocument::fromJson(alarm.toJson()).object();
    object.insert(QStringLiteral("kind"), QLatin1String(AlarmTransition::kindName(alarm.kind)));
    object.insert(QStringLiteral("time"), double(alarm.timeMs));
    return object;
}
