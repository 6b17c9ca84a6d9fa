#ifndef ALARMRULE_H
#define ALARMRULE_H

#include <QString>
#include <QVector>

#include <optional>

// One rule of the alarm rules file: which modules, which quantity, which limits.
struct AlarmRule
{
    enum class Quantity { X, Y, Z, B, T, Stale };
    enum class Unit { Raw, Gauss, Celsius };
    enum class Severity { Minor, Major };
    enum class Scope { All, List, String };

    QString name;
    Scope scope = Scope::All;
    QVector<int> addresses; // Scope::List
    int string = 0;         // Scope::String
    Quantity quantity = Quantity::B;
    Unit unit = Unit::Raw;
    std::optional<double> high;
    std::optional<double> low;
    // In the rule's unit: an alarm clears only once the value is back inside by this much.
    double hysteresis = 0;
    // Cycles the condition must hold before the alarm rises; 0 and 1 both mean at once.
    int delay = 1;
    // Stale rules: cycles without a reading.
    int cycles = 0;
    Severity severity = Severity::Minor;
    // Gauss rules: the full scale to convert with; 0: the program's.
    int fullScaleGauss = 0;

    bool selects(int address, int moduleString) const;
    bool operator==(const AlarmRule &other) const;
    bool operator!=(const AlarmRule &other) const { return !(*this == other); }

    // As the rules file and the lines name them.
    static const char *quantityName(Quantity quantity);
    static const char *unitName(Unit unit);
    static const char *severityName(Severity severity);
};

#endif
