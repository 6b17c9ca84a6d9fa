#ifndef LIVECHANNEL_H
#define LIVECHANNEL_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QHttpServerResponder;
class QJsonObject;
class QTcpSocket;

// The web view's live channel: server-sent events to every open page. A page that stops
// reading is dropped once its backlog passes a bound (its browser reconnects by itself when it
// reads again), so a stalled tab costs neither memory nor the other pages' updates. A ping
// every few seconds lets a page tell a quiet program from a lost connection.
class LiveChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBacklogBytes = 512 * 1024;
    static constexpr int KeepAliveMs = 5000;
    // How long a browser waits before it connects again.
    static constexpr int RetryMs = 2000;

    explicit LiveChannel(QObject *parent = nullptr);

    // Takes the responder's connection over as a stream; firstEvents go out at once.
    void add(QHttpServerResponder &&responder, const QByteArray &firstEvents);
    void send(const QByteArray &event);
    int clients() const { return int(m_clients.size()); }
    quint64 dropped() const { return m_dropped; }

    // An event in the stream's form: "event: NAME" and the object as one data line.
    static QByteArray eventText(const char *name, const QJsonObject &data);

signals:
    // A dropped page, once per episode.
    void diagnostic(const QString &message);

private:
    void write(QTcpSocket *socket, const QByteArray &bytes);

    QList<QPointer<QTcpSocket>> m_clients;
    QTimer m_keepAlive;
    QElapsedTimer m_lastDrop;
    quint64 m_dropped = 0;
};

#endif
