#include "trendview.h"

#include "minmaxdecimator.h"
#include "trendchartview.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace {

constexpr double EventMarkSize = 11.0;
// The share of the value range left free above and below the lines.
constexpr double ValueMargin = 0.05;
// A flat line still gets an axis this tall around it.
constexpr double FlatRange = 1.0;
// Spans up to this long show the time of day only.
constexpr qint64 TimeOnlySpanMs = TrendView::DayMs;

auto byTime(const QVector<TrendSample> &samples, qint64 timeMs)
{
    return std::lower_bound(samples.cbegin(), samples.cend(), timeMs,
                            [](const TrendSample &s, qint64 t) { return s.timeMs < t; });
}

void fitAxis(QValueAxis *axis, double low, double high)
{
    if (low > high) {
        low = 0;
        high = FlatRange;
    } else if (high - low < std::numeric_limits<double>::epsilon()) {
        low -= FlatRange / 2;
        high += FlatRange / 2;
    } else {
        const double margin = (high - low) * ValueMargin;
        low -= margin;
        high += margin;
    }
    axis->setRange(low, high);
    axis->applyNiceNumbers();
}

} // namespace

TrendView::TrendView(std::unique_ptr<TrendHistory> history, const QList<int> &addresses,
                     QWidget *parent)
    : QWidget(parent), m_history(std::move(history))
{
    buildChart();
    addModuleSeries(addresses);
    addEventMarks();
    connectLegend();
    buildControls();
    setFullScaleGauss(0);
    updateTitle();
}

void TrendView::buildChart()
{
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins());

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setTitleText(tr("Time"));
    m_fieldAxis = new QValueAxis;
    m_temperatureAxis = new QValueAxis;
    m_temperatureAxis->setTitleText(tr("Temperature (°C)"));
    m_temperatureAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_markAxis = new QValueAxis;
    m_markAxis->setRange(0, 1);
    m_markAxis->setVisible(false);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_fieldAxis, Qt::AlignLeft);
    m_chart->addAxis(m_temperatureAxis, Qt::AlignRight);
    m_chart->addAxis(m_markAxis, Qt::AlignLeft);
}

void TrendView::addModuleSeries(const QList<int> &addresses)
{
    const bool several = addresses.size() > 1;
    for (int address : addresses) {
        Module module;
        module.address = address;
        for (TrendConversion::Quantity quantity : TrendConversion::Quantities) {
            auto *series = new QLineSeries;
            const QString name = TrendConversion::name(quantity);
            series->setName(several ? tr("%1 %2").arg(address).arg(name) : name);
            m_chart->addSeries(series);
            series->attachAxis(m_timeAxis);
            series->attachAxis(TrendConversion::isField(quantity) ? m_fieldAxis
                                                                  : m_temperatureAxis);
            module.series[static_cast<std::size_t>(quantity)] = series;
        }
        m_modules.push_back(std::move(module));
    }
}

void TrendView::addEventMarks()
{
    m_eventMarks = new QScatterSeries;
    m_eventMarks->setName(tr("Emergency"));
    m_eventMarks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    m_eventMarks->setMarkerSize(EventMarkSize);
    m_eventMarks->setColor(Qt::red);
    m_eventMarks->setBorderColor(Qt::darkRed);
    m_chart->addSeries(m_eventMarks);
    m_eventMarks->attachAxis(m_timeAxis);
    m_eventMarks->attachAxis(m_markAxis);
}

void TrendView::connectLegend()
{
    // A click on a legend entry hides or shows its line; the axes fit what stays.
    for (QLegendMarker *marker : m_chart->legend()->markers()) {
        connect(marker, &QLegendMarker::clicked, this, [this, marker] {
            QAbstractSeries *series = marker->series();
            series->setVisible(!series->isVisible());
            marker->setVisible(true);
            QFont font = marker->font();
            font.setStrikeOut(!series->isVisible());
            marker->setFont(font);
            scheduleRedraw();
        });
    }
}

