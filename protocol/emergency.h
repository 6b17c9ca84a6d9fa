#ifndef EMERGENCY_H
#define EMERGENCY_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The node's emergency frames: error code (low byte first), error register, five
// manufacturer bytes. A module emergency names the module: its kind in the first manufacturer
// byte, the module's address in the second.
namespace Emergency {

constexpr int FrameLength = 8;
constexpr int ErrorRegisterByte = 2;
constexpr int ManufacturerByte = 3;
constexpr int ManufacturerBytes = 5;
constexpr quint8 ErrorRegisterGeneric = 0x01;

constexpr int ModuleCode = 0x5000;
constexpr int ModuleKindByte = ManufacturerByte;
constexpr int ModuleAddressByte = ManufacturerByte + 1;
constexpr quint8 ModuleFirstKind = 0x51;
constexpr quint8 ModuleLastKind = 0x57;
// Reported, but marks no module.
constexpr quint8 ModuleUnmarkedKind = 0x55;
// The bit of the module's status word a marking emergency sets.
constexpr int ModuleMarkedStatusBit = 0x01;

// data must hold FrameLength bytes (a shorter frame padded with zeros).
int code(const unsigned char *data);
// True when the emergency marks the module at moduleAddress() as faulty.
bool namesModule(const unsigned char *data);
int moduleAddress(const unsigned char *data);

// The operator's line while the read-out runs: each manufacturer byte with two digits.
QString readoutText(const unsigned char *data);
// The operator's line from the watch between read-outs: bytes without leading zeros.
QString watchText(const unsigned char *data);

// Manufacturer bytes beyond five are dropped, missing ones are zero.
QByteArray encode(quint16 code, quint8 errorRegister, const QByteArray &manufacturerBytes);

} // namespace Emergency

#endif
