#ifndef SOAKSUBSCRIBER_H
#define SOAKSUBSCRIBER_H

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

struct mosquitto;
struct mosquitto_message;

// Collects the sequence numbers of the cycle messages a broker delivers (QoS 1) through a
// persistent session: a fixed client ID and clean_session false, so that a broker that keeps
// its sessions across a restart holds what arrives while this client is away and hands it
// over after the reconnect. The tests' subscriber starts a clean session every time, which
// loses exactly those messages. libmosquitto's network thread does the I/O.
class SoakSubscriber
{
public:
    static constexpr int KeepAliveSeconds = 20;
    // Back within a second after the broker returns.
    static constexpr unsigned int ReconnectSeconds = 1;

    SoakSubscriber(const QByteArray &clientId, const QByteArray &topic);
    ~SoakSubscriber();

    SoakSubscriber(const SoakSubscriber &) = delete;
    SoakSubscriber &operator=(const SoakSubscriber &) = delete;

    bool connect(int port, QString *error);
    // Subscriptions the broker has confirmed, one per (re)connect.
    int subscriptions() const { return m_subscriptions; }
    // Connections the broker found a session for (every reconnect after a restart of a broker
    // that kept it).
    int sessionsResumed() const { return m_sessionsResumed; }

    struct Figures
    {
        qint64 messages = 0;
        qint64 duplicates = 0;
        qint64 unreadable = 0; // payloads without a sequence number
        qint64 first = 0;      // the lowest sequence number seen, 0 before any
        qint64 highest = 0;
    };
    Figures figures() const;
    // The sequence numbers from..to that never arrived; at most limit of them listed,
    // *count set to all.
    QList<qint64> missing(qint64 from, qint64 to, int limit, qint64 *count) const;

private:
    static void onConnect(mosquitto *mosq, void *self, int rc, int flags);
    static void onSubscribe(mosquitto *mosq, void *self, int mid, int count, const int *granted);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    void take(const QByteArray &payload);

    QByteArray m_topic;
    mosquitto *m_mosq = nullptr;
    std::atomic<int> m_subscriptions{0};
    std::atomic<int> m_sessionsResumed{0};
    mutable QMutex m_mutex;
    QSet<qint64> m_seen;
    Figures m_figures;
};

#endif
