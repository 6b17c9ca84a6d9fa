#ifndef ARCHIVETIME_H
#define ARCHIVETIME_H

#include <QString>
#include <QtGlobal>

// Times as the archive's tools take them on their command lines: ISO 8601, or relative to now
// as -30s, -10m (or -10min), -1h, -7d. A text that names no zone is read in `zoneless`:
// bsensor-archive, whose output is UTC, reads it as UTC (a server's zone is no guide); the
// trend view, whose axis shows local time, as local time.
namespace ArchiveTime {

// UTC milliseconds since the epoch; false for anything else, or a span beyond about 270 years
// (a typing error).
bool parse(const QString &text, qint64 nowMs, qint64 *ms, Qt::TimeSpec zoneless = Qt::UTC);

} // namespace ArchiveTime

#endif
