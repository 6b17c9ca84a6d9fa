/*
 * Keeps, for the column being filled, only its lowest and highest point. When a point lands in
 * another column, add flushes the finished column into m_done and opens the new one. points copies
 * m_done and flushes the open column into the copy, so it can be called part-way without changing
 * the state.
 */
#include "minmaxdecimator.h"

#include <algorithm>
#include <cmath>

MinMaxDecimator::MinMaxDecimator(double fromX, double toX, int columns)
    : m_fromX(fromX), m_width(toX > fromX ? toX - fromX : 1), m_columns(std::max(columns, 1))
{
}

qint64 MinMaxDecimator::columnOf(double x) const
{
    // Every point before fromX gets column -1 and every point past the end gets m_columns; these
    // two outside columns keep their lowest and highest like any other.
    if (x < m_fromX)
        return -1;
    // With fromX 0, width 100 and 10 columns: x 35 gives position 3.5, column 3. x 100 gives 10,
    // which becomes the last column, 9. x 101 gives column 10.
    const double position = (x - m_fromX) / m_width * m_columns;
    // The range's last point belongs to the last column, not to one past it.
    if (position >= m_columns)
        return x > m_fromX + m_width ? m_columns : m_columns - 1;
    return qint64(std::floor(position));
}

void MinMaxDecimator::add(double x, double y)
{
    const qint64 column = columnOf(x);
    if (m_open && column == m_column) {
        if (y < m_min.y())
            m_min = QPointF(x, y);
        if (y > m_max.y())
            m_max = QPointF(x, y);
        return;
    }
    if (m_open)
        flush(m_done);
    m_column = column;
    m_min = m_max = QPointF(x, y);
    m_open = true;
}

void MinMaxDecimator::flush(QList<QPointF> &out) const
{
    // A column that saw one point, or no change, keeps a single point.
    if (m_min == m_max) {
        out.append(m_min);
    } else if (m_min.x() <= m_max.x()) {
        out.append(m_min);
        out.append(m_max);
    } else {
        out.append(m_max);
        out.append(m_min);
    }
}

QList<QPointF> MinMaxDecimator::points() const
{
    QList<QPointF> out = m_done;
    if (m_open)
        flush(out);
    return out;
}
