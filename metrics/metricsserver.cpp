/*
 * Answers HTTP requests from the state that takeCycle(), takeStatus(), takeEvent() and
 * takeDiagnostic() store: the last cycle and status, the active and shown alarms, and the recent
 * diagnostic lines. start() must run first: it makes the server, the live channel and the gate.
 * Each request reaches serve(), which refuses every method but GET and HEAD, then answers
 * /metrics, /healthz, the /api/ names and finally the page's resource files. The take methods also
 * push events to open pages through the live channel, with status events held back by a
 * single-shot timer. finish() deletes the server and the channel with it, after which the take
 * methods only update the stored state.
 */
#include "metricsserver.h"

#include "httpgate.h"
#include "httpreply.h"
#include "livechannel.h"
#include "prometheustext.h"
#include "webjson.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
constexpr double MsPerSecond = 1000.0;
const char *const MetricsPath = "/metrics";
const char *const HealthPath = "/healthz";
const char *const ApiPrefix = "/api/";
// The page's files, as Qt resources.
const char *const PageRoot = ":/web";
const char *const IndexFile = "/index.html";
// What /api/history gives without from and to: the last hour.
constexpr qint64 DefaultHistoryMs = 3600 * 1000;
// The archive is read on the endpoint's thread: a longer range would hold up every page's
// live updates while it is read.
constexpr qint64 MaxHistoryMs = 24 * 3600 * 1000;
constexpr int DefaultHistoryColumns = 1000;
#ifndef BSENSOR_VERSION_TEXT
#define BSENSOR_VERSION_TEXT "unknown"
#endif

using Status = QHttpServerResponder::StatusCode;

using Type = PrometheusText::Type;

// Milliseconds on the steady clock, which changes to the wall clock do not move; the ages below
// are differences against this reading.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds from a steady-clock time to now; +Inf for a time that never was (-1).
double ageSeconds(qint64 sinceSteadyMs, qint64 nowSteadyMs)
{
    // Otherwise a plain difference: since 4000 and now 6500 gives 2.5 seconds.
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
// These are added last in metricsText(), after the outputs' own figures, so the real figures of a
// running output come first under the same names.
constexpr PlaceholderFigure MqttPlaceholders[] = {
    {"bsensor_mqtt_connected", Type::Gauge, "1 while connected to the MQTT broker."},
    {"bsensor_mqtt_messages_published_total", Type::Counter, "MQTT messages handed to the broker."},
    {"bsensor_mqtt_queue_length", Type::Gauge, "MQTT messages waiting to be published."},
    {"bsensor_mqtt_messages_dropped_total", Type::Counter,
     "MQTT messages dropped because the queue was full."},
};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Chosen by suffix alone: "/app.js" gives "js" and the JavaScript type. A file with no suffix, or
// one not listed, is sent as plain text.
QByteArray contentTypeOf(const QString &path)
{
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
    };
    return types.value(QFileInfo(path).suffix(), QByteArray(HttpReply::PlainText));
}

// The page's file for a request path; empty when there is none. Resource paths cannot leave
// the page's folder, and ".." is refused before it could.
QByteArray pageFile(const QString &path)
{
    // This also refuses names that merely contain two dots, such as "a..b.js".
    if (path.contains(QLatin1String("..")))
        return {};
    // "/" maps to the index page. "/app.js" becomes ":/web/app.js".
    QFile file(QLatin1String(PageRoot)
               + (path == QLatin1String("/") ? QLatin1String(IndexFile) : path));
    // A file that is absent, or present but empty, both give an empty result, and serve() answers
    // either with 404.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// An integer query item; fallback when it is absent, false when it is not a number.
bool queryNumber(const QUrlQuery &query, const char *name, qint64 fallback, qint64 *value)
{
    // queryItemValue() gives an empty string both for an absent item and for "name=", so both take
    // the fallback.
    const QString text = query.queryItemValue(QLatin1String(name));
    if (text.isEmpty()) {
        *value = fallback;
        return true;
    }
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}
} // namespace

MetricsServer::MetricsServer(const MetricsSettings &settings, QObject *parent)
    : CycleOutput(parent), m_settings(settings), m_history(settings.archiveFile)
{
    setObjectName(QStringLiteral("metrics"));
}

