/*
 * Publishes cycles, events and alarms to an MQTT broker through libmosquitto. The take methods run
 * on the publisher's thread and turn each item into a Pending entry in a queue bounded by count
 * and bytes. pump() hands entries to the library while connected and while fewer than MaxInflight
 * messages wait for acknowledgement; a cycle becomes its cycle message followed by one retained
 * message per module. Each connection attempt gets a std::thread that runs the library's loop, and
 * the library's callbacks run there and post their work back with queued invocations. Attempt
 * numbers tell a thread that was ended on purpose from a failure; a failure gets one outage line
 * and a doubling retry pause.
 */
#include "mqttpublisher.h"

#include "cyclepipeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSysInfo>
#include <QThread>

#include <mosquitto.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {
const char *const CycleLeaf = "cycle";
const char *const EventLeaf = "event";
const char *const StatusLeaf = "status";
const char *const ModuleLeaf = "module/";
const char *const AlarmLeaf = "alarm/";
const char *const Online = "online";
const char *const Offline = "offline";
// Where mqtts:// finds the certificate authorities without --mqtt-ca (Debian's ca-certificates).
const char *const SystemCaPath = "/etc/ssl/certs";
// How libmosquitto starts the lines of OpenSSL's errors.
const char *const TlsErrorStart = "OpenSSL Error";
// MQTT 3.1.1 CONNACK return codes the operator can act on.
constexpr int ConnackBadCredentials = 4;
constexpr int ConnackNotAuthorised = 5;
constexpr unsigned int MsPerSecond = 1000;
// Each shift by 10 divides by 1024, one step through K, M and G.
constexpr int SizeShift = 10;
const char *const SizeUnits[] = {"K", "M", "G"};

// The longest leaf: a module's, whose address is one byte on the bus.
static_assert(MqttSettings::LongestLeafBytes == sizeof("/module/255") - 1,
              "the settings must know the longest topic leaf");

// The benchmark's probe; null in the program.
std::atomic<MqttPublisher::StageProbe> g_probe{nullptr};

// The names of the four figures updateFigures() keeps in the output's metrics.
const char *const ConnectedName = "bsensor_mqtt_connected";
const char *const PublishedName = "bsensor_mqtt_messages_published_total";
const char *const QueueName = "bsensor_mqtt_queue_length";
const char *const DroppedName = "bsensor_mqtt_messages_dropped_total";

static_assert(MqttPublisher::FinishFlushMs < long(CyclePipeline::FinishWaitMs),
              "the pipeline must not give up on the publisher while it flushes");

// mosquitto_lib_init runs once per process, however many publishers connect; concurrent first
// callers wait until it is done.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// ISO 8601 in UTC with milliseconds, so the text does not depend on the host's time zone.
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The cycle and module messages are on every cycle's way to the broker: they are written with
// RapidJSON's writer, as building Qt's JSON documents of 129 objects a cycle took longer than
// the rest of the way. Keys go in the (sorted) order Qt's JSON writes them, so the bytes are
// what subscribers have always received (tst_mqtt compares the two).
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A module's object; with a cycle's number and time it is the module message.
void writeModule(JsonWriter &json, const ModuleReading &module, const qint64 *sequence = nullptr,
                 const QByteArray &time = QByteArray())
{
    // Keys are written in alphabetical order, and seq and time fall between them in that order;
    // values holds x, y and z at 0 to 2 and t at 3.
    json.StartObject();
    json.Key("address");
    json.Int(module.address);
    if (sequence) {
        json.Key("seq");
        json.Int64(*sequence);
    }
    json.Key("slot");
    json.Int(module.slot);
    json.Key("status");
    json.Int(module.status);
    json.Key("string");
    json.Int(module.string);
    json.Key("t");
    json.Int(module.values[3]);
    if (sequence) {
        json.Key("time");
        json.String(time.constData(), static_cast<rapidjson::SizeType>(time.size()));
    }
    json.Key("x");
    json.Int(module.values[0]);
    json.Key("y");
    json.Int(module.values[1]);
    json.Key("z");
    json.Int(module.values[2]);
    json.EndObject();
}

