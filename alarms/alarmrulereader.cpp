/*
 * Reads one JSON object of the alarm rules file into an AlarmRule, checking each key and stopping
 * at the first problem. read takes the name first so that later errors carry it, then rejects
 * unknown keys. It then reads modules, quantity and unit, limits, counts and full scale in that
 * order, each step relying on the quantity and unit set before it. Every failure goes through
 * fail, which records one message with the file, the line of the offending key and the rule's
 * label, and returns false.
 */
#include "alarmrulereader.h"

#include "alarmrulesfile.h"
#include "measurement.h"
#include "modulelayout.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace {

// Any top-level key outside this list fails the rule; the "string" key belongs inside the modules
// object, not here.
const QStringList KnownKeys = {
    QStringLiteral("name"),       QStringLiteral("modules"),   QStringLiteral("quantity"),
    QStringLiteral("unit"),       QStringLiteral("high"),      QStringLiteral("low"),
    QStringLiteral("hysteresis"), QStringLiteral("delay"),     QStringLiteral("cycles"),
    QStringLiteral("severity"),   QStringLiteral("fullScale"),
};

constexpr int MaxAddress = 255;
// Upper bound for both delay and cycles.
constexpr int MaxCycles = 1000000;

bool isInteger(const QJsonValue &value)
{
    // A JSON number with no fractional part: 3 and 3.0 pass, while 3.5 and the text "3" fail.
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

} // namespace

// The label starts as the rule's position and is replaced by its name once readName accepts one.
AlarmRuleReader::AlarmRuleReader(const JsonKeyLocator &locator, const QString &fileName,
                                 const QString &path, int number, int programFullScaleGauss)
    : m_locator(locator), m_fileName(fileName), m_path(path),
      m_label(QStringLiteral("rule %1").arg(number)), m_programFullScaleGauss(programFullScaleGauss)
{
}

bool AlarmRuleReader::fail(const QString &key, const QString &problem)
{
    // The locator finds the line of the key under the rule's path, or of the rule itself when no
    // key is given; the message reads file:line: label: key "k": problem.
    const int line = m_locator.lineOf(key.isEmpty() ? m_path : m_path + QLatin1Char('/') + key);
    m_error = QStringLiteral("%1:%2: %3").arg(m_fileName).arg(line).arg(m_label);
    if (!key.isEmpty())
        m_error += QStringLiteral(": key \"%1\"").arg(key);
    m_error += QStringLiteral(": ") + problem;
    // Always false, so callers can return fail(...) directly.
    return false;
}

bool AlarmRuleReader::read(const QJsonObject &object, AlarmRule *rule)
{
    if (!readName(object, rule))
        return false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!KnownKeys.contains(it.key()))
            return fail(it.key(), QStringLiteral("unknown key"));
    }
    // Without "modules" the rule keeps its default scope of all modules.
    if (object.contains(QStringLiteral("modules"))
        && !readModules(object.value(QStringLiteral("modules")), rule))
        return false;
    // The && chain stops at the first failing step, which has already set m_error.
    return readQuantityAndUnit(object, rule) && readLimits(object, rule) && readCounts(object, rule)
           && readFullScale(object, rule);
}

bool AlarmRuleReader::readName(const QJsonObject &object, AlarmRule *rule)
{
    const QString key = QStringLiteral("name");
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fail(key, QStringLiteral("missing"));
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return fail(key, QStringLiteral("expected a non-empty text"));
    rule->name = value.toString();
    m_label = QStringLiteral("rule \"%1\"").arg(rule->name);
    // The reserved emergency name is refused because the evaluator routes acknowledgements with
    // that name to the emergency alarms.
    if (rule->name == QLatin1String(AlarmRulesFile::EmergencyRuleName))
        return fail(key, QStringLiteral("\"emergency\" is the module emergencies' own rule"));
    return true;
}

