#include "repeatfolder.h"

QStringList RepeatFolder::add(const QString &text, qint64 nowMs)
{
    if (m_active && text == m_text && nowMs - m_lastMs < QuietMs) {
        ++m_repeats;
        m_lastMs = nowMs;
        if (nowMs - m_writtenMs >= LimitMs)
            return {takeSummary(nowMs)};
        return {};
    }
    QStringList lines;
    if (m_active && m_repeats > 0)
        lines << takeSummary(nowMs);
    lines << text;
    m_text = text;
    m_active = true;
    m_repeats = 0;
    m_lastMs = nowMs;
    m_writtenMs = nowMs;
    return lines;
}

QStringList RepeatFolder::add(const QString &text, qint64 nowMs, qint64 times)
{
    if (times <= 0)
        return {};
    // The first one starts or continues the run; the others at the same moment are repeats.
    const QStringList lines = add(text, nowMs);
    m_repeats += times - 1;
    return lines;
}

QString RepeatFolder::due(qint64 nowMs)
{
    if (!m_active)
        return QString();
    if (nowMs - m_lastMs >= QuietMs) {
        // The run is over: the same text later starts a new one and is written again.
        m_active = false;
        return m_repeats > 0 ? takeSummary(nowMs) : QString();
    }
    if (m_repeats > 0 && nowMs - m_writtenMs >= LimitMs)
        return takeSummary(nowMs);
    return QString();
}

QString RepeatFolder::takeSummary(qint64 nowMs)
{
    const QString line = QStringLiteral("%1 (repeated %2 times)").arg(m_text).arg(m_repeats);
    m_repeats = 0;
    m_writtenMs = nowMs;
    return line;
}
