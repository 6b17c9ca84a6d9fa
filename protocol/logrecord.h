#ifndef LOGRECORD_H
#define LOGRECORD_H

#include "completedcycle.h"

#include <QDateTime>
#include <QString>

// The data log's line for a completed cycle: the local date and time to the millisecond in
// English whatever the system's language, then each module's address and raw readings in
// fixed-width columns, ending in a newline.
namespace LogRecord {

QString line(const CompletedCycle &cycle, const QDateTime &localTime);

} // namespace LogRecord

#endif
