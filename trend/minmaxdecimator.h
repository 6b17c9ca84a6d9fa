#ifndef MINMAXDECIMATOR_H
#define MINMAXDECIMATOR_H

#include <QList>
#include <QPointF>

// Thins a line for drawing: the x range is cut into columns (one per pixel) and of the
// points that fall into a column only the lowest and the highest stay, in their order. A
// spike or a step survives at any zoom, while a week of samples shrinks to two points per
// pixel. Points must come in ascending x; those before or after the range pass through as
// columns of their own, so the line still reaches the edges.
class MinMaxDecimator
{
public:
    MinMaxDecimator(double fromX, double toX, int columns);

    void add(double x, double y);
    // The kept points so far, including the column being filled.
    QList<QPointF> points() const;

private:
    qint64 columnOf(double x) const;
    void flush(QList<QPointF> &out) const;

    double m_fromX = 0;
    double m_width = 1;
    int m_columns = 1;

    QList<QPointF> m_done;
    qint64 m_column = 0;
    bool m_open = false;
    QPointF m_min;
    QPointF m_max;
};

#endif
