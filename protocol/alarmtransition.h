#ifndef ALARMTRANSITION_H
#define ALARMTRANSITION_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One change of an alarm of one module, as the alarm evaluator reports it and the outputs
// (the list window, MQTT, the archive, the metrics) take it. Carries the alarm's whole state
// after the change, so that a receiver needs no history of its own.
struct AlarmTransition
{
    enum class Kind {
        Raised,
        Cleared,
        Acknowledged,
        // The rule was changed or removed by a reload: the alarm is gone without a clear.
        Dropped,
    };
    enum class State {
        Active,
        ActiveAcknowledged,
        ClearedUnacknowledged,
        // Cleared and acknowledged (or dropped): nothing left to show.
        Gone,
    };

    Kind kind = Kind::Raised;
    State state = State::Active;
    QString rule;
    // "minor" or "major".
    QString severity;
    // "x", "y", "z", "B", "t", "stale" or "emergency".
    QString quantity;
    // "raw", "G" or "C"; empty for stale and emergency alarms.
    QString unit;
    int module = 0;
    // -1 while the module's string is not known.
    int string = -1;
    // In the rule's unit; for a stale alarm the cycles without a reading.
    double value = 0;
    // The limit crossed (in the rule's unit); for an emergency alarm its error code.
    double limit = 0;
    bool above = false;
    // When the alarm rose and when this change happened, UTC milliseconds since the epoch.
    qint64 sinceMs = 0;
    qint64 timeMs = 0;

    bool isActive() const { return state == State::Active || state == State::ActiveAcknowledged; }
    // "active", "active acknowledged", "cleared unacknowledged", "gone".
    static const char *stateName(State state);
    static const char *kindName(Kind kind);
    // Compact JSON: rule, module, string, quantity, value, unit, limit, severity, state, since
    // (ISO 8601, UTC), and "above" for a limit, "code" (four upper-case hex digits) for an
    // emergency.
    QByteArray toJson() const;
};

Q_DECLARE_METATYPE(AlarmTransition)

#endif
