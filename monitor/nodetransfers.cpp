/*
 * Runs the session's SDO transfers either through a queue, whose callbacks run later, or, in
 * waiting mode, as blocking calls on the node whose callbacks run before the call returns. The
 * mode is chosen by setWaiting, which also drops anything queued. In waiting mode the result is
 * rebuilt from the node's last SDO command and abort code.
 */
#include "nodetransfers.h"

#include "canopennode.h"

// The queue is created with this object as its Qt parent, so it is deleted with the transfers.
NodeTransfers::NodeTransfers(CanOpenNode *node, QObject *parent)
    : QObject(parent), m_node(node), m_queue(new SdoQueue(node, this))
{
}

void NodeTransfers::setWaiting(bool waiting)
{
    // Queued transfers are dropped on every change of mode, so none queued before it runs after
    // it.
    m_queue->clear();
    m_waiting = waiting;
}

void NodeTransfers::upload(quint16 index, quint8 subIndex, int timeoutMs, Callback callback)
{
    if (!m_waiting) {
        m_queue->upload(index, subIndex, timeoutMs, std::move(callback));
        return;
    }
    int size = 0;
    int value = 0;
    const bool ok = m_node->sdoUpload(index, subIndex, size, value, timeoutMs);
    if (callback)
        callback(waitedResult(ok, size, value));
}

void NodeTransfers::download(quint16 index, quint8 subIndex, int size, quint32 value,
                             int timeoutMs, Callback callback)
{
    if (!m_waiting) {
        // A missing callback is replaced with one that does nothing before the transfer is queued.
        m_queue->download(index, subIndex, size, value, timeoutMs,
                          callback ? std::move(callback) : [](const Result &) {});
        return;
    }
    const bool ok = m_node->sdoDownload(index, subIndex, size, int(value), timeoutMs);
    if (callback)
        callback(waitedResult(ok, 0, 0));
}

void NodeTransfers::firmwareVersion(VersionCallback callback)
{
    if (!m_waiting) {
        m_queue->firmwareVersion(std::move(callback));
        return;
    }
    QString text;
    const bool ok = m_node->firmwareVersion(text);
    callback(ok, text);
}

void NodeTransfers::clear()
{
    m_queue->clear();
}

QString NodeTransfers::abortLine(const Result &result)
{
    if (result.outcome != SdoClient::Outcome::Aborted)
        return QString();
    return SdoQueue::abortLine(result.abortCode);
}

// An ok transfer is Confirmed whatever the last command was. Otherwise the node's last SDO command
// decides: for example SdoNoReply gives TimedOut, and any command not listed gives Unexpected. The
// abort code is copied in every case.
NodeTransfers::Result NodeTransfers::waitedResult(bool ok, int size, int value) const
{
    Result result;
    result.command = m_node->lastSdoCommand();
    result.size = size;
    result.value = quint32(value);
    result.abortCode = m_node->lastSdoAbortCode();
    if (ok)
        result.outcome = SdoClient::Outcome::Confirmed;
    else if (result.command == CanOpenNode::SdoNoReply)
        result.outcome = SdoClient::Outcome::TimedOut;
    else if (result.command == CanOpenNode::SdoNotSent)
        result.outcome = SdoClient::Outcome::NotSent;
    else if (result.command == CanOpenNode::SdoAbort)
        result.outcome = SdoClient::Outcome::Aborted;
    else
        result.outcome = SdoClient::Outcome::Unexpected;
    return result;
}
