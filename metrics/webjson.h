#ifndef WEBJSON_H
#define WEBJSON_H

#include "alarmtransition.h"
#include "completedcycle.h"
#include "monitordiagnostic.h"
#include "monitorstatus.h"
#include "outputmetrics.h"

#include <QJsonObject>

// What the web view's JSON API and live channel carry. Readings stay raw, with the full scale
// beside them, so that the page converts them exactly as the dialog does.
class WebJson
{
public:
    // seq, time (ms since the epoch), node, interval, fullScale (0: raw), modules: one array
    // per module [string, slot, address, status, x, y, z, t, received bits].
    static QJsonObject cycle(const CompletedCycle &cycle);
    // The header's values; ages in ms at nowSteadyMs (-1 for never). mqtt: "off" when no MQTT
    // output runs, else "connected" or "disconnected".
    static QJsonObject status(const MonitorStatus &status, qint64 nowSteadyMs,
                              const QList<OutputMetrics::Entry> &figures);
    static QJsonObject diagnostic(const MonitorDiagnostic &diagnostic);
    static QJsonObject alarm(const AlarmTransition &alarm);
};

#endif
