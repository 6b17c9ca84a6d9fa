/*
 * Sets up a libmosquitto client whose three static callbacks get this object as their user data,
 * then connect() starts an asynchronous connect and the library's network thread. The callbacks
 * run on that thread: onConnect subscribes again after each connect, onMessage hands the payload
 * to take(), which records the sequence number under the mutex. figures() and missing() read the
 * same set and counters from the caller's thread under that mutex, while the subscription and
 * session counters are atomics read without it.
 */
#include "soaksubscriber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <mosquitto.h>

namespace {
constexpr int Qos = 1;
const char *const SequenceKey = "seq";
} // namespace

SoakSubscriber::SoakSubscriber(const QByteArray &clientId, const QByteArray &topic)
    : m_topic(topic)
{
    mosquitto_lib_init();
    // The false is clean_session off, so the broker keys the session to clientId; this is the user
    // data every callback receives.
    m_mosq = mosquitto_new(clientId.constData(), false, this);
    // On failure m_mosq stays null and connect() reports it.
    if (!m_mosq)
        return;
    mosquitto_connect_with_flags_callback_set(m_mosq, &SoakSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &SoakSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &SoakSubscriber::onMessage);
    // The same delay as minimum and maximum, with backoff off, keeps every retry at one second.
    mosquitto_reconnect_delay_set(m_mosq, ReconnectSeconds, ReconnectSeconds, false);
}

SoakSubscriber::~SoakSubscriber()
{
    if (m_mosq) {
        mosquitto_disconnect(m_mosq);
        // The disconnect comes first so the network thread can end; mosquitto_destroy runs only
        // after that thread has stopped.
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    // The library stays initialised: the publisher in this process may still use it.
}

bool SoakSubscriber::connect(int port, QString *error)
{
    if (!m_mosq) {
        *error = QStringLiteral("the MQTT subscriber could not be created");
        return false;
    }
    // The async call returns before the broker answers, so success here means only that the
    // attempt started.
    const int rc = mosquitto_connect_async(m_mosq, "127.0.0.1", port, KeepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS)
        return true;
    *error = QStringLiteral("the MQTT subscriber did not connect to port %1: %2")
                 .arg(port)
                 .arg(QString::fromUtf8(mosquitto_strerror(rc)));
    return false;
}

SoakSubscriber::Figures SoakSubscriber::figures() const
{
    QMutexLocker lock(&m_mutex);
    return m_figures;
}

QList<qint64> SoakSubscriber::missing(qint64 from, qint64 to, int limit, qint64 *count) const
{
    QMutexLocker lock(&m_mutex);
    QList<qint64> listed;
    *count = 0;
    // Example: seen {1, 2, 4}, from 1 to 5, limit 1 gives count 2 and the list [3]. When from is
    // above to, count is 0 and the list is empty.
    for (qint64 seq = from; seq <= to; ++seq) {
        if (m_seen.contains(seq))
            continue;
        ++*count;
        if (listed.size() < limit)
            listed << seq;
    }
    return listed;
}

void SoakSubscriber::onConnect(mosquitto *mosq, void *self, int rc, int flags)
{
    // A refused connection neither counts nor subscribes; the library retries it after
    // ReconnectSeconds.
    if (rc != 0)
        return;
    auto *subscriber = static_cast<SoakSubscriber *>(self);
    // The session-present flag: the broker still had this client's subscription and queue.
    if (flags & 1)
        ++subscriber->m_sessionsResumed;
    // Subscribing again does no harm to a kept session and makes a lost one whole.
    mosquitto_subscribe(mosq, nullptr, subscriber->m_topic.constData(), Qos);
}

void SoakSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    ++static_cast<SoakSubscriber *>(self)->m_subscriptions;
}

void SoakSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<SoakSubscriber *>(self)->take(
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

void SoakSubscriber::take(const QByteArray &payload)
{
    // A payload that is not JSON, or lacks the key, yields 0 and counts as unreadable. Parsing
    // before the lock keeps the lock short.
    const qint64 seq =
        QJsonDocument::fromJson(payload).object().value(QLatin1String(SequenceKey)).toInteger();
    QMutexLocker lock(&m_mutex);
    ++m_figures.messages;
    if (seq <= 0) {
        ++m_figures.unreadable;
        return;
    }
    // QoS 1 may deliver a message again after a reconnect, so repeats are counted, not stored.
    if (m_seen.contains(seq)) {
        ++m_figures.duplicates;
        return;
    }
    m_seen.insert(seq);
    // Zero means none seen yet; for example 5 and then 3 arriving leave first at 3.
    m_figures.first = m_figures.first == 0 ? seq : qMin(m_figures.first, seq);
    m_figures.highest = qMax(m_figures.highest, seq);
}
