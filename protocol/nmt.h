#ifndef NMT_H
#define NMT_H

#include <QtGlobal>

// Network management: the command frame (command byte, node ID or 0 for every node) and the
// state byte of the error control frames (boot-up message and heartbeat).
namespace Nmt {

constexpr int FrameLength = 2;
constexpr int CommandByte = 0;
constexpr int NodeByte = 1;
constexpr quint8 AllNodes = 0;

constexpr quint8 StartRemoteNode = 1;
constexpr quint8 StopRemoteNode = 2;
constexpr quint8 EnterPreOperational = 128;
constexpr quint8 ResetNode = 129;
constexpr quint8 ResetCommunication = 130;

// A boot-up message is one byte of this state.
constexpr quint8 StateBootup = 0x00;
constexpr quint8 StateStopped = 0x04;
constexpr quint8 StateOperational = 0x05;
constexpr quint8 StatePreOperational = 0x7F;

} // namespace Nmt

#endif