bool AlarmRuleReader::readModules(const QJsonValue &value, AlarmRule *rule)
{
    const QString key = QStringLiteral("modules");
    const QString expected =
        QStringLiteral(
            "expected \"all\", a list of module addresses or {\"string\": N} with N from 0 to %1")
            .arg(MaxStrings - 1);
    if (value.isString() && value.toString() == QLatin1String("all")) {
        rule->scope = AlarmRule::Scope::All;
        return true;
    }
    if (value.isArray()) {
        rule->scope = AlarmRule::Scope::List;
        for (const QJsonValue &address : value.toArray()) {
            if (!isInteger(address) || address.toInt() < 1 || address.toInt() > MaxAddress)
                return fail(key, QStringLiteral("addresses run from 1 to %1").arg(MaxAddress));
            rule->addresses.append(address.toInt());
        }
        // An empty list fails with the general message, since it would select no module.
        return rule->addresses.isEmpty() ? fail(key, expected) : true;
    }
    // toObject gives an empty object for anything other than an object, so numbers, other texts
    // and objects with keys besides "string" all fail here.
    const QJsonObject byString = value.toObject();
    const QJsonValue string = byString.value(QStringLiteral("string"));
    if (!value.isObject() || byString.size() != 1 || !isInteger(string) || string.toInt() < 0
        || string.toInt() >= MaxStrings)
        return fail(key, expected);
    rule->scope = AlarmRule::Scope::String;
    rule->string = string.toInt();
    return true;
}

bool AlarmRuleReader::readQuantityAndUnit(const QJsonObject &object, AlarmRule *rule)
{
    static const QStringList quantities = {QStringLiteral("x"), QStringLiteral("y"),
                                           QStringLiteral("z"), QStringLiteral("B"),
                                           QStringLiteral("t"), QStringLiteral("stale")};
    static const QStringList units = {QStringLiteral("raw"), QStringLiteral("G"),
                                      QStringLiteral("C")};
    const QJsonValue quantity = object.value(QStringLiteral("quantity"));
    if (quantity.isUndefined())
        return fail(QStringLiteral("quantity"), QStringLiteral("missing"));
    // The list's order mirrors the Quantity enum, so the index converts directly; a change to
    // either must keep them aligned.
    const int q = quantities.indexOf(quantity.toString());
    if (!quantity.isString() || q < 0)
        return fail(QStringLiteral("quantity"),
                    QStringLiteral("expected \"x\", \"y\", \"z\", \"B\", \"t\" or \"stale\""));
    rule->quantity = AlarmRule::Quantity(q);
    const QJsonValue unit = object.value(QStringLiteral("unit"));
    if (rule->quantity == AlarmRule::Quantity::Stale) {
        if (!unit.isUndefined())
            return fail(QStringLiteral("unit"), QStringLiteral("a stale rule has no unit"));
        return true;
    }
    const bool temperature = rule->quantity == AlarmRule::Quantity::T;
    // Without a unit, a temperature defaults to Celsius and a field quantity to raw.
    if (unit.isUndefined()) {
        rule->unit = temperature ? AlarmRule::Unit::Celsius : AlarmRule::Unit::Raw;
        return true;
    }
    // As with quantities, this list's order must match the Unit enum: raw, G, C for Raw, Gauss,
    // Celsius.
    const int u = units.indexOf(unit.toString());
    if (!unit.isString() || u < 0)
        return fail(QStringLiteral("unit"), QStringLiteral("expected \"raw\", \"G\" or \"C\""));
    rule->unit = AlarmRule::Unit(u);
    if (temperature && rule->unit == AlarmRule::Unit::Gauss)
        return fail(QStringLiteral("unit"), QStringLiteral("a temperature is \"raw\" or \"C\""));
    if (!temperature && rule->unit == AlarmRule::Unit::Celsius)
        return fail(QStringLiteral("unit"), QStringLiteral("a field is \"raw\" or \"G\""));
    return true;
}

bool AlarmRuleReader::readOptionalNumber(const QJsonObject &object, const QString &key,
                                         std::optional<double> *value)
{
    const QJsonValue given = object.value(key);
    // An absent key and null both leave the value unset.
    if (given.isUndefined() || given.isNull())
        return true;
    if (!given.isDouble())
        return fail(key, QStringLiteral("expected a number or null"));
    *value = given.toDouble();
    return true;
}