void TrendView::buildControls()
{
    m_presets = new QComboBox;
    for (const Preset &preset : Presets)
        m_presets->addItem(tr(preset.name));
    m_presets->setCurrentIndex(DefaultPreset);
    connect(m_presets, &QComboBox::activated, this,
            [this](int index) { showSpan(Presets[static_cast<std::size_t>(index)].spanMs); });
    m_message = new QLabel;

    m_chartView = new TrendChartView(m_chart);
    connect(m_chartView, &TrendChartView::rangeRequested, this, &TrendView::requestRange);

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Last")));
    bar->addWidget(m_presets);
    bar->addWidget(m_message, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_chartView, 1);

    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setSingleShot(true);
    connect(m_redrawTimer, &QTimer::timeout, this, &TrendView::redraw);
}

TrendView::~TrendView() = default;

QList<int> TrendView::addresses() const
{
    QList<int> list;
    for (const Module &module : m_modules)
        list.append(module.address);
    return list;
}

void TrendView::setLive(bool live)
{
    m_live = live;
}

void TrendView::setFullScaleGauss(int fullScaleGauss)
{
    m_conversion = TrendConversion(fullScaleGauss);
    m_fieldAxis->setTitleText(fullScaleGauss == 0 ? tr("Field (raw)") : tr("Field (G)"));
    m_fieldAxis->setLabelFormat(QStringLiteral("%.0f"));
    scheduleRedraw();
}

QLineSeries *TrendView::series(int address, TrendConversion::Quantity quantity) const
{
    for (const Module &module : m_modules) {
        if (module.address == address)
            return module.series[static_cast<std::size_t>(quantity)];
    }
    return nullptr;
}

qint64 TrendView::nowMs() const
{
    if (m_live)
        return QDateTime::currentMSecsSinceEpoch();
    const qint64 last = m_history ? m_history->lastTimeMs() : -1;
    return last >= 0 ? last : QDateTime::currentMSecsSinceEpoch();
}

void TrendView::showSpan(qint64 spanMs)
{
    const qint64 end = nowMs();
    applyRange(end - spanMs, end, 0);
    redraw();
}

void TrendView::setRange(qint64 fromMs, qint64 toMs)
{
    applyRange(fromMs, toMs, 0);
    redraw();
}

// By hand the user moves in small steps: a margin loaded on each side spares a reload on
// every step of a pan.
void TrendView::requestRange(qint64 fromMs, qint64 toMs)
{
    if (toMs - fromMs < MinimumSpanMs) {
        const qint64 middle = fromMs + (toMs - fromMs) / 2;
        fromMs = middle - MinimumSpanMs / 2;
        toMs = fromMs + MinimumSpanMs;
    }
    applyRange(fromMs, toMs, (toMs - fromMs) / 2);
    scheduleRedraw();
}

void TrendView::applyRange(qint64 fromMs, qint64 toMs, qint64 loadMarginMs)
{
    if (toMs <= fromMs)
        toMs = fromMs + MinimumSpanMs;
    m_fromMs = fromMs;
    m_toMs = toMs;
    if (fromMs < m_loadedFromMs || toMs > m_loadedToMs)
        load(fromMs - loadMarginMs, toMs + loadMarginMs);
    const QSignalBlocker blocker(m_timeAxis);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs),
                         QDateTime::fromMSecsSinceEpoch(toMs));
    m_timeAxis->setFormat(toMs - fromMs <= TimeOnlySpanMs ? QStringLiteral("HH:mm:ss")
                                                          : QStringLiteral("dd.MM. HH:mm"));
    // The box names the span only when it is one of its own.
    int preset = -1;
    for (std::size_t i = 0; i < Presets.size(); ++i) {
        if (Presets[i].spanMs == toMs - fromMs)
            preset = int(i);
    }
    m_presets->setCurrentIndex(preset);
}

