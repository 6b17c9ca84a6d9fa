#ifndef CANMESSAGE_H
#define CANMESSAGE_H

#include <cstdint>

// One CAN frame with an 11-bit identifier, as a plain value.
class CanMessage
{
public:
    static constexpr int IdMask = 0x7FF;
    static constexpr int MaxLength = 8;
    // Identifier that marks the message a port hands out for a received error frame.
    static constexpr int ErrorMessageId = 1919;

    // The error message: errorFrame set, identifier 1919, no data.
    CanMessage();
    // A frame from values; the identifier is masked to 11 bits, the length clipped to 8.
    // A frame carries no time stamp: the last argument, which callers may still pass, is
    // dropped.
    CanMessage(int identifier, int remoteFlag, int length, const unsigned char *bytes,
               std::uint32_t = 0);

    int id() const { return m_id; }
    bool isRemote() const { return m_remote; }
    bool isErrorFrame() const { return m_errorFrame; }
    int length() const { return m_length; }
    const unsigned char *data() const { return m_data; }

private:
    bool m_errorFrame;
    bool m_remote;
    std::int32_t m_id;
    std::int32_t m_length;
    unsigned char m_data[MaxLength];
};

#endif
