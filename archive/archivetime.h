#ifndef ARCHIVETIME_H
#define ARCHIVETIME_H

#include <QString>
#include <QtGlobal>

// Times as the archive's tools take them on their command lines: ISO 8601 (UTC when the text
// names no zone: archives hold UTC, and a server's zone is no guide), or relative to now as
// -30s, -10m (or -10min), -1h, -7d.
namespace ArchiveTime {

// UTC milliseconds since the epoch; false for anything else, or a span beyond about 270 years
// (a typing error).
bool parse(const QString &text, qint64 nowMs, qint64 *ms);

} // namespace ArchiveTime

#endif
