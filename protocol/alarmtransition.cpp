#include "alarmtransition.h"

const char *AlarmTransition::stateName(State state)
{
    switch (state) {
    case State::Active:
        return "active";
    case State::ActiveAcknowledged:
        return "active acknowledged";
    case State::ClearedUnacknowledged:
        return "cleared unacknowledged";
    case State::Gone:
        return "gone";
    }
    return "unknown";
}

const char *AlarmTransition::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Raised:
        return "raised";
    case Kind::Cleared:
        return "cleared";
    case Kind::Acknowledged:
        return "acknowledged";
    case Kind::Dropped:
        return "dropped";
    }
    return "unknown";
}