// QByteArray copies the bytes, so the result outlives the buffer.
QByteArray bytesOf(const rapidjson::StringBuffer &buffer)
{
    return QByteArray(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

// A module's message; the cycle's time in ISO form is formatted once for all its modules.
QByteArray moduleMessageWith(const ModuleReading &module, qint64 sequence, const QByteArray &time)
{
    rapidjson::StringBuffer buffer;
    JsonWriter json(buffer);
    writeModule(json, module, &sequence, time);
    return bytesOf(buffer);
}

// A byte bound as the option takes it (256M), or in bytes.
QString sizeText(qint64 bytes)
{
    // Divides by 1024 while the value divides evenly. For example, 268435456 becomes 262144K, then
    // 256M, and stops because 256 is not a multiple of 1024. 1536 stays "1536", and 0 stays "0".
    QString text = QString::number(bytes);
    for (const char *unit : SizeUnits) {
        if (bytes == 0 || bytes % (qint64(1) << SizeShift) != 0)
            break;
        bytes >>= SizeShift;
        text = QString::number(bytes) + QLatin1String(unit);
    }
    return text;
}

} // namespace

MqttPublisher::MqttPublisher(const MqttSettings &settings, QObject *parent)
    : CycleOutput(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("mqtt"));
}

// This path is for destruction without finish(). The disconnect wakes the loop, and the thread is
// joined before the client is destroyed because the thread still uses m_mosq.
MqttPublisher::~MqttPublisher()
{
    if (m_mosq) {
        m_stopNetwork = true;
        mosquitto_disconnect(m_mosq);
        if (m_network.joinable())
            m_network.join();
        mosquitto_destroy(m_mosq);
    }
}

// The probe is a process-wide atomic, so it applies to every publisher; probe() loads it relaxed
// and does nothing while it is null.
void MqttPublisher::setStageProbe(StageProbe probe)
{
    g_probe = probe;
}

void MqttPublisher::probe(Stage stage, quint64 sequence)
{
    if (const StageProbe probe = g_probe.load(std::memory_order_relaxed))
        probe(stage, sequence);
}

// The byte bound counts the entry and its readings, not the JSON they become; 128 modules add 128
// times sizeof(ModuleReading).
qint64 MqttPublisher::footprint(const CompletedCycle &cycle)
{
    return qint64(sizeof(Pending)) + qint64(cycle.modules.size()) * qint64(sizeof(ModuleReading));
}

QByteArray MqttPublisher::cycleMessage(const CompletedCycle &cycle)
{
    rapidjson::StringBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("fullScaleGauss");
    // A full scale of 0 is written as null.
    if (cycle.fullScaleGauss != 0)
        json.Int(cycle.fullScaleGauss);
    else
        json.Null();
    json.Key("interval");
    json.Int(cycle.intervalSeconds);
    json.Key("modules");
    json.StartArray();
    for (const ModuleReading &module : cycle.modules)
        writeModule(json, module);
    json.EndArray();
    json.Key("node");
    json.Int(cycle.nodeId);
    json.Key("seq");
    json.Int64(qint64(cycle.sequence));
    json.Key("time");
    const QByteArray time = isoTime(cycle.timeMs).toLatin1();
    json.String(time.constData(), static_cast<rapidjson::SizeType>(time.size()));
    json.EndObject();
    return bytesOf(buffer);
}

QByteArray MqttPublisher::moduleMessage(const CompletedCycle &cycle, const ModuleReading &module)
{
    return moduleMessageWith(module, qint64(cycle.sequence), isoTime(cycle.timeMs).toLatin1());
}

QByteArray MqttPublisher::alarmMessage(const AlarmTransition &alarm)
{
    // For a gone alarm the payload is empty. Because alarms are published retained, an empty
    // payload removes the broker's retained message under that topic.
    if (alarm.state == AlarmTransition::State::Gone)
        return QByteArray();
    return alarm.toJson();
}

QString MqttPublisher::alarmTopicLevel(const QString &rule)
{
    // In MQTT, / separates levels and + and # are wildcards, so each becomes _ and a rule stays
    // one literal level; "a/b#" becomes "a_b_".
    QString level = rule;
    for (const QChar reserved : {QLatin1Char('/'), QLatin1Char('+'), QLatin1Char('#')})
        level.replace(reserved, QLatin1Char('_'));
    return level;
}

