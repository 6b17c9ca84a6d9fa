#ifndef TRENDVIEW_H
#define TRENDVIEW_H

#include "completedcycle.h"
#include "monitorevent.h"
#include "trendconversion.h"
#include "trendhistory.h"

#include <QElapsedTimer>
#include <QList>
#include <QVector>
#include <QWidget>

#include <array>
#include <limits>
#include <memory>
#include <vector>

class QChart;
class QComboBox;
class QGraphicsLineItem;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;
class TrendChartView;

// X, Y, Z, |B| and temperature of one or more modules over time: the history first, then the
// cycles as they end. Long spans are drawn from the lowest and highest value of each pixel
// column, so a week of 1 s cycles costs no more to draw than an hour. A line breaks where
// cycles are missing (a gap longer than GapIntervals read-out intervals): a ramp across it
// would look like drift. With several modules each has a colour of its own, its quantities
// told apart by shade and dash. The time axis is in local time and says its zone; the
// pointer over the chart reads the values under it.
class TrendView : public QWidget
{
    Q_OBJECT

public:
    struct Preset
    {
        const char *name;
        qint64 spanMs;
    };
    static constexpr qint64 MinuteMs = 60 * 1000;
    static constexpr qint64 HourMs = 60 * MinuteMs;
    static constexpr qint64 DayMs = 24 * HourMs;
    static constexpr std::array<Preset, 5> Presets = {{{"10 min", 10 * MinuteMs},
                                                       {"1 h", HourMs},
                                                       {"8 h", 8 * HourMs},
                                                       {"24 h", DayMs},
                                                       {"7 d", 7 * DayMs}}};
    static constexpr int DefaultPreset = 1;
    // Columns drawn while the chart has no size yet.
    static constexpr int MinimumColumns = 200;
    // The narrowest span a zoom may reach.
    static constexpr qint64 MinimumSpanMs = 1000;
    // The longest a view that moves along waits before it draws the newest cycles.
    static constexpr qint64 MaxLiveRedrawDelayMs = 60 * 1000;
    // Samples further apart than this many read-out intervals are not joined.
    static constexpr double GapIntervals = 2.5;
    // Pieces a line is cut into at most; beyond that, gaps are drawn across.
    static constexpr int MaxPieces = 64;
    // The temperature axis spans at least this many degrees, so that a sensor's noise does
    // not fill the chart.
    static constexpr double MinimumTemperatureSpan = 1.0;

    // Draws the modules at the given addresses from the history, which the view owns (none:
    // only what arrives live).
    TrendView(std::unique_ptr<TrendHistory> history, const QList<int> &addresses,
              QWidget *parent = nullptr);
    ~TrendView() override;

    QList<int> addresses() const;
    // Live: spans end at the wall clock and the view moves along with new cycles while it
    // shows the newest one. Otherwise spans end at the history's newest cycle.
    void setLive(bool live);
    // 0 draws the field in raw counts.
    void setFullScaleGauss(int fullScaleGauss);
    int fullScaleGauss() const { return m_conversion.fullScaleGauss(); }

    // The last spanMs up to the wall clock (live) or the history's end.
    void showSpan(qint64 spanMs);
    void setRange(qint64 fromMs, qint64 toMs);
    qint64 fromMs() const { return m_fromMs; }
    qint64 toMs() const { return m_toMs; }
    // The history's complaint of the last load, empty when it went well.
    QString historyError() const { return m_historyError; }

    QChart *chart() const { return m_chart; }
    QLineSeries *series(int address, TrendConversion::Quantity quantity) const;
    // The emergencies in the shown span, on the time axis.
    QScatterSeries *eventMarks() const { return m_eventMarks; }
    // Draws the shown span now instead of with the next turn of the event loop.
    void redraw();
    // The bar above the chart (span box, messages, the cursor's readings); a picture leaves
    // it out.
    void setControlsVisible(bool visible);
    // What the cursor shows at a time: the time and each module's nearest reading.
    QString readingsAt(qint64 timeMs) const;

public slots:
    void appendCycle(const CompletedCycle &cycle);
    void appendEvent(const MonitorEvent &event);
    void showCursor(qint64 timeMs);
    void hideCursor();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Module
    {
        int address = 0;
        // Oldest first, no two with the same time.
        QVector<TrendSample> samples;
        std::array<QLineSeries *, TrendConversion::QuantityCount> series{};
        // The pieces after the first where a line breaks at gaps, made as needed.
        std::array<QList<QLineSeries *>, TrendConversion::QuantityCount> pieces{};
    };
    // The lowest and highest value drawn on an axis.
    struct Extent
    {
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
    };
    using Samples = QVector<TrendSample>::const_iterator;

    void buildChart();
    void addModuleSeries(const QList<int> &addresses);
    void styleModuleSeries(const Module &module, int index);
    void drawModule(Module &module, int columnCount, Extent *field, Extent *temperature);
    void placeLines(Module &module, std::size_t quantity, const QList<QList<QPointF>> &lines);
    static QList<std::pair<Samples, Samples>> pieces(Samples first, Samples last);
    void updateTimeAxis();
    void addEventMarks();
    void connectLegend();
    void buildControls();
    void requestRange(qint64 fromMs, qint64 toMs);
    void applyRange(qint64 fromMs, qint64 toMs, qint64 loadMarginMs);
    void load(qint64 fromMs, qint64 toMs);
    void scheduleRedraw();
    void scheduleLiveRedraw();
    void dropOldSamples();
    void updateTitle();
    int columns() const;
    qint64 nowMs() const;

    std::unique_ptr<TrendHistory> m_history;
    TrendConversion m_conversion;
    bool m_live = false;
    std::vector<Module> m_modules;
    QVector<qint64> m_eventTimes;

    qint64 m_fromMs = 0;
    qint64 m_toMs = 0;
    // What the samples held cover; a range outside it is loaded from the history.
    qint64 m_loadedFromMs = 0;
    qint64 m_loadedToMs = -1;
    // The wall clock of the last load.
    qint64 m_loadedAtMs = 0;
    // The newest cycle seen (-1: none).
    qint64 m_latestMs = -1;
    QString m_historyError;

    QWidget *m_controls = nullptr;
    QComboBox *m_presets = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_readout = nullptr;
    QGraphicsLineItem *m_cursorLine = nullptr;
    QChart *m_chart = nullptr;
    TrendChartView *m_chartView = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_fieldAxis = nullptr;
    QValueAxis *m_temperatureAxis = nullptr;
    QValueAxis *m_markAxis = nullptr;
    QScatterSeries *m_eventMarks = nullptr;
    QTimer *m_redrawTimer = nullptr;
    QElapsedTimer m_sinceRedraw;
};

#endif
