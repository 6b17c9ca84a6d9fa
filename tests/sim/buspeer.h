#ifndef BUSPEER_H
#define BUSPEER_H

#include <QCanBusFrame>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>
#include <optional>

class QCanBusDevice;

// The other end of the bus for the tests: a plain QCanBusDevice on a thread of its own that
// collects every frame it receives, so the test thread may block while it waits for one.
class BusPeer
{
public:
    BusPeer();
    ~BusPeer();

    bool open(const QString &plugin, const QString &interfaceName, int timeoutMs, QString *error);
    bool send(quint32 id, const QByteArray &payload);
    // The oldest frame received on this identifier, waiting up to timeoutMs for one.
    std::optional<QCanBusFrame> take(quint32 id, int timeoutMs);
    QList<QCanBusFrame> takeAll(quint32 id);
    void clear();

private:
    QThread m_thread;
    std::unique_ptr<QCanBusDevice> m_device; // lives on m_thread; deleted after the thread ends
    QMutex m_mutex;
    QWaitCondition m_arrived;
    QList<QCanBusFrame> m_frames;
};

#endif