QByteArray MqttPublisher::eventMessage(const MonitorEvent &event)
{
    return QJsonDocument(MonitorEvent::json(event, isoTime(event.timeMs)))
        .toJson(QJsonDocument::Compact);
}

int MqttPublisher::longestPauseMs(unsigned int reconnectDelayMaxSeconds)
{
    // A maximum below the minimum is raised to it, so the retry pause then stays at the minimum.
    return int(std::max(ReconnectDelayMinSeconds, reconnectDelayMaxSeconds) * MsPerSecond);
}

void MqttPublisher::start()
{
    // Both timers are created here, and connectBroker() and the handlers use them, so start() must
    // run before any take method.
    m_restartTimer = new QTimer(this);
    m_restartTimer->setSingleShot(true);
    // A coarse timer may fire a little early, and the pauses are a promise to the broker.
    m_restartTimer->setTimerType(Qt::PreciseTimer);
    m_retryPauseMs = int(ReconnectDelayMinSeconds * MsPerSecond);
    connect(m_restartTimer, &QTimer::timeout, this, &MqttPublisher::startAttempt);
    m_answerTimer = new QTimer(this);
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, &MqttPublisher::handleNoAnswer);
    updateFigures();
    // With a prefix of its own the topics do not wait for the node's ID.
    if (!m_settings.prefix.isEmpty())
        learnNode(0);
}

void MqttPublisher::takeCycle(const CompletedCycle &cycle)
{
    probe(Stage::Taken, cycle.sequence);
    // The first usable node ID creates the client and starts connecting. Until then, cycles wait
    // in the queue, since pump() sends nothing while unconnected.
    learnNode(cycle.nodeId);
    Pending pending;
    pending.isCycle = true;
    pending.cycle = cycle;
    pending.bytes = footprint(cycle);
    enqueue(std::move(pending));
}

void MqttPublisher::takeEvent(const MonitorEvent &event)
{
    learnNode(event.nodeId);
    // Alarms are retained under rule/module, so a new subscriber sees the latest state of each
    // rule and module.
    if (event.type == MonitorEvent::Type::Alarm) {
        Pending pending;
        pending.topic = topic(event.nodeId, AlarmLeaf)
                        + (alarmTopicLevel(event.alarm.rule) + QLatin1Char('/')
                           + QString::number(event.alarm.module))
                              .toUtf8();
        pending.payload = alarmMessage(event.alarm);
        pending.retain = true;
        enqueue(std::move(pending));
        return;
    }
    Pending pending;
    pending.topic = topic(event.nodeId, EventLeaf);
    pending.payload = eventMessage(event);
    // Events count their topic and payload toward the byte bound.
    pending.bytes = qint64(sizeof(Pending)) + pending.topic.size() + pending.payload.size();
    enqueue(std::move(pending));
}

// A status only serves to learn the node ID; nothing is published for it.
void MqttPublisher::takeStatus(const MonitorStatus &status)
{
    learnNode(status.nodeId);
}

void MqttPublisher::finish()
{
    if (m_restartTimer)
        m_restartTimer->stop();
    if (m_answerTimer)
        m_answerTimer->stop();
    if (!m_mosq)
        return;
    if (m_connected) {
        // One deadline covers both flushes, so the whole exit waits at most FinishFlushMs.
        const QDeadlineTimer deadline(FinishFlushMs);
        flush(deadline);
        // Said before the clean disconnect, which suppresses the last will.
        if (handOver(m_statusTopic, QByteArray(Offline), true))
            flush(deadline);
    }
    // Whatever the flush left, and everything queued while unconnected, is counted here and lost.
    if (!m_queue.empty())
        emit diagnostic(QStringLiteral("### MQTT: %1 cycles and events not delivered at exit")
                            .arg(m_queue.size()));
    // The network thread must be joined before the client it uses is destroyed.
    endAttempt();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_connected = false;
    updateFigures();
}

void MqttPublisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    // This runs on the network thread. Only the flag is set here; the rest is done by
    // handleConnect() on the publisher's thread. A refusal leaves the flag as it was.
    if (rc == 0)
        publisher->m_connected = true;
    QMetaObject::invokeMethod(
        publisher, [publisher, rc] { publisher->handleConnect(rc); }, Qt::QueuedConnection);
}

void MqttPublisher::onDisconnect(mosquitto *, void *self, int)
{
    // Taken before anything else can overwrite it: for MOSQ_ERR_ERRNO the reason is here.
    // The network thread ends next and tells the rest.
    const int error = errno;
    auto *publisher = static_cast<MqttPublisher *>(self);
    publisher->m_disconnectError = error;
    // pump() stops handing over as soon as this is false; handleNetworkEnded() does the rest once
    // the thread ends.
    publisher->m_connected = false;
}

void MqttPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    // The acquire load pairs with the release store in handOverNext(), so a matching mid also sees
    // its sequence.
    if (mid == publisher->m_probedMid.load(std::memory_order_acquire))
        probe(Stage::Acknowledged, publisher->m_probedSequence.load(std::memory_order_relaxed));
    // Each acknowledgement frees one in-flight place, which pump() may fill.
    --publisher->m_outstanding;
    ++publisher->m_acknowledged;
    // One wake-up for a burst of acknowledgements.
    if (!publisher->m_pumpPosted.exchange(true))
        QMetaObject::invokeMethod(
            publisher,
            [publisher] {
                // The flag is cleared before pump(), so an acknowledgement that arrives during the
                // pump posts a new wake-up instead of being missed.
                publisher->m_pumpPosted = false;
                publisher->pump();
            },
            Qt::QueuedConnection);
}

void MqttPublisher::onLog(mosquitto *, void *self, int level, const char *text)
{
    // The library tells the TLS details (certificate verify failed ...) only here, and a
    // failed TLS handshake reaches no other callback: it ends the network thread quietly.
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto *publisher = static_cast<MqttPublisher *>(self);
    const QString line = QString::fromLocal8Bit(text);
    {
        // The mutex is needed because tlsFailure() reads this line on the publisher's thread.
        QMutexLocker lock(&publisher->m_errorMutex);
        publisher->m_lastError = line;
    }
    QMetaObject::invokeMethod(
        publisher, [publisher, line] { publisher->handleLibraryError(line); },
        Qt::QueuedConnection);
}

void MqttPublisher::learnNode(int nodeId)
{
    // Without a prefix, topics need a node ID, so IDs of 0 or below are ignored; with a prefix, 0
    // is enough to connect.
    if (nodeId <= 0 && m_settings.prefix.isEmpty())
        return;
    // The first usable ID sets the status topic before connectBroker(), which sets the last will
    // on that topic.
    if (!m_mosq) {
        m_nodeId = nodeId;
        m_statusTopic = topic(nodeId, StatusLeaf);
        connectBroker();
        return;
    }
    // Another node under the default prefix: the presence (and the last will, which only a
    // new connection can change) moves to its topics, once the broker has confirmed what went
    // out before, so that nothing is sent again under the old presence.
    if (m_settings.prefix.isEmpty() && nodeId > 0 && nodeId != m_nodeId) {
        // While a switch is already waiting, the old status has already been set offline, so it is
        // not sent twice.
        if (m_connected && !m_switching)
            handOver(m_statusTopic, QByteArray(Offline), true);
        m_nodeId = nodeId;
        m_statusTopic = topic(nodeId, StatusLeaf);
        m_switching = true;
        switchWhenQuiet();
    }
}

void MqttPublisher::switchWhenQuiet()
{
    // The switch waits while messages are unacknowledged on a live connection. pump(), which each
    // acknowledgement triggers, and handleNetworkEnded() call this again.
    if (!m_switching || (m_connected && m_outstanding > 0))
        return;
    m_switching = false;
    // A clean disconnect; what the library still holds goes out again on the new connection.
    endAttempt();
    m_connected = false;
    // The will can change only between connections, so it is set after the disconnect.
    // startAttempt() then uses reconnect, since m_attempt is no longer 0.
    mosquitto_will_set(m_mosq, m_statusTopic.constData(), int(std::strlen(Offline)), Offline, Qos,
                       true);
    m_restartTimer->stop();
    // A deliberate switch starts with the shortest pause.
    m_retryPauseMs = int(ReconnectDelayMinSeconds * MsPerSecond);
    startAttempt();
}

