#ifndef ALARMRULESFILE_H
#define ALARMRULESFILE_H

#include "alarmrule.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Reads the alarm rules file: a JSON list of rules, or an object whose key "rules" holds the
// list. A rule the program could not evaluate as written is refused rather than guessed at:
// the message names the file, the line and the key ("rules.json:7: rule \"field high\": key
// \"unit\": ...").
class AlarmRulesFile
{
public:
    // The name the module emergencies' alarms go by; no rule of the file may take it.
    static constexpr const char *EmergencyRuleName = "emergency";

    // programFullScaleGauss: the full scale the program converts with when a Gauss rule names
    // none; 0 when it has none, and then such a rule is refused.
    static bool load(const QString &fileName, int programFullScaleGauss, QVector<AlarmRule> *rules,
                     QString *error);
    static bool parse(const QByteArray &text, const QString &fileName, int programFullScaleGauss,
                      QVector<AlarmRule> *rules, QString *error);
};

#endif
