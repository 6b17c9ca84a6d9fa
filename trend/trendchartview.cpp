/*
 * Turns mouse input into time spans without setting the axis itself. Wheel zoom and pan compute a
 * new span from the current axis range and the plot area and emit rangeRequested, and the owner
 * sets the axis. Rubber band and right click stay with QChartView, which changes the axis; the
 * release handler then reports the axis range. Moves without a button emit hovered with the time
 * under the pointer, otherwise hoverLeft. m_panning and m_panLast carry a pan from press to
 * release.
 */
#include "trendchartview.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

TrendChartView::TrendChartView(QChart *chart, QWidget *parent) : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setMouseTracking(true);
    // QChartView delivers mouse events through its viewport, so tracking must be on there too for
    // moves without a button to arrive.
    viewport()->setMouseTracking(true);
}

void TrendChartView::leaveEvent(QEvent *event)
{
    emit hoverLeft();
    QChartView::leaveEvent(event);
}

bool TrendChartView::currentRange(double *fromMs, double *toMs) const
{
    // False when there is no horizontal axis, when it is not a date-time axis, or when its span is
    // empty; the callers then leave the event to QChartView or skip it.
    const auto axes = chart()->axes(Qt::Horizontal);
    if (axes.isEmpty())
        return false;
    const auto *axis = qobject_cast<const QDateTimeAxis *>(axes.first());
    if (!axis)
        return false;
    *fromMs = double(axis->min().toMSecsSinceEpoch());
    *toMs = double(axis->max().toMSecsSinceEpoch());
    return *toMs > *fromMs;
}

void TrendChartView::wheelEvent(QWheelEvent *event)
{
    double from = 0;
    double to = 0;
    const QRectF area = chart()->plotArea();
    if (!currentRange(&from, &to) || area.width() <= 0) {
        QChartView::wheelEvent(event);
        return;
    }
    // One notch up is angleDelta 120, so 1 step and factor 1.25^-1 = 0.8: the span shrinks by a
    // fifth. A notch down widens it by 1.25.
    const double steps = event->angleDelta().y() / double(WheelStep);
    const double factor = std::pow(WheelZoomFactor, -steps);
    // Clamped so that a pointer outside the plot area zooms about the nearer edge.
    const double ratio =
        std::clamp((event->position().x() - area.left()) / area.width(), 0.0, 1.0);
    // The time under the pointer keeps its place. For 0 to 1000 ms at ratio 0.25 the pivot is 250;
    // factor 0.8 gives 50 to 850, and 250 is still a quarter of the way in.
    const double pivot = from + (to - from) * ratio;
    emit rangeRequested(qint64(pivot - (pivot - from) * factor),
                        qint64(pivot + (to - pivot) * factor));
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent *event)
{
    const bool pan = event->button() == Qt::MiddleButton ||
                     (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (!pan) {
        QChartView::mousePressEvent(event);
        return;
    }
    // From here on, moves pan until the release, whatever the buttons.
    m_panning = true;
    m_panLast = event->position();
    event->accept();
}

void TrendChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_panning) {
        double from = 0;
        double to = 0;
        const QRectF area = chart()->plotArea();
        // View coordinates to scene to chart coordinates, the space plotArea() is given in.
        const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
        // Only without a button, so a rubber-band drag does not move the cursor.
        if (event->buttons() == Qt::NoButton && currentRange(&from, &to) && area.contains(at))
            emit hovered(qint64(from + (at.x() - area.left()) / area.width() * (to - from)));
        else
            emit hoverLeft();
        QChartView::mouseMoveEvent(event);
        return;
    }
    double from = 0;
    double to = 0;
    const QRectF area = chart()->plotArea();
    if (currentRange(&from, &to) && area.width() > 0) {
        // A drag to the right by a quarter of the plot width moves the span back by a quarter of
        // its length, so the lines follow the pointer.
        const double shift = (event->position().x() - m_panLast.x()) / area.width() * (to - from);
        emit rangeRequested(qint64(from - shift), qint64(to - shift));
    }
    // Each shift is measured from the previous event, not from the press.
    m_panLast = event->position();
    event->accept();
}

void TrendChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_panning) {
        // The rubber band and the right click change the axis themselves; the view follows
        // the axis.
        QChartView::mouseReleaseEvent(event);
        double from = 0;
        double to = 0;
        // Reported after every release, including a plain click that left the axis as it was.
        if (currentRange(&from, &to))
            emit rangeRequested(qint64(from), qint64(to));
        return;
    }
    m_panning = false;
    event->accept();
}
