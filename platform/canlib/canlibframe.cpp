/*
 * Converts frames between the Qt SerialBus form and the channel API's CanlibFrame. Received frames
 * are cut to 8 data bytes, stamped with the time the caller gives and flagged as remote, extended
 * or error frames; errorBits() maps Qt's error kinds onto canMSGERR_* bits. Frames to send are
 * built from identifier, data, length code and flags.
 */
#include "canlibframe.h"

#include "canlib.h"

#include <algorithm>
#include <cstring>

namespace {

// Controller-problem byte of an error frame and its overflow bits, as Linux SocketCAN
// reports them (data[1]: bit 0 receive overflow, bit 1 transmit overflow).
constexpr int ControllerDetailByte = 1;
// Both overflow bits are tested together, so either direction sets canMSGERR_OVERRUN: for example,
// data[1] = 0x02 gives 0x02 & 0x03 = 0x02, which is not zero.
constexpr unsigned char ControllerOverflowBits = 0x03;

unsigned errorBits(const QCanBusFrame &frame)
{
    const QCanBusFrame::FrameErrors errors = frame.error();
    const QByteArray payload = frame.payload();
    unsigned bits = 0;
    // One frame can set several bits: BusError together with ControllerError gives
    // canMSGERR_PROTOCOL | canMSGERR_CONTROLLER.
    if (errors
        & (QCanBusFrame::ProtocolViolationError | QCanBusFrame::BusError
           | QCanBusFrame::MissingAcknowledgmentError | QCanBusFrame::LostArbitrationError))
        bits |= canMSGERR_PROTOCOL;
    if (errors
        & (QCanBusFrame::ControllerError | QCanBusFrame::TransceiverError
           | QCanBusFrame::BusOffError | QCanBusFrame::ControllerRestartError
           | QCanBusFrame::TransmissionTimeoutError | QCanBusFrame::UnknownError))
        bits |= canMSGERR_CONTROLLER;
    // The size check makes sure the payload has a byte at index 1 before it is read.
    if ((errors & QCanBusFrame::ControllerError) && payload.size() > ControllerDetailByte
        && (static_cast<unsigned char>(payload.at(ControllerDetailByte)) & ControllerOverflowBits))
        bits |= canMSGERR_OVERRUN;
    // An error frame always says so in the error bits, even of a kind not named above.
    if (bits == 0)
        bits = canMSGERR_CONTROLLER;
    return bits;
}

} // namespace

CanlibFrame canlibFrameFromBus(const QCanBusFrame &frame, unsigned long timeMs)
{
    CanlibFrame result;
    result.time = timeMs;
    const QByteArray payload = frame.payload();
    // A longer payload is cut off: 64 payload bytes give dlc 8, and only the first 8 bytes are
    // copied.
    const unsigned length = std::min<unsigned>(static_cast<unsigned>(payload.size()),
                                               CanlibFrame::MaxDataLength);
    switch (frame.frameType()) {
    case QCanBusFrame::ErrorFrame:
        // Error frames return before the identifier is set, so they keep id 0 and never get
        // canMSG_EXT.
        result.flags = canMSG_ERROR_FRAME | errorBits(frame);
        result.dlc = length;
        std::memcpy(result.data, payload.constData(), length);
        return result;
    case QCanBusFrame::RemoteRequestFrame:
        // The payload of a remote frame only stands for its length code.
        result.flags = canMSG_RTR;
        result.dlc = length;
        break;
    default:
        result.dlc = length;
        std::memcpy(result.data, payload.constData(), length);
        break;
    }
    result.id = frame.frameId();
    if (frame.hasExtendedFrameFormat())
        result.flags |= canMSG_EXT;
    return result;
}

QCanBusFrame canlibFrameToBus(std::uint32_t id, const void *data, unsigned dlc, unsigned flags)
{
    // A length code above 8 is cut to 8: dlc 12 sends at most 8 bytes.
    const int length = static_cast<int>(std::min(dlc, CanlibFrame::MaxDataLength));
    if (flags & canMSG_RTR) {
        // The data pointer is ignored for remote frames; only the length shapes the payload.
        QCanBusFrame frame(id, QByteArray(length, '\0'));
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
        frame.setExtendedFrameFormat((flags & canMSG_EXT) != 0);
        return frame;
    }
    // A null data pointer gives an empty payload whatever the length code: dlc 4 with no data
    // sends a frame without data bytes.
    const QByteArray payload = length > 0 && data
                                   ? QByteArray(static_cast<const char *>(data), length)
                                   : QByteArray();
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat((flags & canMSG_EXT) != 0);
    return frame;
}
