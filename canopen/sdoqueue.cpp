#include "sdoqueue.h"

#include "canmessage.h"
#include "canopennode.h"
#include "cobid.h"
#include "objectindex.h"
#include "sdo.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How often the reply identifier is looked at while a transfer is pending: often enough that
// a table of a few hundred uploads is not stretched by the polling, rarely enough to cost
// nothing between replies.
constexpr int PollIntervalMs = 1;
constexpr int AbortCodeDigits = 8;
constexpr int Hexadecimal = 16;

} // namespace

SdoQueue::SdoQueue(CanOpenNode *node, QObject *parent)
    : QObject(parent), m_node(node), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SdoQueue::step);
}

SdoQueue::~SdoQueue() = default;

void SdoQueue::upload(quint16 index, quint8 subIndex, int timeoutMs, Callback callback)
{
    Transfer transfer;
    transfer.index = index;
    transfer.subIndex = subIndex;
    transfer.timeoutMs = timeoutMs;
    transfer.callback = std::move(callback);
    enqueue(std::move(transfer), false);
}

void SdoQueue::download(quint16 index, quint8 subIndex, int size, quint32 value, int timeoutMs,
                        Callback callback)
{
    Transfer transfer;
    transfer.upload = false;
    transfer.index = index;
    transfer.subIndex = subIndex;
    transfer.size = size;
    transfer.value = value;
    transfer.timeoutMs = timeoutMs;
    transfer.callback = std::move(callback);
    enqueue(std::move(transfer), false);
}

// The second part goes to the head of the queue once the first has come, so that transfers
// queued meanwhile do not come between the two.
void SdoQueue::firmwareVersion(VersionCallback callback)
{
    const int timeoutMs = m_node ? m_node->timeouts().firmwareVersionMs
                                 : OperationTimeouts::DefaultFirmwareVersionMs;
    upload(ObjectIndex::FirmwareVersion, ObjectIndex::FirmwareVersionFirstSub, timeoutMs,
           [this, timeoutMs, callback](const Result &first) {
               if (!first.confirmed()) {
                   if (callback)
                       callback(false, QString());
                   return;
               }
               Transfer second;
               second.index = ObjectIndex::FirmwareVersion;
               second.subIndex = ObjectIndex::FirmwareVersionSecondSub;
               second.timeoutMs = timeoutMs;
               second.callback = [callback, firstPart = first.value](const Result &result) {
                   if (callback)
                       callback(true, CanOpenNode::firmwareVersionText(
                                          firstPart, result.confirmed(), result.value));
               };
               enqueue(std::move(second), true);
           });
}

void SdoQueue::clear()
{
    m_queue.clear();
    m_current = Transfer();
    m_running = false;
    m_timer->stop();
}

bool SdoQueue::busy() const
{
    return m_running || !m_queue.empty();
}

void SdoQueue::takeArrivals()
{
    if (m_running && m_client.pending())
        step();
}

QString SdoQueue::abortLine(quint32 code)
{
    QString line = QStringLiteral("\tSDO abort ")
                   + QString::number(code, Hexadecimal)
                         .toUpper()
                         .rightJustified(AbortCodeDigits, QLatin1Char('0'));
    const QString text = Sdo::abortText(code);
    if (!text.isEmpty())
        line += QStringLiteral(": ") + text;
    return line;
}

void SdoQueue::enqueue(Transfer transfer, bool first)
{
    if (first)
        m_queue.push_front(std::move(transfer));
    else
        m_queue.push_back(std::move(transfer));
    // Started from the event loop, so that not even a request that cannot be sent calls
    // back from inside the call that queued it.
    if (!m_running && !m_timer->isActive())
        schedule(0);
}

// Runs until a transfer has to wait for its reply; every transfer that ends on the way is
// called back before the next one starts.
void SdoQueue::step()
{
    for (;;) {
        if (!m_running) {
            if (m_queue.empty())
                return;
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
            start(m_current);
        }
        if (m_client.pending()) {
            takeReplies();
            m_client.poll(m_node->nowMs());
        }
        if (m_client.pending()) {
            schedule(std::min(PollIntervalMs, m_client.remainingMs(m_node->nowMs())));
            return;
        }
        const Callback callback = std::move(m_current.callback);
        const Result result = m_client.result();
        m_current = Transfer();
        m_running = false;
        if (callback)
            callback(result);
    }
}

void SdoQueue::start(const Transfer &transfer)
{
    if (!m_node) {
        m_client.beginUpload(0, transfer.index, transfer.subIndex, 0, transfer.timeoutMs);
        m_client.sendFailed();
        return;
    }
    const qint64 nowMs = m_node->nowMs();
    const QByteArray request =
        transfer.upload
            ? m_client.beginUpload(m_node->nodeID(), transfer.index, transfer.subIndex, nowMs,
                                   transfer.timeoutMs)
            : m_client.beginDownload(m_node->nodeID(), transfer.index, transfer.subIndex,
                                     transfer.value, transfer.size, nowMs, transfer.timeoutMs);
    if (m_client.pending() && !m_node->sendSdoRequest(request))
        m_client.sendFailed();
}

void SdoQueue::takeReplies()
{
    int length = 0;
    unsigned char data[CanMessage::MaxLength] = {};
    while (m_client.pending() && m_node->receive(CobId::SdoResponse, length, data))
        m_client.feed(CobId::SdoResponse | m_node->nodeID(), data, length, m_node->nowMs());
}

void SdoQueue::schedule(int delayMs)
{
    m_timer->start(delayMs);
}