MetricsServer::~MetricsServer() = default;

void MetricsServer::start()
{
    // Made here, on the output's thread, like everything it serves.
    m_statusTimer = new QTimer(this);
    // Single-shot: only takeStatus() starts it, once per throttled send.
    m_statusTimer->setSingleShot(true);
    connect(m_statusTimer, &QTimer::timeout, this, &MetricsServer::sendStatus);
    m_server = new QHttpServer(this);
    // Every path is answered by one function, so that methods, HEAD and headers are the same
    // for all.
    m_server->setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            serve(request, std::move(responder));
        });
    // Parented to the server, so deleting m_server also deletes the channel. That is why m_live is
    // set to null wherever m_server is deleted.
    m_live = new LiveChannel(m_server);
    connect(m_live, &LiveChannel::diagnostic, this, &CycleOutput::diagnostic);

    // A server of our own rather than QHttpServer::listen(), which keeps the reason of a
    // failure to itself.
    auto *gate = new HttpGate(m_settings.access, m_settings.limits, m_server);
    connect(gate, &HttpGate::diagnostic, this, &CycleOutput::diagnostic);
    const QString endpoint = m_settings.endpointText();
    if (!gate->listen(m_settings.address, m_settings.port)) {
        emit diagnostic(QStringLiteral("###Metrics endpoint: cannot listen on %1: %2")
                            .arg(endpoint, gate->errorString()));
        // This takes the channel and the gate with it. With m_server and m_live null,
        // liveClients(), sendStatus() and the take methods skip the channel. m_statusTimer stays,
        // but its timeouts find no channel.
        delete m_server;
        m_server = nullptr;
        m_live = nullptr;
        return;
    }
    // Only after listen() has succeeded, so the server never binds a gate that is not listening.
    m_server->bind(gate);
    emit diagnostic(QStringLiteral("Metrics endpoint on %1").arg(endpoint));
}

void MetricsServer::serve(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QHttpServerRequest::Method method = request.method();
    // Checked before any path, so a POST to /metrics gets 405 rather than the figures.
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        HttpReply::methodNotAllowed(std::move(responder));
        return;
    }
    const QString path = request.url().path();
    if (path == QLatin1String(MetricsPath)) {
        HttpReply::send(request, std::move(responder), Status::Ok,
                        QByteArray(PrometheusText::ContentType), metricsText(steadyNowMs()));
        return;
    }
    if (path == QLatin1String(HealthPath)) {
        // Computed afresh for each request, so the answer turns unhealthy as the stored status
        // ages even when no new status arrives.
        const Health result = health(m_status, steadyNowMs());
        HttpReply::sendText(request, std::move(responder),
                            result.ok ? Status::Ok : Status::ServiceUnavailable, result.text);
        return;
    }
    // std::move only casts. serveApi() moves the responder only when it answers, so an unknown
    // /api/ name falls through to the page files with the responder still usable.
    if (path.startsWith(QLatin1String(ApiPrefix)) && serveApi(request, std::move(responder)))
        return;
    const QByteArray file = pageFile(path);
    if (file.isEmpty()) {
        HttpReply::sendText(request, std::move(responder), Status::NotFound,
                            QStringLiteral("not found"));
        return;
    }
    // The type comes from the mapped name, so "/" is sent as HTML.
    HttpReply::send(request, std::move(responder), Status::Ok,
                    contentTypeOf(path == QLatin1String("/") ? QLatin1String(IndexFile) : path),
                    file);
}

