#ifndef ALARMTEXT_H
#define ALARMTEXT_H

#include "alarmtransition.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The operator's lines for alarm transitions, e.g.
//   ###ALARM major field high: module 5 (string 1) B 12345.6 G above 12000
//   Alarm cleared field high: module 5 (string 1) B 11890.2 G
//   Alarm acknowledged field high: module 5 (string 1)
namespace AlarmText {

// Transitions of one rule and kind beyond this many in one batch go into one summary line:
// a magnet ramp can move a whole string across a limit in the same cycle.
constexpr int FoldAfter = 5;

QString line(const AlarmTransition &transition);
// One line per transition, in order, a flood folded.
QStringList lines(const QVector<AlarmTransition> &transitions);
// A value in its unit: one decimal in Gauss and degrees, a whole number in counts.
QString value(double value, const QString &unit);
// A limit as the rules file wrote it.
QString limit(double limit);
// "module 5 (string 1)"; "(string ?)" while the string is not known.
QString module(const AlarmTransition &transition);

} // namespace AlarmText

#endif
