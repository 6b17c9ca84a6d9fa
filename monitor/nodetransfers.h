#ifndef NODETRANSFERS_H
#define NODETRANSFERS_H

#include "sdoqueue.h"

#include <QObject>

class CanOpenNode;

// The session's SDO transfers on the node. Normally they wait for nothing: each is queued and
// its callback runs from the event loop once it has ended, so a table read of hundreds of
// transfers never holds the window or the data service. A harness that drives the session
// step by step (a scripted port that plays its answers at once) makes them wait instead: the
// callback then runs before the call returns.
class NodeTransfers : public QObject
{
    Q_OBJECT

public:
    using Result = SdoClient::Result;
    using Callback = SdoQueue::Callback;
    using VersionCallback = SdoQueue::VersionCallback;

    // The node is not owned and must outlive the transfers.
    explicit NodeTransfers(CanOpenNode *node, QObject *parent = nullptr);

    void setWaiting(bool waiting);
    bool waiting() const { return m_waiting; }

    void upload(quint16 index, quint8 subIndex, int timeoutMs, Callback callback);
    void download(quint16 index, quint8 subIndex, int size, quint32 value, int timeoutMs,
                  Callback callback = {});
    void firmwareVersion(VersionCallback callback);
    // Drops what is queued: the node changed, or the program ends.
    void clear();
    bool busy() const { return m_queue->busy(); }
    // The port has received frames (connect the port's FrameArrivals here).
    void takeArrivals() { m_queue->takeArrivals(); }

    // The line under a failure's own lines: the node's abort code and what it means; empty
    // when the transfer did not end in an abort.
    static QString abortLine(const Result &result);

private:
    Result waitedResult(bool ok, int size, int value) const;

    CanOpenNode *m_node;
    SdoQueue *m_queue;
    bool m_waiting = false;
};

#endif
