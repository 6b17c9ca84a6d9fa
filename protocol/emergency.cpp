/*
 * Reads and builds the node's 8-byte emergency frames. code joins the first two bytes, low byte
 * first. namesModule and moduleAddress read the manufacturer bytes that identify a faulty module.
 * The two text functions share one formatter and differ only in how each manufacturer byte is
 * zero-padded. encode writes a frame in the same layout.
 */
#include "emergency.h"

namespace Emergency {

namespace {

constexpr int BitsPerByte = 8;
constexpr int ByteValues = 256;
constexpr quint32 ByteMask = 0xFF;
constexpr int ReadoutByteDigits = 2;
constexpr int WatchByteDigits = 0;
constexpr int HexBase = 16;

QString text(const unsigned char *data, int byteDigits)
{
    QString line = QStringLiteral("###EMERGENCY message received: code ")
                   + QString::number(code(data), HexBase).toUpper() + QStringLiteral(", data ");
    // Only bytes 3 to 7, the manufacturer bytes, are listed; the error register in byte 2 is not
    // printed.
    for (int i = ManufacturerByte; i < FrameLength; ++i) {
        if (i > ManufacturerByte)
            line += QStringLiteral(", ");
        // With a width of 2 the byte 0x0A prints as "0A"; with a width of 0 it prints as "A".
        line += QStringLiteral("%1").arg(data[i], byteDigits, HexBase, QLatin1Char('0')).toUpper();
    }
    return line;
}

} // namespace

int code(const unsigned char *data)
{
    // Bytes 00 50 give 0 + 256 * 0x50 = 0x5000, the module code.
    return data[0] + ByteValues * data[1];
}

bool namesModule(const unsigned char *data)
{
    const int kind = data[ModuleKindByte];
    // All three conditions must hold: the module code, a kind from 0x51 to 0x57, and a kind other
    // than the unmarked 0x55.
    return code(data) == ModuleCode && kind >= ModuleFirstKind && kind <= ModuleLastKind
           && kind != ModuleUnmarkedKind;
}

int moduleAddress(const unsigned char *data)
{
    return data[ModuleAddressByte];
}

QString readoutText(const unsigned char *data)
{
    return text(data, ReadoutByteDigits);
}

QString watchText(const unsigned char *data)
{
    return text(data, WatchByteDigits);
}

QByteArray encode(quint16 code, quint8 errorRegister, const QByteArray &manufacturerBytes)
{
    QByteArray payload(FrameLength, '\0');
    payload[0] = char(code & ByteMask);
    // A quint16 shifted right by 8 leaves only the high byte, so no mask is needed.
    payload[1] = char(code >> BitsPerByte);
    payload[ErrorRegisterByte] = char(errorRegister);
    const QByteArray extra = manufacturerBytes.left(ManufacturerBytes);
    // Replacing the same number of bytes overwrites the zeros in place, so the frame stays
    // FrameLength bytes long, and unsupplied manufacturer bytes stay zero.
    payload.replace(ManufacturerByte, extra.size(), extra);
    return payload;
}

} // namespace Emergency
