/*
 * Names the class of an emergency error code and formats the code and class for display. className
 * tests the special ranges first: device specific 0xFF.., additional functions 0xF..., and the
 * monitoring sub-classes 0x81.. and 0x82... Only then does it fall back to the table keyed by the
 * high nibble. detailText puts the name behind a tab and adds the module and its string when the
 * emergency names one.
 */
#include "emergencyclass.h"

#include <array>

namespace EmergencyClass {

namespace {

constexpr int CodeDigits = 4;
constexpr int HexBase = 16;
constexpr int ClassMask = 0xF000;
constexpr int DeviceSpecificMask = 0xFF00;
constexpr int DeviceSpecific = 0xFF00;
constexpr int AdditionalFunctions = 0xF000;
// Within monitoring, the standard names two sub-classes by the high byte.
constexpr int SubClassMask = 0xFF00;
constexpr int Communication = 0x8100;
constexpr int ProtocolError = 0x8200;

struct Class
{
    int code;
    const char *name;
};

// By the code's high nibble; 0xF000 is split below.
constexpr std::array<Class, 10> Classes = {{
    {0x0000, "error reset or no error"},
    {0x1000, "generic"},
    {0x2000, "current"},
    {0x3000, "voltage"},
    {0x4000, "temperature"},
    {0x5000, "device hardware"},
    {0x6000, "device software"},
    {0x7000, "additional modules"},
    {0x8000, "monitoring"},
    {0x9000, "external error"},
}};

} // namespace

QString codeText(int code)
{
    // Pads with zeros to four upper-case digits, so 0x81 becomes "0081".
    return QStringLiteral("%1").arg(code, CodeDigits, HexBase, QLatin1Char('0')).toUpper();
}

QString className(int code)
{
    // This test must come first, because 0xFFxx also has the high nibble 0xF000 and would
    // otherwise be named additional functions.
    if ((code & DeviceSpecificMask) == DeviceSpecific)
        return QStringLiteral("device specific");
    if ((code & ClassMask) == AdditionalFunctions)
        return QStringLiteral("additional functions");
    // 0x81xx and 0x82xx also fall in the 0x8000 monitoring nibble; testing them before the table
    // gives 0x8130 "communication", while 0x8010 stays "monitoring".
    if ((code & SubClassMask) == Communication)
        return QStringLiteral("communication");
    if ((code & SubClassMask) == ProtocolError)
        return QStringLiteral("protocol error");
    // 0x0000 alone is the reset; anything else below 0x1000 is unassigned.
    if (code != 0 && (code & ClassMask) == 0)
        return QStringLiteral("unknown class");
    // Code 0 matches the 0x0000 entry, and nibbles 0x1000 to 0x9000 each have an entry; 0xA000 to
    // 0xEFFF fall through to unknown.
    for (const Class &known : Classes) {
        if ((code & ClassMask) == known.code)
            return QLatin1String(known.name);
    }
    return QStringLiteral("unknown class");
}

QString detailText(int code, bool namesModule, int moduleAddress, int string)
{
    QString line = QLatin1Char('\t') + className(code);
    if (namesModule) {
        line += QStringLiteral(": module %1 (string %2)")
                    .arg(moduleAddress)
                    .arg(string >= 0 ? QString::number(string) : QStringLiteral("?"));
    }
    return line;
}

} // namespace EmergencyClass
