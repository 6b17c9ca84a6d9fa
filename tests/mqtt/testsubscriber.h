#ifndef TESTSUBSCRIBER_H
#define TESTSUBSCRIBER_H

// Collects what a broker delivers on a topic filter (QoS 1), resubscribing after every
// reconnect; its own network thread does the I/O, the test reads a snapshot. Given a session
// name it asks the broker to keep its session while it is away: what arrives meanwhile waits
// for it (and, with a broker that keeps sessions on disk, survives the broker's restart).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

struct ReceivedMessage
{
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
    // Nanoseconds of std::chrono::steady_clock when it arrived.
    qint64 arrivedNs = 0;
};

class TestSubscriber
{
public:
    static constexpr int KeepAliveSeconds = 20;
    // Back within a second after the broker returns.
    static constexpr unsigned int ReconnectSeconds = 1;

    explicit TestSubscriber(const QByteArray &filter, const QByteArray &session = QByteArray())
        : m_filter(filter)
    {
        static std::once_flag libraryReady;
        std::call_once(libraryReady, [] { mosquitto_lib_init(); });
        m_mosq = mosquitto_new(session.isEmpty() ? nullptr : session.constData(),
                               session.isEmpty(), this);
        mosquitto_connect_callback_set(m_mosq, &TestSubscriber::onConnect);
        mosquitto_subscribe_callback_set(m_mosq, &TestSubscriber::onSubscribe);
        mosquitto_message_callback_set(m_mosq, &TestSubscriber::onMessage);
        mosquitto_reconnect_delay_set(m_mosq, ReconnectSeconds, ReconnectSeconds, false);
    }
    ~TestSubscriber()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    TestSubscriber(const TestSubscriber &) = delete;
    TestSubscriber &operator=(const TestSubscriber &) = delete;

    bool connect(int port, const char *username = nullptr, const char *password = nullptr)
    {
        if (username)
            mosquitto_username_pw_set(m_mosq, username, password);
        mosquitto_connect_async(m_mosq, "127.0.0.1", port, KeepAliveSeconds);
        return mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    }

    // Subscriptions the broker has confirmed, one per (re)connect.
    int subscriptions() const { return m_subscriptions; }

    QList<ReceivedMessage> messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QList<QByteArray> payloads(const QByteArray &topic) const
    {
        QList<QByteArray> result;
        for (const ReceivedMessage &message : messages()) {
            if (message.topic == topic)
                result << message.payload;
        }
        return result;
    }
    // Whether messages() keeps what arrives (a long run may only want the listener).
    void setKeeping(bool keeping) { m_keeping = keeping; }
    // Runs for every message as it arrives, on the network thread.
    void setListener(std::function<void(const ReceivedMessage &)> listener)
    {
        m_listener = std::move(listener);
    }

private:
    static void onConnect(mosquitto *mosq, void *self, int rc)
    {
        if (rc == 0)
            mosquitto_subscribe(mosq, nullptr,
                                static_cast<TestSubscriber *>(self)->m_filter.constData(), 1);
    }
    static void onSubscribe(mosquitto *, void *self, int, int, const int *)
    {
        ++static_cast<TestSubscriber *>(self)->m_subscriptions;
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        auto *subscriber = static_cast<TestSubscriber *>(self);
        ReceivedMessage received;
        received.arrivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        received.topic = QByteArray(message->topic);
        received.payload = QByteArray(static_cast<const char *>(message->payload),
                                      message->payloadlen);
        received.retained = message->retain;
        if (subscriber->m_listener)
            subscriber->m_listener(received);
        if (!subscriber->m_keeping)
            return;
        QMutexLocker lock(&subscriber->m_mutex);
        subscriber->m_messages << received;
    }

    QByteArray m_filter;
    mosquitto *m_mosq = nullptr;
    std::atomic<int> m_subscriptions{0};
    std::atomic<bool> m_keeping{true};
    mutable QMutex m_mutex;
    QList<ReceivedMessage> m_messages;
    std::function<void(const ReceivedMessage &)> m_listener;
};

#endif
