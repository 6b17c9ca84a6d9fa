#ifndef EMERGENCYCLASS_H
#define EMERGENCYCLASS_H

#include <QString>

// The classes of CANopen emergency error codes (CiA 301): the high byte of the code, or its
// high nibble where the standard groups a whole range.
namespace EmergencyClass {

// The code in the one form every output shows it: four upper-case hex digits.
QString codeText(int code);
// The class of the code, e.g. "device hardware" for 0x5000; "error reset or no error" for 0,
// "unknown class" for a code the standard does not assign.
QString className(int code);
// The second line of an emergency in the diagnostic window: a tab, the class and, when the
// emergency names a module, the module and its string (string < 0: not known), e.g.
// "\tdevice hardware: module 2 (string 0)".
QString detailText(int code, bool namesModule, int moduleAddress, int string);

} // namespace EmergencyClass

#endif