// False, the responder untouched, for a path that is no part of the API.
bool MetricsServer::serveApi(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // The name after the prefix: "/api/history" gives "history". A deeper path such as
    // "/api/live/x" gives "live/x", which matches none of the names below.
    const QString name = request.url().path().mid(int(qstrlen(ApiPrefix)));
    const QByteArray jsonType(HttpReply::Json);
    if (name == QLatin1String("live")) {
        // HEAD gets the stream's headers with no body and is never added to the channel.
        if (request.method() == QHttpServerRequest::Method::Head)
            HttpReply::send(request, std::move(responder), Status::Ok, "text/event-stream", {});
        else
            m_live->add(std::move(responder), LiveChannel::eventText("snapshot", snapshotJson()));
    } else if (name == QLatin1String("snapshot")) {
        HttpReply::send(request, std::move(responder), Status::Ok, jsonType, json(snapshotJson()));
    } else if (name == QLatin1String("status")) {
        HttpReply::send(request, std::move(responder), Status::Ok, jsonType, json(statusJson()));
    } else if (name == QLatin1String("cycle")) {
        // Before the first cycle this is an empty object.
        const QJsonObject cycle = m_lastCycle ? WebJson::cycle(*m_lastCycle) : QJsonObject();
        HttpReply::send(request, std::move(responder), Status::Ok, jsonType, json(cycle));
    } else if (name == QLatin1String("history")) {
        serveHistory(request, std::move(responder));
    } else {
        return false;
    }
    return true;
}

void MetricsServer::serveHistory(const QHttpServerRequest &request,
                                 QHttpServerResponder &&responder)
{
    const QUrlQuery query = request.query();
    // Wall-clock milliseconds since the epoch, unlike the steady times used elsewhere, because
    // from and to are given in that form.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    qint64 address = 0, fromMs = 0, toMs = 0, columns = 0;
    // The order matters: "to" is read before "from" so that from's default is one hour before the
    // chosen end. For example, to=7200000 alone gives from=3600000. The && chain stops at the
    // first item that is not a number.
    const bool ok = queryNumber(query, "address", -1, &address)
                    && queryNumber(query, "to", nowMs, &toMs)
                    && queryNumber(query, "from", toMs - DefaultHistoryMs, &fromMs)
                    && queryNumber(query, "width", DefaultHistoryColumns, &columns);
    // The -1 fallback makes a missing address a bad request. A range of 0 to 86400000 passes; 0 to
    // 86400001 is refused.
    if (!ok || address < 0 || fromMs > toMs || toMs - fromMs > MaxHistoryMs) {
        HttpReply::sendText(request, std::move(responder), Status::BadRequest,
                            QStringLiteral("history: address=N is needed; from, to "
                                           "(ms since the epoch, from <= to, at most a day "
                                           "apart) and width are numbers"));
        return;
    }
    QJsonObject result;
    QString error;
    // The column count is clamped rather than refused: 0 or a negative width becomes 1, and a
    // width past WebHistory::MaxColumns becomes that maximum.
    if (!m_history.query(int(address), fromMs, toMs,
                         int(std::clamp<qint64>(columns, 1, WebHistory::MaxColumns)), &result,
                         &error)) {
        HttpReply::sendText(request, std::move(responder), Status::ServiceUnavailable,
                            QStringLiteral("history: %1").arg(error));
        return;
    }
    // 0 before the first cycle, when no full scale is known yet.
    result.insert(QStringLiteral("fullScale"), m_lastCycle ? m_lastCycle->fullScaleGauss : 0);
    HttpReply::send(request, std::move(responder), Status::Ok, QByteArray(HttpReply::Json),
                    json(result));
}

QJsonObject MetricsServer::statusJson() const
{
    const OutputMetrics *figures = metrics();
    // Before the first status, this uses a default MonitorStatus. With no output figures
    // (metrics() null), the entry list is empty.
    return WebJson::status(m_status.value_or(MonitorStatus()), steadyNowMs(),
                           figures ? figures->entries() : QList<OutputMetrics::Entry>());
}

QJsonObject MetricsServer::snapshotJson() const
{
    QJsonArray diagnostics;
    for (const MonitorDiagnostic &line : m_diagnostics)
        diagnostics.append(WebJson::diagnostic(line));
    QJsonArray alarms;
    for (const AlarmTransition &alarm : m_shownAlarms)
        alarms.append(WebJson::alarm(alarm));
    // "cycle" is null before the first cycle. "history" tells the page whether history is kept in
    // memory or in the archive file.
    return QJsonObject{
        {QStringLiteral("status"), statusJson()},
        {QStringLiteral("cycle"), m_lastCycle ? WebJson::cycle(*m_lastCycle) : QJsonValue()},
        {QStringLiteral("diagnostics"), diagnostics},
        {QStringLiteral("alarms"), alarms},
        {QStringLiteral("history"),
         m_settings.archiveFile.isEmpty() ? QStringLiteral("memory") : QStringLiteral("archive")},
    };
}

