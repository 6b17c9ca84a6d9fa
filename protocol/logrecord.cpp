/*
 * Formats one text line per completed cycle. The date is written with the C locale, so day and
 * month names stay English, and the milliseconds are padded to three digits. Each module then adds
 * its address right-aligned in three columns and each reading in eight.
 */
#include "logrecord.h"

#include <QLocale>

namespace LogRecord {

namespace {
constexpr int AddressFieldWidth = 3;
constexpr int ReadingFieldWidth = 8;
constexpr int MillisecondDigits = 3;
constexpr int Decimal = 10;
} // namespace

QString line(const CompletedCycle &cycle, const QDateTime &localTime)
{
    QString text = QLocale::c().toString(localTime.date(), QStringLiteral("ddd MMM d yyyy"))
                   + QLatin1Char(' ') + localTime.time().toString(QStringLiteral("hh:mm:ss"))
                   + QLatin1Char(':')
                   + QStringLiteral("%1").arg(localTime.time().msec(), MillisecondDigits, Decimal,
                                              QLatin1Char('0'))
                   + QLatin1Char(' ');
    for (const ModuleReading &module : cycle.modules) {
        // A positive field width right-aligns with spaces, and a wider value is not cut.
        text += QStringLiteral(" Addr %1 ").arg(module.address, AddressFieldWidth);
        for (const qint32 value : module.values)
            text += QStringLiteral("%1 ").arg(value, ReadingFieldWidth);
    }
    text += QLatin1Char('\n');
    return text;
}

} // namespace LogRecord
