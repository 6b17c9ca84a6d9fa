// What keeps the read-out going unattended: lost frames are told, a node that has restarted
// (or may have, while the channel was gone) gets its read-out started again.
#include "vorezuvederare.h"

#include "canport.h"
#include "monotonicclock.h"

#include <QPushButton>

namespace {
// Losses closer together than this are one episode, reported once.
constexpr qint64 LossEpisodeGapMs = 10000;
} // namespace

void VorezuveDerare::noteFramesLost()
{
    const qint64 now = monotonicMs();
    const bool newEpisode = lastLossMs < 0 || now - lastLossMs >= LossEpisodeGapMs;
    lastLossMs = now;
    const long long dropped = canPort->framesDropped();
    long long lost = 1; // at least the one before the flagged frame
    if (dropped >= 0) {
        // A smaller count belongs to a port opened since.
        lost = dropped >= droppedReported ? dropped - droppedReported : dropped;
        droppedReported = dropped;
    }
    readoutCounters.framesLost += static_cast<quint64>(lost);
    if (!newEpisode)
        return;
    QString text = QStringLiteral("###CAN frames lost: the receive queue was full");
    if (dropped >= 0)
        text += QStringLiteral(" (%1 frames)").arg(lost);
    appendDiagnostic(text);
}

void VorezuveDerare::watchChannel()
{
    QString reason;
    switch (canPort->channelState(&reason)) {
    case CanPort::ChannelState::Lost:
        if (!channelLost) {
            channelLost = true;
            appendDiagnostic(QStringLiteral("###CAN channel lost: ") + reason);
        }
        break;
    case CanPort::ChannelState::Up:
        if (channelLost) {
            channelLost = false;
            appendDiagnostic("CAN channel back");
            // The node may have restarted unheard. Asked on the next run, it has had a
            // moment to come up with the bus.
            resumeAfterChannelBack = PushButtonStartStopReadout->isChecked();
        }
        break;
    case CanPort::ChannelState::Unknown:
        break;
    }
}

void VorezuveDerare::watchBus()
{
    if (!canPort)
        return;
    watchChannel();
    watchBusErrors();
    QString notice;
    while (canPort->takeNotice(&notice))
        appendDiagnosticLine(notice, false);
}

// Each kind of error frame is told and folded on its own; the way back to error active is
// told once, after a worse state was. The status of the port's last read says nothing about
// the bus, so these lines go without it.
void VorezuveDerare::watchBusErrors()
{
    CanPort::BusErrors now;
    if (!canPort->busErrors(&now))
        return;
    const qint64 nowMs = monotonicMs();
    for (int kind = 0; kind < CanBusError::KindCount; ++kind) {
        const auto index = static_cast<std::size_t>(kind);
        RepeatFolder &folder = busErrorRepeats[index];
        // Fewer than told: a port opened since.
        const std::uint64_t told = std::min(busErrorCountsTold[index], now.counts[index]);
        if (now.counts[index] > told) {
            const QString text = QStringLiteral("###CAN bus error: ")
                                 + QLatin1String(CanBusError::text(CanBusError::Kind(kind)));
            const auto times = static_cast<qint64>(now.counts[index] - told);
            for (const QString &line : folder.add(text, nowMs, times))
                appendDiagnosticLine(line, false);
        }
        const QString due = folder.due(nowMs);
        if (!due.isEmpty())
            appendDiagnosticLine(due, false);
    }
    if (now.state == CanBusError::State::Active && busStateTold != now.state)
        appendDiagnostic(QStringLiteral("CAN bus state: error active again"));
    busErrorCountsTold = now.counts;
    busStateTold = now.state;
}

// Reads the table as a boot-up does and, when that succeeds, starts the node's read-out
// again. A failed read has said why; the next boot-up tries again.
bool VorezuveDerare::resumeNodeReadout(const char *message)
{
    if (!readConfig())
        return false;
    sendStartDownloads();
    appendDiagnostic(message);
    return true;
}
