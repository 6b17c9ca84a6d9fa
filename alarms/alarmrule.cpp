/*
 * Matches modules against a rule's scope, compares rules field by field, and gives the text names
 * of the enum values as the rules file and the lines use them.
 */
#include "alarmrule.h"

bool AlarmRule::selects(int address, int moduleString) const
{
    // A list scope ignores the module's string, and a string scope ignores its address.
    switch (scope) {
    case Scope::All:
        return true;
    case Scope::List:
        return addresses.contains(address);
    case Scope::String:
        return moduleString == string;
    }
    return false;
}

bool AlarmRule::operator==(const AlarmRule &other) const
{
    // Every field takes part, so any edit to a rule counts as a change and setRules drops its
    // alarms.
    return name == other.name && scope == other.scope && addresses == other.addresses
           && string == other.string && quantity == other.quantity && unit == other.unit
           && high == other.high && low == other.low && hysteresis == other.hysteresis
           && delay == other.delay && cycles == other.cycles && severity == other.severity
           && fullScaleGauss == other.fullScaleGauss;
}

const char *AlarmRule::quantityName(Quantity quantity)
{
    switch (quantity) {
    case Quantity::X:
        return "x";
    case Quantity::Y:
        return "y";
    case Quantity::Z:
        return "z";
    case Quantity::B:
        return "B";
    case Quantity::T:
        return "t";
    case Quantity::Stale:
        return "stale";
    }
    return "";
}

const char *AlarmRule::unitName(Unit unit)
{
    switch (unit) {
    case Unit::Raw:
        return "raw";
    case Unit::Gauss:
        return "G";
    case Unit::Celsius:
        return "C";
    }
    return "";
}

const char *AlarmRule::severityName(Severity severity)
{
    // Any severity other than Major is named minor.
    return severity == Severity::Major ? "major" : "minor";
}
