#include "buswatch.h"

#include "canport.h"
#include "monotonicclock.h"

#include <algorithm>

BusWatch::BusWatch(CanPort *port, QObject *parent) : QObject(parent), m_port(port) { }

quint64 BusWatch::noteFramesLost()
{
    const qint64 now = monotonicMs();
    const bool newEpisode = m_lastLossMs < 0 || now - m_lastLossMs >= LossEpisodeGapMs;
    m_lastLossMs = now;
    const long long dropped = m_port->framesDropped();
    long long lost = 1; // at least the one before the flagged frame
    if (dropped >= 0) {
        // A smaller count belongs to a port opened since.
        lost = dropped >= m_droppedReported ? dropped - m_droppedReported : dropped;
        m_droppedReported = dropped;
    }
    if (newEpisode) {
        QString text = QStringLiteral("###CAN frames lost: the receive queue was full");
        if (dropped >= 0)
            text += QStringLiteral(" (%1 frames)").arg(lost);
        emit diagnostic(text, true);
    }
    return static_cast<quint64>(lost);
}

void BusWatch::watchChannel()
{
    QString reason;
    switch (m_port->channelState(&reason)) {
    case CanPort::ChannelState::Lost:
        if (!m_channelLost) {
            m_channelLost = true;
            emit diagnostic(QStringLiteral("###CAN channel lost: ") + reason, true);
        }
        break;
    case CanPort::ChannelState::Up:
        if (m_channelLost) {
            m_channelLost = false;
            emit diagnostic(QStringLiteral("CAN channel back"), true);
            emit channelBack();
        }
        break;
    case CanPort::ChannelState::Unknown:
        break;
    }
}

void BusWatch::watchBus()
{
    watchChannel();
    watchBusErrors();
    QString notice;
    while (m_port->takeNotice(&notice))
        emit diagnostic(notice, false);
}

// Each kind of error frame is told and folded on its own; the way back to error active is
// told once, after a worse state was. The status of the port's last read says nothing about
// the bus, so these lines go without it.
void BusWatch::watchBusErrors()
{
    CanPort::BusErrors now;
    if (!m_port->busErrors(&now))
        return;
    const qint64 nowMs = monotonicMs();
    for (int kind = 0; kind < CanBusError::KindCount; ++kind) {
        const auto index = static_cast<std::size_t>(kind);
        RepeatFolder &folder = m_repeats[index];
        // Fewer than told: a port opened since.
        const std::uint64_t told = std::min(m_countsTold[index], now.counts[index]);
        if (now.counts[index] > told) {
            const QString text = QStringLiteral("###CAN bus error: ")
                                 + QLatin1String(CanBusError::text(CanBusError::Kind(kind)));
            const auto times = static_cast<qint64>(now.counts[index] - told);
            for (const QString &line : folder.add(text, nowMs, times))
                emit diagnostic(line, false);
        }
        const QString due = folder.due(nowMs);
        if (!due.isEmpty())
            emit diagnostic(due, false);
    }
    if (now.state == CanBusError::State::Active && m_stateTold != now.state)
        emit diagnostic(QStringLiteral("CAN bus state: error active again"), true);
    m_countsTold = now.counts;
    m_stateTold = now.state;
}
