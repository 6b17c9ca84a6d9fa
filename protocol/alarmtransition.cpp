/*
 * Gives an alarm transition its text forms: stateName() and kindName() map the enums to fixed
 * words, and toJson() builds one compact JSON object whose fields depend on the alarm's quantity.
 */
#include "alarmtransition.h"

#include "emergencyclass.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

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
    // Reached only for a value outside the enum, such as one cast from an integer.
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

QByteArray AlarmTransition::toJson() const
{
    // There are three cases. An emergency has no value, unit or limit, but has a code. A stale
    // alarm keeps its value (cycles without a reading) and its limit, but has no unit or "above".
    // Any other quantity is measured and has all of them. For example, a stale alarm with value 3
    // gives "value":3, "unit":null and no "above" key.
    const bool emergency = quantity == QLatin1String("emergency");
    const bool measured = !emergency && quantity != QLatin1String("stale");
    // A string of -1, not yet known, becomes null instead of -1.
    QJsonObject object{
        {QStringLiteral("rule"), rule},
        {QStringLiteral("module"), module},
        {QStringLiteral("string"), string >= 0 ? QJsonValue(string) : QJsonValue()},
        {QStringLiteral("quantity"), quantity},
        {QStringLiteral("value"), emergency ? QJsonValue() : QJsonValue(value)},
        {QStringLiteral("unit"), measured ? QJsonValue(unit) : QJsonValue()},
        {QStringLiteral("limit"), emergency ? QJsonValue() : QJsonValue(limit)},
        {QStringLiteral("severity"), severity},
        {QStringLiteral("state"), QLatin1String(stateName(state))},
        {QStringLiteral("since"),
         QDateTime::fromMSecsSinceEpoch(sinceMs, Qt::UTC).toString(Qt::ISODateWithMs)},
    };
    if (measured)
        object.insert(QStringLiteral("above"), above);
    if (emergency)
        object.insert(QStringLiteral("code"), EmergencyClass::codeText(int(limit)));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
