#ifndef CANPORT_H
#define CANPORT_H

#include "canbuserror.h"

#include <QString>

#include <functional>
#include <vector>

class CanMessage;

// Abstract CAN port: send a frame, take received frames, and keep the status of
// the last frame operation for the operator. Messages returned by the reads are
// owned by the caller.
class CanPort
{
public:
    CanPort(const QString &interfaceType, int portNumber, int bitRate);
    virtual ~CanPort();

    CanPort(const CanPort &) = delete;
    CanPort &operator=(const CanPort &) = delete;

    int status() const { return m_status; }
    int errorFlags() const { return m_errorFlags; }
    QString description() const { return m_description; }
    // The channel as the operator names it ("socketcan:can0"); empty where it has no name.
    QString channelName() const { return m_channelName; }
    void setSkipMode(bool on) { m_skipMode = on; }

    virtual bool write(const CanMessage &message) = 0;
    virtual CanMessage *readSpecific(int identifier) = 0;
    virtual CanMessage *readSpecificWait(int identifier, int timeoutMs) = 0;
    virtual int flushTxQueue() = 0;
    virtual QString errorText(const char *prefix) = 0;

    // Set in errorFlags() after a read when received frames were lost before the one taken,
    // because a receive queue was full.
    static constexpr int OverrunFlag = 0x0200;

    enum class ChannelState {
        Up,     // frames come and go
        Lost,   // the device is gone; the port tries to get it back
        Unknown // neither can be told: not on the bus yet, or a port that cannot tell
    };
    // The state of the channel under the port; the reason goes to *reason while it is lost.
    // Asking changes neither status() nor errorFlags().
    virtual ChannelState channelState(QString *reason) const;
    // Received frames dropped so far because the receive queue was full, counted since the
    // channel was opened; -1 when the port cannot tell.
    virtual long long framesDropped() const;

    // Error frames of the controller under the port by kind, counted since the channel was
    // opened, and the error state they last told; false when the port cannot tell.
    struct BusErrors
    {
        CanBusError::Counts counts{};
        CanBusError::State state = CanBusError::State::Active;
    };
    virtual bool busErrors(BusErrors *errors) const;
    // Frames of these identifiers are all the caller takes: a port whose channel can leave
    // the others out before they reach the program (the kernel, on SocketCAN) does so.
    // Ports that cannot keep passing everything.
    virtual void setReceiveFilter(const std::vector<int> &identifiers);
    // Calls notify on another thread whenever frames have been received, so that a reader can
    // take them at once; an empty function ends the calls, and once that returns none runs.
    // notify must return quickly and must not call the port. A port that cannot tell ignores
    // it: its readers find the frames when they next look.
    virtual void setReceiveNotify(std::function<void()> notify);
    // The oldest line for the operator that the channel has to say (a bit rate other than
    // the port's); false when there is none.
    virtual bool takeNotice(QString *text);

protected:
    QString m_description;
    QString m_channelName;
    int m_status;
    int m_errorFlags;
    bool m_skipMode;
};

#endif
