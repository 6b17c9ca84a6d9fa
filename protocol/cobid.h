#ifndef COBID_H
#define COBID_H

// CAN identifiers of the node's services: each is the base plus the node ID, except the NMT
// command, which every node hears.
namespace CobId {

constexpr int Nmt = 0x000;
constexpr int Emergency = 0x080;
// The fourth transmit PDO, which carries the measurements.
constexpr int TxPdo4 = 0x480;
constexpr int SdoResponse = 0x580;
constexpr int SdoRequest = 0x600;
// Boot-up message and heartbeat (NMT error control).
constexpr int ErrorControl = 0x700;

} // namespace CobId

#endif
