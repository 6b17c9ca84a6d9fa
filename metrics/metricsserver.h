#ifndef METRICSSERVER_H
#define METRICSSERVER_H

#include "cycleoutput.h"
#include "metricssettings.h"

#include <QByteArray>
#include <QHash>
#include <QPair>

#include <optional>

class PrometheusText;
class QHttpServer;
class QHttpServerResponse;

// Serves GET /healthz and GET /metrics (Prometheus) from the latest status the program
// published and the figures of the other outputs. Lives on its own thread, so a scrape never
// waits for the window, and a window that hangs shows as a status that stops coming.
class MetricsServer : public CycleOutput
{
    Q_OBJECT

public:
    // After this long without a status the program is taken for hung: the window sends one
    // every 1.5 s.
    static constexpr qint64 StatusStaleMs = 30000;

    struct Health
    {
        bool ok = false;
        QString text;
    };

    explicit MetricsServer(const MetricsSettings &settings, QObject *parent = nullptr);
    ~MetricsServer() override;

    // What /healthz answers for this status (none yet: nullopt) at nowSteadyMs.
    static Health health(const std::optional<MonitorStatus> &status, qint64 nowSteadyMs);

    void start() override;
    void takeCycle(const CompletedCycle &cycle) override;
    void takeStatus(const MonitorStatus &status) override;
    // Alarm events: the active alarms by severity and the transitions so far.
    void takeEvent(const MonitorEvent &event) override;
    void finish() override;

private:
    QHttpServerResponse metricsResponse() const;
    QHttpServerResponse healthResponse() const;
    QByteArray metricsText(qint64 nowSteadyMs) const;
    void addAlarmFigures(PrometheusText *text) const;

    MetricsSettings m_settings;
    QHttpServer *m_server = nullptr;
    std::optional<MonitorStatus> m_status;
    // Severity of each active alarm, by rule and module.
    QHash<QPair<QString, int>, QString> m_activeAlarms;
    quint64 m_alarmTransitions = 0;
};

#endif