int MetricsServer::liveClients() const
{
    return m_live ? m_live->clients() : 0;
}

void MetricsServer::sendStatus()
{
    // With no pages connected, nothing is sent and m_lastStatusSent is not restarted, so the next
    // status after a page opens goes out without waiting.
    if (!m_live || m_live->clients() == 0)
        return;
    m_lastStatusSent.start();
    m_live->send(LiveChannel::eventText("status", statusJson()));
}

void MetricsServer::takeEvent(const MonitorEvent &event)
{
    // Only alarm events are counted or kept. Every alarm transition, whatever its state, adds one
    // to the counter.
    if (event.type != MonitorEvent::Type::Alarm)
        return;
    ++m_alarmTransitions;
    // Rule and module form the key, so a later transition for the same alarm replaces the earlier
    // one in both tables.
    const QPair<QString, int> key(event.alarm.rule, event.alarm.module);
    // The two tables differ: a cleared but unacknowledged alarm leaves m_activeAlarms and stays in
    // m_shownAlarms until its Gone transition.
    if (event.alarm.isActive())
        m_activeAlarms.insert(key, event.alarm.severity);
    else
        m_activeAlarms.remove(key);
    if (event.alarm.state == AlarmTransition::State::Gone)
        m_shownAlarms.remove(key);
    else
        m_shownAlarms.insert(key, event.alarm);
    if (m_live)
        m_live->send(LiveChannel::eventText("alarm", WebJson::alarm(event.alarm)));
}

void MetricsServer::takeCycle(const CompletedCycle &cycle)
{
    m_lastCycle = cycle;
    m_moduleFigures.takeCycle(cycle);
    m_history.takeCycle(cycle);
    // The cycle is turned into JSON only when a page is listening. The stored cycle, module
    // figures and history are updated regardless.
    if (m_live && m_live->clients() > 0)
        m_live->send(LiveChannel::eventText("cycle", WebJson::cycle(cycle)));
}

void MetricsServer::takeStatus(const MonitorStatus &status)
{
    m_status = status;
    // Statuses that arrive while the timer runs only overwrite m_status, and the timeout sends the
    // newest one. Before start() there is no timer, so the status is only stored.
    if (!m_statusTimer || m_statusTimer->isActive())
        return;
    const qint64 sinceLast = m_lastStatusSent.isValid() ? m_lastStatusSent.elapsed()
                                                        : StatusEveryMs;
    // For example, if the last status went out 300 ms ago, the timer is set to 700 ms. After a
    // second or more, or before any send, it is set to 0 and fires on the next event loop pass.
    m_statusTimer->start(int(qMax<qint64>(0, StatusEveryMs - sinceLast)));
}

void MetricsServer::takeDiagnostic(const MonitorDiagnostic &diagnostic)
{
    m_diagnostics.push_back(diagnostic);
    // Keeps the newest DiagnosticsKept lines for the snapshot and drops the oldest first.
    while (int(m_diagnostics.size()) > DiagnosticsKept)
        m_diagnostics.pop_front();
    if (m_live)
        m_live->send(LiveChannel::eventText("diagnostic", WebJson::diagnostic(diagnostic)));
}

void MetricsServer::finish()
{
    // On this thread, while its event loop still runs: the sockets belong to it.
    if (m_statusTimer)
        m_statusTimer->stop();
    // Deleting the server also deletes its children, the live channel and the gate, so their
    // sockets are closed on the thread that owns them.
    delete m_server;
    m_server = nullptr;
    m_live = nullptr;
}

