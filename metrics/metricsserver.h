#ifndef METRICSSERVER_H
#define METRICSSERVER_H

#include "cycleoutput.h"
#include "metricssettings.h"

#include "modulefigures.h"
#include "webhistory.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QTimer>

#include <deque>
#include <optional>

class HttpGate;
class LiveChannel;
class PrometheusText;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

// The program's HTTP endpoint, read-only: the live web view (/ and its files), its JSON API
// (/api/...) and live channel (/api/live), /healthz and /metrics (Prometheus), from what the
// program published: cycles, status, events, diagnostics, and the figures of the other
// outputs. Lives on its own thread, so a page or a scrape never waits for the window, and a
// window that hangs shows as a status that stops coming.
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

    // The diagnostic lines the page is given when it opens.
    static constexpr int DiagnosticsKept = 50;
    // Status updates to the pages at most this often; cycles go out as they come.
    static constexpr int StatusEveryMs = 1000;

    explicit MetricsServer(const MetricsSettings &settings, QObject *parent = nullptr);
    ~MetricsServer() override;

    // What /healthz answers for this status (none yet: nullopt) at nowSteadyMs.
    static Health health(const std::optional<MonitorStatus> &status, qint64 nowSteadyMs);

    void start() override;
    void takeCycle(const CompletedCycle &cycle) override;
    void takeStatus(const MonitorStatus &status) override;
    // Alarm events: the active alarms by severity and the transitions so far.
    void takeEvent(const MonitorEvent &event) override;
    void takeDiagnostic(const MonitorDiagnostic &diagnostic) override;
    void finish() override;

    // The live pages connected now.
    int liveClients() const;

private:
    void serve(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    bool serveApi(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void serveHistory(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    QByteArray metricsText(qint64 nowSteadyMs) const;
    void addAlarmFigures(PrometheusText *text) const;
    QJsonObject statusJson() const;
    QJsonObject snapshotJson() const;
    void sendStatus();

    MetricsSettings m_settings;
    QHttpServer *m_server = nullptr;
    std::optional<MonitorStatus> m_status;
    // Severity of each active alarm, by rule and module.
    QHash<QPair<QString, int>, QString> m_activeAlarms;
    quint64 m_alarmTransitions = 0;
    // Alarms not gone yet (active, or cleared and not acknowledged), for the page's list.
    QHash<QPair<QString, int>, AlarmTransition> m_shownAlarms;
    std::optional<CompletedCycle> m_lastCycle;
    std::deque<MonitorDiagnostic> m_diagnostics;
    ModuleFigures m_moduleFigures;
    WebHistory m_history;
    LiveChannel *m_live = nullptr;
    QTimer *m_statusTimer = nullptr;
    QElapsedTimer m_lastStatusSent;
};

#endif