void TrendView::load(qint64 fromMs, qint64 toMs)
{
    m_historyError.clear();
    // Live cycles newer than the loaded span stay: the history may not hold them yet.
    for (Module &module : m_modules) {
        QVector<TrendSample> newer;
        if (m_live) {
            const auto it = std::upper_bound(
                module.samples.cbegin(), module.samples.cend(), toMs,
                [](qint64 t, const TrendSample &s) { return t < s.timeMs; });
            newer = QVector<TrendSample>(it, module.samples.cend());
        }
        module.samples.clear();
        if (m_history) {
            QVector<TrendSample> &samples = module.samples;
            const bool ok = m_history->load(
                module.address, fromMs, toMs, [&samples](const TrendSample &sample) {
                    if (samples.isEmpty() || sample.timeMs > samples.constLast().timeMs)
                        samples.append(sample);
                    return true;
                });
            if (!ok)
                m_historyError = m_history->error();
        }
        for (const TrendSample &sample : std::as_const(newer)) {
            if (module.samples.isEmpty() || sample.timeMs > module.samples.constLast().timeMs)
                module.samples.append(sample);
        }
    }
    m_eventTimes.clear();
    if (m_history) {
        const bool ok = m_history->events(fromMs, toMs, [this](const MonitorEvent &event) {
            if (event.type == MonitorEvent::Type::Emergency)
                m_eventTimes.append(event.timeMs);
            return true;
        });
        if (!ok && m_historyError.isEmpty())
            m_historyError = m_history->error();
    }
    m_loadedFromMs = fromMs;
    m_loadedToMs = toMs;
    m_loadedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_message->setText(m_historyError.isEmpty() ? QString()
                                                : tr("History: %1").arg(m_historyError));
}

void TrendView::appendCycle(const CompletedCycle &cycle)
{
    if (m_history)
        m_history->takeLiveCycle(cycle);
    const bool following = m_live && m_toMs >= m_latestMs && cycle.timeMs > m_toMs;
    const qint64 previous = m_latestMs;
    m_latestMs = std::max(m_latestMs, cycle.timeMs);
    // The cycle joins the samples held only when they reach the cycle before it (for the
    // first: the span shown ends at the present, or the load reached past its wall clock);
    // otherwise a gap would hide. It stays out until the loaded span is left, and the load
    // then finds it in the history.
    const bool contiguous = following || m_loadedToMs >= cycle.timeMs
                            || m_loadedToMs >= (previous >= 0 ? previous : m_loadedAtMs);
    if (contiguous) {
        for (const ModuleReading &reading : cycle.modules) {
            for (Module &module : m_modules) {
                if (module.address != reading.address)
                    continue;
                if (!module.samples.isEmpty() && cycle.timeMs <= module.samples.constLast().timeMs)
                    continue;
                TrendSample sample;
                sample.timeMs = cycle.timeMs;
                sample.values = reading.values;
                module.samples.append(sample);
            }
        }
        m_loadedToMs = std::max(m_loadedToMs, cycle.timeMs);
    }
    if (following) {
        const qint64 span = m_toMs - m_fromMs;
        applyRange(cycle.timeMs - span, cycle.timeMs, 0);
        dropOldSamples();
    }
    if (following)
        scheduleLiveRedraw();
    else if (cycle.timeMs >= m_fromMs && cycle.timeMs <= m_toMs)
        scheduleRedraw();
}

void TrendView::appendEvent(const MonitorEvent &event)
{
    if (m_history)
        m_history->takeLiveEvent(event);
    if (event.type != MonitorEvent::Type::Emergency)
        return;
    if (m_eventTimes.isEmpty() || event.timeMs >= m_eventTimes.constLast())
        m_eventTimes.append(event.timeMs);
    if (event.timeMs >= m_fromMs && event.timeMs <= m_toMs)
        scheduleRedraw();
}

