#ifndef CANLIBFRAME_H
#define CANLIBFRAME_H

#include <QCanBusFrame>

#include <cstdint>

// One received frame as the channel API hands it out: identifier, up to 8 data bytes,
// length code, flag word (canMSG_* and canMSGERR_* bits) and time stamp in milliseconds.
struct CanlibFrame
{
    static constexpr unsigned MaxDataLength = 8;

    std::uint32_t id = 0;
    unsigned char data[MaxDataLength] = {};
    unsigned dlc = 0;
    unsigned flags = 0;
    unsigned long time = 0;
};

// A frame from the bus in the form of the channel API. Error frames get canMSG_ERROR_FRAME
// and one or more canMSGERR_* bits that say what kind of error the bus reported.
CanlibFrame canlibFrameFromBus(const QCanBusFrame &frame, unsigned long timeMs);

// A frame to send. Remote frames carry their length code as a payload of that many zero
// bytes, the way the Qt backends expect it.
QCanBusFrame canlibFrameToBus(std::uint32_t id, const void *data, unsigned dlc, unsigned flags);

#endif