MetricsServer::Health MetricsServer::health(const std::optional<MonitorStatus> &status,
                                            qint64 nowSteadyMs)
{
    // Whole seconds, truncated: 29999 ms reads "29".
    const auto seconds = [](qint64 ms) { return QString::number(ms / qint64(MsPerSecond)); };
    if (!status)
        return {false, QStringLiteral("no status from the program yet")};
    const qint64 statusAge = nowSteadyMs - status->takenSteadyMs;
    // Strictly greater: a status exactly StatusStaleMs old still counts as fresh, and one 30001 ms
    // old does not.
    if (statusAge > StatusStaleMs)
        return {false,
                QStringLiteral("no status from the program for %1 s").arg(seconds(statusAge))};
    // A stopped read-out is healthy only when none is expected. An empty readoutStoppedBy means it
    // has not started yet rather than that something stopped it.
    if (!status->readoutRunning) {
        if (!status->readoutExpected)
            return {true, QStringLiteral("ok: read-out stopped")};
        if (status->readoutStoppedBy.isEmpty())
            return {false, QStringLiteral("read-out not started yet")};
        return {false, QStringLiteral("read-out stopped (by %1)").arg(status->readoutStoppedBy)};
    }
    // The time from which a cycle is awaited: the status's own mark if it has one, else the last
    // cycle, else when the status was taken.
    qint64 awaitedSince = status->cycleAwaitedSinceSteadyMs;
    if (awaitedSince < 0)
        awaitedSince = status->lastCycleSteadyMs >= 0 ? status->lastCycleSteadyMs
                                                      : status->takenSteadyMs;
    const qint64 silentMs = nowSteadyMs - awaitedSince;
    // For example, a limit of 10000 ms, a cycle awaited since 1000 and now 12000 give 11000 ms of
    // silence, reported as "no read-out cycle for 11 s".
    if (silentMs > status->watchdogLimitMs)
        return {false, QStringLiteral("no read-out cycle for %1 s").arg(seconds(silentMs))};
    // A last cycle older than the awaited mark, or none at all (-1), means no cycle yet since
    // waiting began. When the mark was taken from the last cycle, the two are equal and the next
    // answer applies.
    if (status->lastCycleSteadyMs < awaitedSince)
        return {true, QStringLiteral("ok: read-out started, first cycle awaited")};
    return {true, QStringLiteral("ok: last read-out cycle %1 s ago")
                      .arg(seconds(nowSteadyMs - status->lastCycleSteadyMs))};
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
    // One sample per kind, zeros included, each labelled with the kind's text.
    for (int kind = 0; kind < CanBusError::KindCount; ++kind) {
        const auto name = QString::fromLatin1(CanBusError::label(CanBusError::Kind(kind)));
        samples.append({{{QStringLiteral("kind"), name}},
                        QString::number(status.canBusErrors[std::size_t(kind)])});
    }
    text->addFamily(QStringLiteral("bsensor_can_bus_errors_total"), Type::Counter,
                    QStringLiteral("Error frames of the CAN controller, by kind."), samples);
    // The state enum's integer value, as the help text lists.
    text->add(QStringLiteral("bsensor_can_bus_state"), Type::Gauge,
              QStringLiteral("Error state of the CAN controller: 0 error active, 1 error "
                             "warning, 2 error passive, 3 bus off."),
              double(int(status.canBusState)));
}
} // namespace

void MetricsServer::addAlarmFigures(PrometheusText *text) const
{
    QList<PrometheusText::Sample> active;
    // Only these two severities are counted. For example, two minor alarms and one major alarm
    // give minor 2 and major 1; an alarm of any other severity appears in neither.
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

    // Per-module figures, built from the cycles passed to takeCycle().
    m_moduleFigures.addTo(&text);
    // A single sample that is always 1. When the build defines no version text, the label reads
    // "unknown".
    text.addFamily(QStringLiteral("bsensor_build_info"), Type::Gauge,
                   QStringLiteral("Always 1; the program's version in a label."),
                   {{{{QStringLiteral("version"), QLatin1String(BSENSOR_VERSION_TEXT)}},
                     QStringLiteral("1")}});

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
    // Always 0 here. A real MQTT output's figures are added before these among the outputs'
    // figures.
    for (const PlaceholderFigure &figure : MqttPlaceholders)
        text.add(QLatin1String(figure.name), figure.type, QLatin1String(figure.help), 0.0);
    return text.text();
}