bool MqttPublisher::connectBroker()
{
    initLibrary();
    // The host name and process ID make the ID unique per running process on a host. A broker
    // drops an older client that connects with the same ID.
    const QByteArray clientId = QStringLiteral("bsensor-monitor-%1-%2")
                                    .arg(QSysInfo::machineHostName())
                                    .arg(QCoreApplication::applicationPid())
                                    .toUtf8();
    // Passing this as user data lets the static callbacks find the publisher.
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq) {
        emit diagnostic(QStringLiteral("### MQTT: cannot create the client: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(m_mosq, &MqttPublisher::onLog);
    // The library's locks, and all socket work on the network thread.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A cycle's messages go out as they are handed over, not after the acknowledgement of
    // the last segment (Nagle).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The library's in-flight bound matches the one pump() keeps.
    mosquitto_max_inflight_messages_set(m_mosq, MaxInflight);
    // The last will is set before connecting, so the broker publishes "offline", retained, on the
    // status topic if the connection ends without a clean disconnect.
    mosquitto_will_set(m_mosq, m_statusTopic.constData(), int(std::strlen(Offline)), Offline, Qos,
                       true);
    if (!m_settings.username.isEmpty()) {
        const QByteArray username = m_settings.username.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        // Without a password, a null pointer sends the user name alone.
        mosquitto_username_pw_set(m_mosq, username.constData(),
                                  m_settings.password.isEmpty() ? nullptr : password.constData());
    }
    if (m_settings.tls) {
        const QByteArray caFile = m_settings.caFile.toLocal8Bit();
        // A given CA file is used alone; otherwise the system directory is used.
        const int rc = mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? SystemCaPath : nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            emit diagnostic(QStringLiteral("### MQTT TLS set-up failed: %1")
                                .arg(QString::fromLocal8Bit(mosquitto_strerror(rc))));
            return false;
        }
    }
    startAttempt();
    return true;
}

void MqttPublisher::startAttempt()
{
    // There is at most one network thread; a call before the client exists or while a thread runs
    // is ignored.
    if (!m_mosq || m_network.joinable())
        return;
    // Only the first attempt passes host and port; later ones reconnect with what the library
    // kept.
    const bool first = m_attempt == 0;
    const quint64 attempt = ++m_attempt;
    m_sessionUp = false;
    m_stopNetwork = false;
    m_disconnectError = 0;
    // The answer timer catches a broker that accepts TCP but never answers; handleNoAnswer() ends
    // the attempt.
    m_answerTimer->start(int(m_settings.answerTimeoutSeconds * MsPerSecond));
    m_network = std::thread([this, attempt, first] { runNetwork(attempt, first); });
}

void MqttPublisher::runNetwork(quint64 attempt, bool first)
{
    // Without blocking: a listener that never answers the TLS handshake must not hold the
    // thread (only the host name's lookup may).
    const QByteArray host = m_settings.host.toUtf8();
    int rc = first ? mosquitto_connect_async(m_mosq, host.constData(), m_settings.port,
                                             KeepAliveSeconds)
                   : mosquitto_reconnect_async(m_mosq);
    // errno is taken at once when the connect call itself fails.
    int error = rc == MOSQ_ERR_SUCCESS ? 0 : errno;
    // Each pass waits up to LoopTimeoutMs; a stop request or any loop error ends the thread.
    while (rc == MOSQ_ERR_SUCCESS && !m_stopNetwork)
        rc = mosquitto_loop(m_mosq, LoopTimeoutMs, 1);
    // The reason saved by onDisconnect() comes first, because later library calls may overwrite
    // errno.
    if (error == 0 && rc != MOSQ_ERR_SUCCESS)
        error = m_disconnectError != 0 ? int(m_disconnectError) : errno;
    QMetaObject::invokeMethod(
        this, [this, attempt, rc, error] { handleNetworkEnded(attempt, rc, error); },
        Qt::QueuedConnection);
}

void MqttPublisher::endAttempt()
{
    m_answerTimer->stop();
    if (!m_network.joinable())
        return;
    // Its end is no failure.
    ++m_attempt;
    m_stopNetwork = true;
    // Wakes the loop; when connected, a clean disconnect, which suppresses the last will.
    mosquitto_disconnect(m_mosq);
    // This blocks the publisher's thread until the loop returns, which the disconnect hastens.
    m_network.join();
}

void MqttPublisher::retryLater()
{
    // A retry already scheduled is kept, so a second failure does not restart the timer or double
    // the pause again.
    if (m_restartTimer->isActive())
        return;
    m_restartTimer->start(m_retryPauseMs);
    // The pause doubles up to the bound: with a 1 s minimum and 30 s maximum the pauses go 1, 2,
    // 4, 8, 16, 30, 30 s.
    m_retryPauseMs = std::min(2 * m_retryPauseMs,
                              longestPauseMs(m_settings.reconnectDelayMaxSeconds));
}

void MqttPublisher::handleConnect(int rc)
{
    m_answerTimer->stop();
    if (rc != 0) {
        QString reason;
        if (rc == ConnackBadCredentials)
            reason = QStringLiteral("bad user name or password");
        else if (rc == ConnackNotAuthorised)
            reason = QStringLiteral("not authorised");
        else
            reason = QString::fromLocal8Bit(mosquitto_connack_string(rc));
        // A refusal is told here. The thread then ends with MOSQ_ERR_CONN_REFUSED, which
        // handleNetworkEnded() does not report again but still retries.
        reportOutage(QStringLiteral("### MQTT broker %1 refused the connection: %2")
                         .arg(m_settings.address(), reason));
        return;
    }
    // With this set, a later loss reads "lost" rather than "cannot connect".
    m_sessionUp = true;
    if (!m_connected)
        return; // lost again meanwhile; the network thread's end is on its way
    m_restartTimer->stop();
    m_retryPauseMs = int(ReconnectDelayMinSeconds * MsPerSecond);
    emit diagnostic(QStringLiteral("MQTT connected to %1").arg(m_settings.address()));
    if (m_droppedThisOutage > 0)
        emit diagnostic(QStringLiteral("### MQTT: %1 cycles and events dropped while the broker "
                                       "was away")
                            .arg(m_droppedThisOutage));
    // These flags are reset, so the next outage gets one outage line and one drop line again.
    m_outageReported = false;
    m_dropReported = false;
    m_droppedThisOutage = 0;
    // "online" is retained on the status topic, then pump() sends what queued while the broker was
    // away.
    handOver(m_statusTopic, QByteArray(Online), true);
    pump();
    updateFigures();
}

void MqttPublisher::handleNetworkEnded(quint64 attempt, int rc, int error)
{
    // A stale attempt was ended on purpose by endAttempt(); its end is ignored.
    if (attempt != m_attempt)
        return; // asked to end
    // The thread is already finishing, and joining it lets startAttempt() start the next one.
    if (m_network.joinable())
        m_network.join();
    m_answerTimer->stop();
    m_connected = false;
    updateFigures();
    // During a node switch the end is expected, and the switch reconnects instead of retrying.
    if (m_switching) {
        switchWhenQuiet();
        return;
    }
    const QString address = m_settings.address();
    const QString failure = m_sessionUp ? QStringLiteral("### MQTT connection to %1 lost: %2")
                                        : QStringLiteral("### MQTT cannot connect to %1: %2");
    // A TLS failure can show as MOSQ_ERR_ERRNO with EPROTO. tlsFailure() then adds the last
    // OpenSSL line that onLog() saved.
    if (rc == MOSQ_ERR_TLS || (rc == MOSQ_ERR_ERRNO && error == EPROTO))
        reportOutage(tlsFailure());
    else if (rc == MOSQ_ERR_KEEPALIVE)
        reportOutage(failure.arg(
            address,
            QStringLiteral("no answer from the broker within %1 s").arg(KeepAliveSeconds)));
    else if (rc != MOSQ_ERR_CONN_REFUSED) // told by handleConnect()
        reportOutage(failure.arg(address, rc == MOSQ_ERR_ERRNO
                                              ? QString::fromLocal8Bit(std::strerror(error))
                                              : QString::fromLocal8Bit(mosquitto_strerror(rc))));
    retryLater();
}

void MqttPublisher::handleNoAnswer()
{
    // This acts only while an attempt still runs and is unconnected.
    if (m_connected || !m_network.joinable())
        return;
    reportOutage(QStringLiteral("### MQTT cannot connect to %1: no answer from the broker within "
                                "%2 s")
                     .arg(m_settings.address())
                     .arg(m_settings.answerTimeoutSeconds));
    endAttempt();
    retryLater();
}

void MqttPublisher::handleLibraryError(const QString &line)
{
    // Lines while connected or after finish() are ignored; reportOutage() keeps only the first
    // line of an outage.
    if (m_connected || !m_mosq)
        return;
    const bool tls = line.startsWith(QLatin1String(TlsErrorStart));
    reportOutage(QStringLiteral("### MQTT %1 %2: %3")
                     .arg(tls ? QStringLiteral("TLS failure with") : QStringLiteral("error with"),
                          m_settings.address(), line));
}

void MqttPublisher::enqueue(Pending pending)
{
    if (pending.isCycle)
        ++m_queuedCycles;
    m_queuedBytes += pending.bytes;
    m_queue.push_back(std::move(pending));
    // The queue is trimmed before pumping, so the bounds hold even while connected.
    dropForRoom();
    pump();
    updateFigures();
}

void MqttPublisher::dropForRoom()
{
    for (;;) {
        // The count bound counts entries, so events count against queueCycles too.
        const bool tooMany = m_queue.size() > std::size_t(m_settings.queueCycles);
        if (!tooMany && m_queuedBytes <= m_settings.queueBytes)
            return;
        // The oldest that has not started goes; a started one must finish, or the library's
        // order would break.
        auto oldest = m_queue.begin();
        // Only the front entry can have started, because pump() hands over the front alone, so at
        // most one entry is skipped.
        if (oldest->handedOver > 0)
            ++oldest;
        // When only a started entry is left, nothing can go, and the queue may stay above its
        // bounds until that entry finishes.
        if (oldest == m_queue.end())
            return;
        if (oldest->isCycle)
            --m_queuedCycles;
        m_queuedBytes -= oldest->bytes;
        m_queue.erase(oldest);
        ++m_dropped;
        ++m_droppedThisOutage;
        if (!m_dropReported) {
            m_dropReported = true;
            // The line names the bound that was hit, for example "256M" for the byte bound.
            const QString bound = tooMany ? QString::number(m_settings.queueCycles)
                                          : sizeText(m_settings.queueBytes);
            emit diagnostic(QStringLiteral("### MQTT queue full (%1): dropping the oldest cycles "
                                           "until the broker takes them again")
                                .arg(bound));
        }
    }
}

void MqttPublisher::takeFromQueueFront()
{
    // The counters follow every removal, so the bounds in dropForRoom() stay exact.
    if (m_queue.front().isCycle)
        --m_queuedCycles;
    m_queuedBytes -= m_queue.front().bytes;
    m_queue.pop_front();
}

void MqttPublisher::pump()
{
    // While a switch waits, nothing new is handed over, so the old connection can go quiet.
    if (m_switching) {
        switchWhenQuiet();
        return;
    }
    while (m_connected && m_outstanding < MaxInflight && !m_queue.empty()) {
        Pending &front = m_queue.front();
        bool done = true;
        // If the library refuses, the entry stays at the front with its count unchanged and is
        // tried on the next pump().
        if (!handOverNext(front, &done))
            break;
        // handedOver counts an entry's messages: 1 after the cycle message, and k + 1 after the
        // message of module k.
        ++front.handedOver;
        if (done)
            takeFromQueueFront();
    }
    updateFigures();
}

bool MqttPublisher::handOverNext(Pending &front, bool *done)
{
    // A non-cycle entry is one message, so done stays true.
    if (!front.isCycle)
        return handOver(front.topic, front.payload, front.retain);
    const CompletedCycle &cycle = front.cycle;
    if (front.handedOver == 0) {
        const QByteArray payload = cycleMessage(cycle);
        probe(Stage::Built, cycle.sequence);
        int mid = 0;
        const bool taken = handOver(topic(cycle.nodeId, CycleLeaf), payload, false, &mid);
        if (taken && g_probe.load(std::memory_order_relaxed)) {
            probe(Stage::HandedOver, cycle.sequence);
            m_probedSequence.store(cycle.sequence, std::memory_order_relaxed);
            m_probedMid.store(mid, std::memory_order_release);
        }
        // A newer cycle behind it overwrites the retained values at once.
        *done = m_queuedCycles > 1 || cycle.modules.isEmpty();
        return taken;
    }
    // topic and payload, unused by cycles, keep the module topic prefix and the ISO time, so they
    // are built once per cycle.
    if (front.topic.isEmpty()) {
        front.topic = topic(cycle.nodeId, ModuleLeaf);
        front.payload = isoTime(cycle.timeMs).toLatin1();
    }
    const ModuleReading &module = cycle.modules.at(front.handedOver - 1);
    *done = front.handedOver == cycle.modules.size();
    return handOver(front.topic + QByteArray::number(module.address),
                    moduleMessageWith(module, qint64(cycle.sequence), front.payload), true);
}

bool MqttPublisher::handOver(const QByteArray &topic, const QByteArray &payload, bool retain,
                             int *mid)
{
    // mid receives the library's message ID when the caller asks for it.
    const int rc = mosquitto_publish(m_mosq, mid, topic.constData(), int(payload.size()),
                                     payload.constData(), Qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    ++m_outstanding;
    return true;
}

void MqttPublisher::flush(const QDeadlineTimer &deadline)
{
    // This blocks the publisher's thread, so queued wake-ups cannot run; it calls pump() itself
    // while acknowledgements lower m_outstanding on the network thread.
    while (m_connected && !deadline.hasExpired()) {
        pump();
        if (m_queue.empty() && m_outstanding <= 0)
            return;
        QThread::msleep(FinishPollMs);
    }
}

void MqttPublisher::reportOutage(const QString &reason)
{
    // Only the first reason of an outage is told; handleConnect() clears the flag.
    if (m_outageReported)
        return;
    m_outageReported = true;
    emit diagnostic(reason);
}

void MqttPublisher::updateFigures()
{
    // Without metrics attached, no figures are kept.
    OutputMetrics *figures = metrics();
    if (!figures)
        return;
    using Kind = OutputMetrics::Kind;
    figures->set(QLatin1String(ConnectedName), Kind::Gauge,
                 QStringLiteral("1 while the MQTT broker is connected"), m_connected ? 1 : 0);
    figures->set(QLatin1String(PublishedName), Kind::Counter,
                 QStringLiteral("MQTT messages the broker acknowledged"),
                 double(m_acknowledged.load()));
    figures->set(QLatin1String(QueueName), Kind::Gauge,
                 QStringLiteral("Cycles and events waiting for the MQTT broker"),
                 double(m_queue.size()));
    figures->set(QLatin1String(DroppedName), Kind::Counter,
                 QStringLiteral("Cycles and events dropped from the full MQTT queue"),
                 double(m_dropped));
}

QByteArray MqttPublisher::topic(int nodeId, const char *leaf) const
{
    // The leaf follows a slash after the node's prefix. The module and alarm leaves end in a
    // slash, so the address or the rule can follow.
    return (m_settings.prefixFor(nodeId) + QLatin1Char('/') + QLatin1String(leaf)).toUtf8();
}

QString MqttPublisher::tlsFailure()
{
    // The mutex is needed because onLog() writes m_lastError on the network thread.
    QMutexLocker lock(&m_errorMutex);
    return QStringLiteral("### MQTT TLS failure with %1%2")
        .arg(m_settings.address(),
             m_lastError.isEmpty() ? QString() : QStringLiteral(": ") + m_lastError);
}
