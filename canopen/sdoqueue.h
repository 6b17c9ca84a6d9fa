#ifndef SDOQUEUE_H
#define SDOQUEUE_H

#include "sdoclient.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class CanOpenNode;
class QTimer;

// SDO transfers on a node that do not wait: a call queues the transfer and returns at once,
// the transfers run one after the other in the order they were queued, and each callback is
// called from the event loop of the queue's thread once its transfer has ended, never from
// inside the call that queued it. While a transfer is pending the node's reply identifier is
// looked at when takeArrivals() says frames came, and every millisecond, or at the deadline
// when that is sooner, for a port that does not tell. The node's clock is
// the time the deadlines are counted on.
//
// The node's own waiting transfers must not run while the queue has one pending: they would
// take its reply. A callback may queue transfers or clear() the queue, but must not delete it.
class SdoQueue : public QObject
{
    Q_OBJECT

public:
    using Result = SdoClient::Result;
    using Callback = std::function<void(const Result &)>;
    // ok: the first part was read; the text is empty when not.
    using VersionCallback = std::function<void(bool ok, const QString &text)>;

    // The node is not owned and must outlive the queue.
    explicit SdoQueue(CanOpenNode *node, QObject *parent = nullptr);
    ~SdoQueue() override;

    void upload(quint16 index, quint8 subIndex, int timeoutMs, Callback callback);
    // size is 1 to 4 bytes of value, least significant first; a download of fewer ends as
    // NotSent without a request.
    void download(quint16 index, quint8 subIndex, int size, quint32 value, int timeoutMs,
                  Callback callback);
    // The two parts of the firmware version, read one right after the other with the node's
    // firmware version time-out; the text is as CanOpenNode::firmwareVersion() gives it.
    void firmwareVersion(VersionCallback callback);

    // Drops the queued transfers and the pending one without calling their callbacks; a reply
    // still to come for the pending one is passed over like any other.
    void clear();
    bool busy() const;

    // The port has received frames: a pending transfer looks for its reply now rather than at
    // its next look (the port's frame arrivals can be connected here).
    void takeArrivals();

    // "\tSDO abort 06020000: " and the description of a standard code; a code without one
    // ends after its digits.
    static QString abortLine(quint32 code);

private:
    struct Transfer
    {
        bool upload = true;
        quint16 index = 0;
        quint8 subIndex = 0;
        int size = 0;
        quint32 value = 0;
        int timeoutMs = 0;
        Callback callback;
    };

    void enqueue(Transfer transfer, bool first);
    void step();
    void start(const Transfer &transfer);
    void takeReplies();
    void schedule(int delayMs);

    CanOpenNode *m_node;
    SdoClient m_client;
    std::deque<Transfer> m_queue;
    Transfer m_current;
    bool m_running = false;
    QTimer *m_timer;
};

#endif
