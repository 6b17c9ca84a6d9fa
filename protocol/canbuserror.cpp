#include "canbuserror.h"

namespace CanBusError {

namespace {

struct KindNames
{
    const char *text;
    const char *label;
};

constexpr KindNames Names[KindCount] = {
    {"bus off", "bus_off"},
    {"error passive", "error_passive"},
    {"error warning", "error_warning"},
    {"acknowledgement missing", "ack_missing"},
    {"controller overflow", "controller_overflow"},
    {"controller restarted", "controller_restarted"},
    {"protocol violation", "protocol_violation"},
    {"transceiver error", "transceiver"},
    {"arbitration lost", "arbitration_lost"},
    {"transmission time-out", "tx_timeout"},
    {"unclassified error", "other"},
};

struct ClassKind
{
    std::uint32_t bit;
    Kind kind;
};

// The classes that are a kind of their own; the controller class is sorted by its details.
constexpr ClassKind ClassKinds[] = {
    {ClassBusOff, Kind::BusOff},
    {ClassNoAck, Kind::AckMissing},
    {ClassRestarted, Kind::ControllerRestarted},
    {ClassProtocol, Kind::ProtocolViolation},
    {ClassTransceiver, Kind::Transceiver},
    {ClassLostArbitration, Kind::ArbitrationLost},
    {ClassTxTimeout, Kind::TxTimeout},
};

void set(Kinds &kinds, Kind kind)
{
    kinds[static_cast<std::size_t>(kind)] = true;
}

// The state a controller error's details name, or `current` when they name none.
State controllerState(std::uint8_t details, State current, Kinds &kinds)
{
    if (details & (ControllerRxOverflow | ControllerTxOverflow))
        set(kinds, Kind::ControllerOverflow);
    if (details & (ControllerRxPassive | ControllerTxPassive)) {
        set(kinds, Kind::ErrorPassive);
        return State::Passive;
    }
    if (details & (ControllerRxWarning | ControllerTxWarning)) {
        set(kinds, Kind::ErrorWarning);
        return State::Warning;
    }
    if (details & ControllerActive)
        return State::Active;
    return current;
}

} // namespace

Kinds classify(std::uint32_t errorClass, const unsigned char *data, State current, State *next)
{
    Kinds kinds{};
    State state = current;
    for (const ClassKind &entry : ClassKinds) {
        if (errorClass & entry.bit)
            set(kinds, entry.kind);
    }
    if (errorClass & ClassController)
        state = controllerState(data[ControllerByte], state, kinds);
    // A restarted controller starts error active; bus off outweighs everything in one frame.
    if (errorClass & ClassRestarted)
        state = State::Active;
    if (errorClass & ClassBusOff)
        state = State::BusOff;
    bool any = false;
    for (bool kind : kinds)
        any = any || kind;
    // A frame of only the generic bus error class, or of classes nobody sorts, still counts.
    if (!any && state == current && (errorClass & ~ClassController) != 0)
        set(kinds, Kind::Other);
    *next = state;
    return kinds;
}

const char *text(Kind kind)
{
    return Names[static_cast<int>(kind)].text;
}

const char *label(Kind kind)
{
    return Names[static_cast<int>(kind)].label;
}

const char *stateText(State state)
{
    switch (state) {
    case State::Active:
        return "error active";
    case State::Warning:
        return "error warning";
    case State::Passive:
        return "error passive";
    case State::BusOff:
        return "bus off";
    }
    return "unknown";
}

} // namespace CanBusError