// While the view moves along, what fell out of it more than a span ago goes; the history
// has it should the user pan back.
void TrendView::dropOldSamples()
{
    const qint64 keepFrom = m_fromMs - (m_toMs - m_fromMs);
    if (m_loadedFromMs >= keepFrom)
        return;
    for (Module &module : m_modules) {
        const auto end = byTime(module.samples, m_fromMs);
        module.samples.erase(module.samples.cbegin(), end);
    }
    const auto events = std::lower_bound(m_eventTimes.cbegin(), m_eventTimes.cend(), m_fromMs);
    m_eventTimes.erase(m_eventTimes.cbegin(), events);
    m_loadedFromMs = m_fromMs;
}

void TrendView::scheduleRedraw()
{
    if (!m_redrawTimer->isActive() || m_redrawTimer->remainingTime() > 0)
        m_redrawTimer->start(0);
}

// Thinning again before the span has moved by a pixel column shows nothing new, and a week's
// span would thin all its samples on the GUI thread with every cycle, in the read-out's way.
// Meanwhile the axis moves along and the lines with it.
void TrendView::scheduleLiveRedraw()
{
    if (m_redrawTimer->isActive())
        return;
    const qint64 columnMs = (m_toMs - m_fromMs) / columns();
    const qint64 wait = m_sinceRedraw.isValid() ? columnMs - m_sinceRedraw.elapsed() : 0;
    m_redrawTimer->start(int(std::clamp<qint64>(wait, 0, MaxLiveRedrawDelayMs)));
}

int TrendView::columns() const
{
    return std::max(int(m_chart->plotArea().width()), MinimumColumns);
}

void TrendView::redraw()
{
    m_redrawTimer->stop();
    m_sinceRedraw.start();
    const double from = double(m_fromMs);
    const double to = double(m_toMs);
    const int columnCount = columns();
    double fieldLow = std::numeric_limits<double>::max();
    double fieldHigh = std::numeric_limits<double>::lowest();
    double temperatureLow = fieldLow;
    double temperatureHigh = fieldHigh;

    for (Module &module : m_modules) {
        std::vector<MinMaxDecimator> decimators(TrendConversion::QuantityCount,
                                                MinMaxDecimator(from, to, columnCount));
        // One sample on each side beyond the span lets the lines reach the edges.
        auto first = byTime(module.samples, m_fromMs);
        if (first != module.samples.cbegin())
            --first;
        auto last = std::upper_bound(first, module.samples.cend(), m_toMs,
                                     [](qint64 t, const TrendSample &s) { return t < s.timeMs; });
        if (last != module.samples.cend())
            ++last;
        for (auto it = first; it != last; ++it) {
            const double x = double(it->timeMs);
            for (std::size_t q = 0; q < decimators.size(); ++q)
                decimators[q].add(x, m_conversion.value(*it, TrendConversion::Quantities[q]));
        }
        for (std::size_t q = 0; q < decimators.size(); ++q) {
            const QList<QPointF> points = decimators[q].points();
            QLineSeries *series = module.series[q];
            series->replace(points);
            if (!series->isVisible())
                continue;
            const bool field = TrendConversion::isField(TrendConversion::Quantities[q]);
            double &low = field ? fieldLow : temperatureLow;
            double &high = field ? fieldHigh : temperatureHigh;
            for (const QPointF &point : points) {
                if (point.x() < from || point.x() > to)
                    continue;
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }
        }
    }
    fitAxis(m_fieldAxis, fieldLow, fieldHigh);
    fitAxis(m_temperatureAxis, temperatureLow, temperatureHigh);

    QList<QPointF> marks;
    for (qint64 time : std::as_const(m_eventTimes)) {
        if (time >= m_fromMs && time <= m_toMs)
            marks.append(QPointF(double(time), 0));
    }
    m_eventMarks->replace(marks);
}

void TrendView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleRedraw();
}

void TrendView::updateTitle()
{
    QStringList numbers;
    for (const Module &module : m_modules)
        numbers << QString::number(module.address);
    setWindowTitle(numbers.size() == 1 ? tr("Trend of module %1").arg(numbers.first())
                                       : tr("Trend of modules %1").arg(numbers.join(", ")));
}
