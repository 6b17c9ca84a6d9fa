#include "metricsserver.h"

#include "prometheustext.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

#include <chrono>
#include <limits>

namespace {
constexpr double MsPerSecond = 1000.0;
const char *const MetricsPath = "/metrics";
const char *const HealthPath = "/healthz";
const char *const PlainText = "text/plain; charset=utf-8";

using Type = PrometheusText::Type;

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds from a steady-clock time to now; +Inf for a time that never was (-1).
double ageSeconds(qint64 sinceSteadyMs, qint64 nowSteadyMs)
{
    if (sinceSteadyMs < 0)
        return std::numeric_limits<double>::infinity();
    return double(nowSteadyMs - sinceSteadyMs) / MsPerSecond;
}

// The MQTT output's figures, shown as 0 while it does not run so that dashboards and alerts
// always find them.
struct PlaceholderFigure
{
    const char *name;
    Type type;
    const char *help;
};
constexpr PlaceholderFigure MqttPlaceholders[] = {
    {"bsensor_mqtt_connected", Type::Gauge, "1 while connected to the MQTT broker."},
    {"bsensor_mqtt_messages_published_total", Type::Counter, "MQTT messages handed to the broker."},
    {"bsensor_mqtt_queue_length", Type::Gauge, "MQTT messages waiting to be published."},
    {"bsensor_mqtt_messages_dropped_total", Type::Counter,
     "MQTT messages dropped because the queue was full."},
};

QHttpServerResponse plainResponse(const QString &text, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(QByteArray(PlainText), (text + QLatin1Char('\n')).toUtf8(), status);
}

QHttpServerResponse methodNotAllowed()
{
    QHttpServerResponse response = plainResponse(QStringLiteral("method not allowed"),
                                                 QHttpServerResponse::StatusCode::MethodNotAllowed);
    response.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
    return response;
}
} // namespace

MetricsServer::MetricsServer(const MetricsSettings &settings, QObject *parent)
    : CycleOutput(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("metrics"));
}

MetricsServer::~MetricsServer() = default;

void MetricsServer::start()
{
    m_server = new QHttpServer(this);
    m_server->route(QLatin1String(MetricsPath), [this](const QHttpServerRequest &request) {
        if (request.method() != QHttpServerRequest::Method::Get)
            return methodNotAllowed();
        return metricsResponse();
    });
    m_server->route(QLatin1String(HealthPath), [this](const QHttpServerRequest &request) {
        if (request.method() != QHttpServerRequest::Method::Get)
            return methodNotAllowed();
        return healthResponse();
    });
    m_server->setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        responder.write(QByteArrayLiteral("not found\n"), QByteArray(PlainText),
                        QHttpServerResponder::StatusCode::NotFound);
    });

    // A server of our own rather than QHttpServer::listen(), which keeps the reason of a
    // failure to itself.
    auto *tcpServer = new QTcpServer(m_server);
    const QString endpoint = m_settings.endpointText();
    if (!tcpServer->listen(m_settings.address, m_settings.port)) {
        emit diagnostic(QStringLiteral("###Metrics endpoint: cannot listen on %1: %2")
                            .arg(endpoint, tcpServer->errorString()));
        delete m_server;
        m_server = nullptr;
        return;
    }
    m_server->bind(tcpServer);
    emit diagnostic(QStringLiteral("Metrics endpoint on %1").arg(endpoint));
}

void MetricsServer::takeEvent(const MonitorEvent &event)
{
    if (event.type != MonitorEvent::Type::Alarm)
        return;
    ++m_alarmTransitions;
    const QPair<QString, int> key(event.alarm.rule, event.alarm.module);
    if (event.alarm.isActive())
        m_activeAlarms.insert(key, event.alarm.severity);
    else
        m_activeAlarms.remove(key);
}

void MetricsServer::takeCycle(const CompletedCycle &cycle)
{
    // Counted by the status that follows every cycle.
    Q_UNUSED(cycle)
}

void MetricsServer::takeStatus(const MonitorStatus &status)
{
    m_status = status;
}

void MetricsServer::finish()
{
    // On this thread, while its event loop still runs: the sockets belong to it.
    delete m_server;
    m_server = nullptr;
}