bool AlarmRuleReader::readLimits(const QJsonObject &object, AlarmRule *rule)
{
    const bool stale = rule->quantity == AlarmRule::Quantity::Stale;
    for (const QString &key :
         {QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("hysteresis")}) {
        // A stale rule rejects any limit key, even one given as null.
        if (stale && object.contains(key))
            return fail(key, QStringLiteral("a stale rule has no limits"));
    }
    if (stale)
        return true;
    if (!readOptionalNumber(object, QStringLiteral("high"), &rule->high)
        || !readOptionalNumber(object, QStringLiteral("low"), &rule->low))
        return false;
    if (!rule->high && !rule->low)
        return fail(QStringLiteral("high"),
                    QStringLiteral("a rule needs \"high\", \"low\" or both"));
    // Equal limits fail too: low 10 with high 10 is rejected.
    if (rule->high && rule->low && *rule->low >= *rule->high)
        return fail(QStringLiteral("low"), QStringLiteral("must lie below \"high\""));
    std::optional<double> hysteresis;
    if (!readOptionalNumber(object, QStringLiteral("hysteresis"), &hysteresis))
        return false;
    if (hysteresis && *hysteresis < 0)
        return fail(QStringLiteral("hysteresis"), QStringLiteral("must not be negative"));
    rule->hysteresis = hysteresis.value_or(0);
    return true;
}

bool AlarmRuleReader::readInteger(const QJsonObject &object, const QString &key, int minimum,
                                  int *value)
{
    const QJsonValue given = object.value(key);
    if (given.isUndefined())
        return true;
    // The range is checked on the double before toInt, so a huge number fails instead of being
    // converted; an absent key leaves the field's default.
    if (!isInteger(given) || given.toDouble() < minimum || given.toDouble() > MaxCycles)
        return fail(
            key,
            QStringLiteral("expected a whole number from %1 to %2").arg(minimum).arg(MaxCycles));
    *value = given.toInt();
    return true;
}

bool AlarmRuleReader::readCounts(const QJsonObject &object, AlarmRule *rule)
{
    const bool stale = rule->quantity == AlarmRule::Quantity::Stale;
    const QString cycles = QStringLiteral("cycles");
    if (stale && !object.contains(cycles))
        return fail(cycles, QStringLiteral("missing (a stale rule counts cycles)"));
    if (!stale && object.contains(cycles))
        return fail(cycles, QStringLiteral("only a stale rule counts cycles"));
    // cycles must be at least 1; delay may be 0, which the evaluator treats as 1.
    if (!readInteger(object, cycles, 1, &rule->cycles)
        || !readInteger(object, QStringLiteral("delay"), 0, &rule->delay))
        return false;
    const QString key = QStringLiteral("severity");
    const QJsonValue severity = object.value(key);
    // A severity that is not text converts to an empty text and so fails; an absent one means
    // minor.
    if (severity.isUndefined() || severity.toString() == QLatin1String("minor"))
        rule->severity = AlarmRule::Severity::Minor;
    else if (severity.toString() == QLatin1String("major"))
        rule->severity = AlarmRule::Severity::Major;
    else
        return fail(key, QStringLiteral("expected \"minor\" or \"major\""));
    return true;
}

bool AlarmRuleReader::readFullScale(const QJsonObject &object, AlarmRule *rule)
{
    const QString key = QStringLiteral("fullScale");
    const QJsonValue value = object.value(key);
    const bool gauss = rule->unit == AlarmRule::Unit::Gauss
                       && rule->quantity != AlarmRule::Quantity::Stale;
    // A full scale is accepted only for a rule in Gauss.
    if (!value.isUndefined() && !gauss)
        return fail(key, QStringLiteral("only a rule in \"G\" takes a full scale"));
    if (!gauss)
        return true;
    // Without its own full scale the rule keeps 0, which the evaluator fills from the cycle or the
    // program. That is accepted only when the program has a full scale, and the failure points at
    // "unit".
    if (value.isUndefined()) {
        if (m_programFullScaleGauss > 0)
            return true;
        return fail(QStringLiteral("unit"),
                    QStringLiteral("\"G\" needs the rule's \"fullScale\" or the program's full "
                                   "scale (--gauss)"));
    }
    for (int i = 0; i < Measurement::FullScaleCount; ++i) {
        // A named full scale is converted to Gauss through Measurement.
        if (value.toString() == QLatin1String(Measurement::FullScaleNames[std::size_t(i)])) {
            rule->fullScaleGauss = Measurement::fullScaleGauss(Measurement::fullScaleAt(i));
            return true;
        }
    }
    // Otherwise a positive whole number is taken as Gauss; a text matching no name fails here.
    if (isInteger(value) && value.toInt() > 0) {
        rule->fullScaleGauss = value.toInt();
        return true;
    }
    return fail(key, QStringLiteral("expected \"4.5T\", \"2.5T\", \"1.4T\" or Gauss as a whole "
                                    "number"));
}
