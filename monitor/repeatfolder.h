#ifndef REPEATFOLDER_H
#define REPEATFOLDER_H

#include <QString>
#include <QStringList>

// Folds a message that repeats: its first occurrence is written, the repeats that follow
// are counted and written as one line "<text> (repeated N times)" when another text comes,
// when the repeats stop for QuietMs, and during a long run at most every LimitMs. A node
// that sends the same emergency thousands of times a second then costs a few lines instead
// of a window (and a memory) full of copies. Times are milliseconds of a monotonic clock.
class RepeatFolder
{
public:
    static constexpr qint64 QuietMs = 2000;
    static constexpr qint64 LimitMs = 10000;

    // The lines to write now for a text that came at nowMs.
    QStringList add(const QString &text, qint64 nowMs);
    // The same for a text that came `times` times at nowMs (a count read from a counter).
    QStringList add(const QString &text, qint64 nowMs, qint64 times);
    // The line due at nowMs for repeats that are still counted; empty when none is due.
    QString due(qint64 nowMs);

private:
    QString takeSummary(qint64 nowMs);

    QString m_text;
    bool m_active = false;  // m_text is the text of a run that may still repeat
    qint64 m_repeats = 0;   // repeats of m_text not written yet
    qint64 m_lastMs = 0;    // the last occurrence of m_text
    qint64 m_writtenMs = 0; // the last line written for m_text
};

#endif