MetricsServer::Health MetricsServer::health(const std::optional<MonitorStatus> &status,
                                            qint64 nowSteadyMs)
{
    const auto seconds = [](qint64 ms) { return QString::number(ms / qint64(MsPerSecond)); };
    if (!status)
        return {false, QStringLiteral("no status from the program yet")};
    const qint64 statusAge = nowSteadyMs - status->takenSteadyMs;
    if (statusAge > StatusStaleMs)
        return {false,
                QStringLiteral("no status from the program for %1 s").arg(seconds(statusAge))};
    if (!status->readoutRunning) {
        if (!status->readoutExpected)
            return {true, QStringLiteral("ok: read-out stopped")};
        if (status->readoutStoppedBy.isEmpty())
            return {false, QStringLiteral("read-out not started yet")};
        return {false, QStringLiteral("read-out stopped (by %1)").arg(status->readoutStoppedBy)};
    }
    qint64 awaitedSince = status->cycleAwaitedSinceSteadyMs;
    if (awaitedSince < 0)
        awaitedSince = status->lastCycleSteadyMs >= 0 ? status->lastCycleSteadyMs
                                                      : status->takenSteadyMs;
    const qint64 silentMs = nowSteadyMs - awaitedSince;
    if (silentMs > status->watchdogLimitMs)
        return {false, QStringLiteral("no read-out cycle for %1 s").arg(seconds(silentMs))};
    if (status->lastCycleSteadyMs < awaitedSince)
        return {true, QStringLiteral("ok: read-out started, first cycle awaited")};
    return {true, QStringLiteral("ok: last read-out cycle %1 s ago")
                      .arg(seconds(nowSteadyMs - status->lastCycleSteadyMs))};
}

QHttpServerResponse MetricsServer::healthResponse() const
{
    const Health result = health(m_status, steadyNowMs());
    return plainResponse(result.text, result.ok
                                          ? QHttpServerResponse::StatusCode::Ok
                                          : QHttpServerResponse::StatusCode::ServiceUnavailable);
}

QHttpServerResponse MetricsServer::metricsResponse() const
{
    return QHttpServerResponse(QByteArray(PrometheusText::ContentType), metricsText(steadyNowMs()));
}

namespace {
template<typename Count>
quint64 count(Count value)
{
    return quint64(value);
}

double flag(bool value)
{
    return value ? 1.0 : 0.0;
}

// What the read-out did and where it stands.
void addReadoutFigures(PrometheusText *text, const MonitorStatus &status, qint64 nowSteadyMs)
{
    text->add(QStringLiteral("bsensor_cycles_total"), Type::Counter,
              QStringLiteral("Read-out cycles completed."), count(status.cycles));
    text->add(QStringLiteral("bsensor_measurement_frames_total"), Type::Counter,
              QStringLiteral("Measurement frames taken from the CAN bus."),
              count(status.measurementFrames));
    text->add(QStringLiteral("bsensor_can_frames_dropped_total"), Type::Counter,
              QStringLiteral("CAN frames lost before the program could read them."),
              count(status.canFramesDropped));
    text->add(QStringLiteral("bsensor_emergencies_total"), Type::Counter,
              QStringLiteral("Emergency messages received from the node."),
              count(status.emergencies));
    text->add(QStringLiteral("bsensor_bootups_total"), Type::Counter,
              QStringLiteral("Boot-up messages received from the node."), count(status.bootups));
    text->add(QStringLiteral("bsensor_readout_running"), Type::Gauge,
              QStringLiteral("1 while the read-out runs."), flag(status.readoutRunning));
    text->add(QStringLiteral("bsensor_config_valid"), Type::Gauge,
              QStringLiteral("1 while the module table read from the node is valid."),
              flag(status.configValid));
    text->add(QStringLiteral("bsensor_modules"), Type::Gauge,
              QStringLiteral("Modules in the module table, all strings."), double(status.modules));
    text->add(QStringLiteral("bsensor_readout_interval_seconds"), Type::Gauge,
              QStringLiteral("Read-out interval set on the node."), double(status.intervalSeconds));
    text->add(
        QStringLiteral("bsensor_last_cycle_age_seconds"), Type::Gauge,
        QStringLiteral("Seconds since the last read-out cycle ended (+Inf before the first)."),
        ageSeconds(status.lastCycleSteadyMs, nowSteadyMs));
}

// The watchdog, the TCP data service and the data log.
void addServiceFigures(PrometheusText *text, const MonitorStatus &status)
{
    text->add(QStringLiteral("bsensor_watchdog_outage"), Type::Gauge,
              QStringLiteral("1 while the watchdog reports that read-out cycles have stopped."),
              flag(status.watchdogOutage));
    text->add(QStringLiteral("bsensor_watchdog_outages_total"), Type::Counter,
              QStringLiteral("Outages of the read-out cycles reported by the watchdog."),
              count(status.watchdogOutages));
    text->add(QStringLiteral("bsensor_tcp_clients"), Type::Gauge,
              QStringLiteral("Clients connected to the TCP data service."),
              double(status.tcpClients));
    text->add(QStringLiteral("bsensor_tcp_bytes_sent_total"), Type::Counter,
              QStringLiteral("Bytes sent to the clients of the TCP data service."),
              count(status.tcpBytesSent));
    text->add(QStringLiteral("bsensor_log_records_total"), Type::Counter,
              QStringLiteral("Records written to the data log."), count(status.logRecords));
    text->add(QStringLiteral("bsensor_log_write_failures_total"), Type::Counter,
              QStringLiteral("Data log records that could not be written."),
              count(status.logWriteFailures));
}

// The CAN controller's error frames by kind (every kind, 0 included, so a rate can be taken
// from the first scrape on) and its error state.
void addBusFigures(PrometheusText *text, const MonitorStatus &status)
{
    QList<PrometheusText::Sample> samples;
    for (int kind = 0; kind < CanBusError::KindCount; ++kind) {
        const auto name = QString::fromLatin1(CanBusError::label(CanBusError::Kind(kind)));
        samples.append({{{QStringLiteral("kind"), name}},
                        QString::number(status.canBusErrors[std::size_t(kind)])});
    }
    text->addFamily(QStringLiteral("bsensor_can_bus_errors_total"), Type::Counter,
                    QStringLiteral("Error frames of the CAN controller, by kind."), samples);
    text->add(QStringLiteral("bsensor_can_bus_state"), Type::Gauge,
              QStringLiteral("Error state of the CAN controller: 0 error active, 1 error "
                             "warning, 2 error passive, 3 bus off."),
              double(int(status.canBusState)));
}
} // namespace

