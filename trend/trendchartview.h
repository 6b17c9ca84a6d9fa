#ifndef TRENDCHARTVIEW_H
#define TRENDCHARTVIEW_H

#include <QChartView>

// The chart with the mouse of a trend: the wheel zooms the time axis around the pointer, a
// drag with the left button zooms into the marked span, a drag with the middle button (or
// the left with Shift) pans, a right click zooms out. The view reads the new range from the
// axis and draws it. Moved without a button, the pointer is a cursor: the view is told the
// time under it.
class TrendChartView : public QChartView
{
    Q_OBJECT

public:
    // Each wheel step scales the span by this factor.
    static constexpr double WheelZoomFactor = 1.25;
    // One wheel notch as Qt counts it.
    static constexpr int WheelStep = 120;

    explicit TrendChartView(QChart *chart, QWidget *parent = nullptr);

signals:
    // The time span the user chose by hand (zoom or pan), in UTC milliseconds.
    void rangeRequested(qint64 fromMs, qint64 toMs);
    // The pointer over the plot area, at this time; and away from it.
    void hovered(qint64 timeMs);
    void hoverLeft();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool currentRange(double *fromMs, double *toMs) const;

    bool m_panning = false;
    QPointF m_panLast;
};

#endif
