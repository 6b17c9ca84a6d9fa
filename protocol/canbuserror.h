#ifndef CANBUSERROR_H
#define CANBUSERROR_H

#include <array>
#include <cstdint>

// What a CAN controller reports in error frames, in the layout Linux SocketCAN gives them
// (an error class word in the identifier, details in the data bytes), sorted into the kinds
// the program counts and tells the operator about, and the controller's error state that
// follows from them.
namespace CanBusError {

// Error class bits of an error frame's identifier.
constexpr std::uint32_t ClassTxTimeout = 0x001;
constexpr std::uint32_t ClassLostArbitration = 0x002;
constexpr std::uint32_t ClassController = 0x004;
constexpr std::uint32_t ClassProtocol = 0x008;
constexpr std::uint32_t ClassTransceiver = 0x010;
constexpr std::uint32_t ClassNoAck = 0x020;
constexpr std::uint32_t ClassBusOff = 0x040;
constexpr std::uint32_t ClassBusError = 0x080;
constexpr std::uint32_t ClassRestarted = 0x100;
// The flag that marks an error frame in a SocketCAN identifier.
constexpr std::uint32_t ErrorFrameFlag = 0x20000000;

// Data byte of a controller error and its bits.
constexpr int ControllerByte = 1;
constexpr std::uint8_t ControllerRxOverflow = 0x01;
constexpr std::uint8_t ControllerTxOverflow = 0x02;
constexpr std::uint8_t ControllerRxWarning = 0x04;
constexpr std::uint8_t ControllerTxWarning = 0x08;
constexpr std::uint8_t ControllerRxPassive = 0x10;
constexpr std::uint8_t ControllerTxPassive = 0x20;
constexpr std::uint8_t ControllerActive = 0x40;

enum class Kind {
    BusOff,
    ErrorPassive,
    ErrorWarning,
    AckMissing,
    ControllerOverflow,
    ControllerRestarted,
    ProtocolViolation,
    Transceiver,
    ArbitrationLost,
    TxTimeout,
    Other,
};
constexpr int KindCount = static_cast<int>(Kind::Other) + 1;
using Kinds = std::array<bool, KindCount>;
using Counts = std::array<std::uint64_t, KindCount>;

// The controller's error state, worst last; the values are those of the metric.
enum class State { Active = 0, Warning = 1, Passive = 2, BusOff = 3 };

// Sorts one error frame (class word without the error frame flag, data padded to 8 bytes)
// into kinds and gives the controller's state after it: a frame that says nothing about the
// state leaves `current`.
Kinds classify(std::uint32_t errorClass, const unsigned char *data, State current, State *next);

// The operator's words ("bus off") and the metric's label value ("bus_off").
const char *text(Kind kind);
const char *label(Kind kind);
const char *stateText(State state);

} // namespace CanBusError

#endif