void MetricsServer::addAlarmFigures(PrometheusText *text) const
{
    QList<PrometheusText::Sample> active;
    for (const char *severity : {"minor", "major"}) {
        const QString name = QLatin1String(severity);
        int count = 0;
        for (const QString &alarmSeverity : m_activeAlarms)
            count += alarmSeverity == name ? 1 : 0;
        active.append({{{QStringLiteral("severity"), name}}, QString::number(count)});
    }
    text->addFamily(QStringLiteral("bsensor_alarms_active"), Type::Gauge,
                    QStringLiteral("Alarms active now (acknowledged or not), by severity."),
                    active);
    text->add(QStringLiteral("bsensor_alarm_transitions_total"), Type::Counter,
              QStringLiteral("Alarm transitions: raised, cleared, acknowledged, dropped."),
              m_alarmTransitions);
}

QByteArray MetricsServer::metricsText(qint64 nowSteadyMs) const
{
    // Before the first status every figure is 0 and every age +Inf.
    const MonitorStatus status = m_status.value_or(MonitorStatus());
    PrometheusText text;
    addReadoutFigures(&text, status, nowSteadyMs);
    addServiceFigures(&text, status);
    addBusFigures(&text, status);
    text.add(QStringLiteral("bsensor_status_age_seconds"), Type::Gauge,
             QStringLiteral("Seconds since the program last reported its state (+Inf before "
                            "the first report)."),
             m_status ? ageSeconds(status.takenSteadyMs, nowSteadyMs)
                      : std::numeric_limits<double>::infinity());

    // Only once alarms exist: a program without alarm rules keeps its page as it was.
    if (m_alarmTransitions > 0)
        addAlarmFigures(&text);

    // The outputs' own figures; a name the format refuses or one of the above is passed over.
    if (OutputMetrics *figures = metrics()) {
        for (const OutputMetrics::Entry &entry : figures->entries())
            text.add(entry.name,
                     entry.kind == OutputMetrics::Kind::Counter ? Type::Counter : Type::Gauge,
                     entry.help, entry.value);
    }
    for (const PlaceholderFigure &figure : MqttPlaceholders)
        text.add(QLatin1String(figure.name), figure.type, QLatin1String(figure.help), 0.0);
    return text.text();
}
