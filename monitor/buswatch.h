#ifndef BUSWATCH_H
#define BUSWATCH_H

#include "canbuserror.h"
#include "repeatfolder.h"

#include <QObject>

#include <array>

class CanPort;

// Looks at the CAN port for what goes wrong below the node: frames the port lost, the channel
// gone and back, the controller's error frames and states, the port's own notices.
class BusWatch : public QObject
{
    Q_OBJECT

public:
    // Losses closer together than this are one episode, reported once.
    static constexpr qint64 LossEpisodeGapMs = 10000;

    // The port is not owned and must outlive the watch.
    explicit BusWatch(CanPort *port, QObject *parent = nullptr);

    // The port flagged an overrun: the frames lost since the last count (at least one).
    quint64 noteFramesLost();
    void watchChannel();
    // The channel, the error frames and the notices; run more often than the node's watch, so
    // that a lost channel and bus errors are told within a fraction of a second.
    void watchBus();
    bool channelLost() const { return m_channelLost; }

signals:
    // canStatus: the port's status belongs under the line when it is a failure.
    void diagnostic(const QString &line, bool canStatus);
    void channelBack();

private:
    void watchBusErrors();

    CanPort *m_port;
    // The last time frames were lost (-1: never), and the port's count of dropped frames
    // that has been reported.
    qint64 m_lastLossMs = -1;
    long long m_droppedReported = 0;
    bool m_channelLost = false;
    // The port's bus errors as last told; one folder per kind, so that two kinds that
    // alternate still fold.
    CanBusError::Counts m_countsTold{};
    CanBusError::State m_stateTold = CanBusError::State::Active;
    std::array<RepeatFolder, CanBusError::KindCount> m_repeats;
};

#endif
