#ifndef OBJECTINDEX_H
#define OBJECTINDEX_H

#include <QtGlobal>

// The node's object dictionary entries the program and the simulated node use, with their
// sub-indices.
namespace ObjectIndex {

// The version text in two four-character parts, sub 0 and sub 1, first character least
// significant.
constexpr quint16 FirmwareVersion = 0x100A;
constexpr quint8 FirmwareVersionFirstSub = 0;
constexpr quint8 FirmwareVersionSecondSub = 1;

constexpr quint16 HeartbeatTime = 0x1017;

// Communication parameters of the fourth transmit PDO.
constexpr quint16 TxPdo4Communication = 0x1803;
constexpr quint8 PdoHighestSub = 5;
constexpr quint8 PdoCobIdSub = 1;
constexpr quint8 PdoTransmissionTypeSub = 2;
constexpr quint8 PdoInhibitTimeSub = 3;
constexpr quint8 PdoEventTimerSub = 5;
// Transmission type: sent on the event timer.
constexpr int PdoAsyncTransmissionType = 255;

// Status word of the module with address a: ModuleStatusBase + a, sub 0.
constexpr quint16 ModuleStatusBase = 0x4200;
constexpr quint16 ModuleStatusLast = 0x42FF;
// Sub 0 the number of modules, sub i the address of the i-th.
constexpr quint16 ModuleTable = 0x5100;
// Sub = address: the string the module is on.
constexpr quint16 ModuleString = 0x5300;
// Uploads that make the node act: probe all strings (sub 0), probe one address (sub = address),
// remove one address (sub = address).
constexpr quint16 ProbeAll = 0x5B00;
constexpr quint16 ProbeOne = 0x5B01;
constexpr quint16 Remove = 0x5B02;

} // namespace ObjectIndex

#endif
