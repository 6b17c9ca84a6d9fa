/*
 * Converts measurement frames in both directions and scales Hall readings to Gauss. decode checks
 * the length, then reads the address, channel and 24-bit value. decodeValue and encode invert each
 * other for values from MinValue to MaxValue. fullScaleAt maps the operator's index to a scale,
 * fullScaleGauss gives that scale's Gauss span, and toGauss applies it.
 */
#include "measurement.h"

namespace Measurement {

namespace {

constexpr int BitsPerByte = 8;
constexpr quint32 ByteMask = 0xFF;
constexpr quint32 SignBit = 0x800000;
constexpr qint64 ValueRange = 0x1000000;
constexpr int ValueBytes = 3;

constexpr int Gauss4_5T = 45000;
constexpr int Gauss2_5T = 25000;
constexpr int Gauss1_4T = 14000;

} // namespace

qint32 decodeValue(const unsigned char *valueBytes)
{
    quint32 raw = 0;
    for (int i = 0; i < ValueBytes; ++i)
        raw |= quint32(valueBytes[i]) << (BitsPerByte * i);
    // Sign extension: if bit 23 is set, 2^24 is subtracted. Bytes FF FF FF give raw 0xFFFFFF, and
    // 0xFFFFFF - 0x1000000 = -1.
    return (raw & SignBit) ? qint32(qint64(raw) - ValueRange) : qint32(raw);
}

bool decode(const unsigned char *data, int length, Reading *reading)
{
    if (length != FrameLength || !data || !reading)
        return false;
    reading->address = data[AddressByte];
    reading->channel = data[ChannelByte];
    reading->value = decodeValue(data + ValueByte);
    return true;
}

QByteArray encode(int address, int channel, qint32 value)
{
    QByteArray payload(FrameLength, '\0');
    payload[AddressByte] = char(address);
    payload[ChannelByte] = char(channel);
    for (int i = 0; i < ValueBytes; ++i)
        payload[ValueByte + i] = char((quint32(value) >> (BitsPerByte * i)) & ByteMask);
    return payload;
}

FullScale fullScaleAt(int index)
{
    switch (index) {
    case int(FullScale::Tesla4_5):
        return FullScale::Tesla4_5;
    case int(FullScale::Tesla2_5):
        return FullScale::Tesla2_5;
    default:
        return FullScale::Tesla1_4;
    }
}

int fullScaleGauss(FullScale fullScale)
{
    switch (fullScale) {
    case FullScale::Tesla4_5:
        return Gauss4_5T;
    case FullScale::Tesla2_5:
        return Gauss2_5T;
    case FullScale::Tesla1_4:
        return Gauss1_4T;
    }
    return Gauss1_4T;
}

qint64 toGauss(qint64 value, int fullScaleGauss)
{
    // The qint64 product avoids 32-bit overflow, since 0x7FFFFF * 45000 is about 3.8e11. On the
    // 4.5T scale, 0x400000 gives 188743680000 / 8388607 = 22500 after truncation.
    return value * fullScaleGauss / MaxValue;
}

} // namespace Measurement
