#ifndef MEASUREMENT_H
#define MEASUREMENT_H

#include <QByteArray>
#include <QtGlobal>

#include <array>

// The node's measurement frames: address, channel, a byte the node leaves zero, then the
// reading as a 24-bit two's complement number, least significant byte first; and the
// conversion of Hall readings to Gauss.
namespace Measurement {

constexpr int FrameLength = 6;
constexpr int AddressByte = 0;
constexpr int ChannelByte = 1;
constexpr int ValueByte = 3;
constexpr int TemperatureChannel = 3;
// The temperature channel counts thousandths of a degree.
constexpr double DegreesPerTemperatureUnit = 0.001;
constexpr qint32 MinValue = -0x800000;
constexpr qint32 MaxValue = 0x7FFFFF;

struct Reading
{
    int address = 0;
    int channel = 0;
    qint32 value = 0;
};

// False, leaving the reading alone, for a frame of any other length.
bool decode(const unsigned char *data, int length, Reading *reading);
// The reading of three bytes, least significant first.
qint32 decodeValue(const unsigned char *valueBytes);
// A value outside MinValue..MaxValue keeps its low 24 bits.
QByteArray encode(int address, int channel, qint32 value);

// The full scales of the modules, in the order the operator chooses among them.
enum class FullScale { Tesla4_5, Tesla2_5, Tesla1_4 };
constexpr int FullScaleCount = 3;
constexpr std::array<const char *, FullScaleCount> FullScaleNames = {"4.5T", "2.5T", "1.4T"};

// Any index beyond the first two is the smallest scale.
FullScale fullScaleAt(int index);
int fullScaleGauss(FullScale fullScale);
// value * fullScaleGauss / MaxValue in integers, rounded toward zero.
qint64 toGauss(qint64 value, int fullScaleGauss);

} // namespace Measurement

#endif
