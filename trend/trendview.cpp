/*
 * A trend widget with a time axis, a field axis on the left, a temperature axis on the right and a
 * hidden axis for the event marks. Each module gets one line series per quantity, and emergencies
 * are drawn as a scatter series. Every range goes through applyRange: it reloads the modules'
 * samples from the TrendHistory only when the span leaves the loaded one, then sets the axis and
 * the preset box. redraw cuts the span's samples at gaps, thins each piece per quantity and fits
 * the value axes. appendCycle and appendEvent feed live data and move a span that follows the
 * present. A single-shot timer merges redraw requests.
 */
#include "trendview.h"

#include "minmaxdecimator.h"
#include "trendchartview.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

constexpr double EventMarkSize = 11.0;
// The share of the value range left free above and below the lines.
constexpr double ValueMargin = 0.05;
// A flat line still gets an axis this tall around it.
constexpr double FlatRange = 1.0;
// Spans up to this long show the time of day only, the date in the axis title.
constexpr qint64 TimeOnlySpanMs = TrendView::DayMs;
// Also used as minutes per hour in zoneText.
constexpr int SecondsPerMinute = 60;
// Each module's colour when several are drawn; its quantities are shades of it.
const QColor ModuleColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                QColor(0xff, 0x7f, 0x0e), QColor(0x8c, 0x56, 0x4b),
                                QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
struct QuantityStyle
{
    int shade; // QColor::lighter() factor; below 100 darkens
    Qt::PenStyle style;
    int width;
};
// X, Y, Z, |B|, temperature: a noisy line hides a dash, so shade and width tell them apart.
constexpr QuantityStyle QuantityStyles[TrendConversion::QuantityCount] = {{100, Qt::SolidLine, 1},
                                                                          {160, Qt::SolidLine, 1},
                                                                          {50, Qt::SolidLine, 1},
                                                                          {100, Qt::DashLine, 2},
                                                                          {100, Qt::DotLine, 2}};
// Decimals of the temperature in the cursor read-out; the field shows none.
constexpr int CursorDecimals = 3;

// "UTC", "UTC+09:00" or "CEST, UTC+02:00": the offset always, the zone's name when it has one.
QString zoneText(const QDateTime &time)
{
    // offsetFromUtc is in seconds: 19800 s is 330 minutes, written "+05:30".
    const int offsetMinutes = time.offsetFromUtc() / SecondsPerMinute;
    QString utc = QStringLiteral("UTC");
    if (offsetMinutes != 0)
        utc += QStringLiteral("%1%2:%3")
                   .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(offsetMinutes) / SecondsPerMinute, 2, 10, QLatin1Char('0'))
                   .arg(std::abs(offsetMinutes) % SecondsPerMinute, 2, 10, QLatin1Char('0'));
    const QString name = time.timeZoneAbbreviation();
    // The abbreviation is left out when it is empty, starts with no letter (an offset such as
    // "+09"), or is itself UTC or GMT, so the offset is not said twice.
    if (name.isEmpty() || !name.front().isLetter() || name.startsWith(QLatin1String("UTC"))
        || name.startsWith(QLatin1String("GMT")))
        return utc;
    return name + QStringLiteral(", ") + utc;
}

// The first sample at or after timeMs; the samples must ascend.
auto byTime(const QVector<TrendSample> &samples, qint64 timeMs)
{
    return std::lower_bound(samples.cbegin(), samples.cend(), timeMs,
                            [](const TrendSample &s, qint64 t) { return s.timeMs < t; });
}

// Low above high means there was nothing to fit: 0 up to FlatRange, or minimumSpan if that is
// larger. A span below minimumSpan is centred on its middle. A flat line, such as 7 to 7, becomes
// 6.5 to 7.5. Otherwise 5% is added on each side: 100 to 200 becomes 95 to 205.
void fitAxis(QValueAxis *axis, double low, double high, double minimumSpan = 0)
{
    if (low > high) {
        low = 0;
        high = std::max(FlatRange, minimumSpan);
    } else if (high - low < minimumSpan) {
        const double middle = (low + high) / 2;
        low = middle - minimumSpan / 2;
        high = middle + minimumSpan / 2;
    } else if (high - low < std::numeric_limits<double>::epsilon()) {
        low -= FlatRange / 2;
        high += FlatRange / 2;
    } else {
        const double margin = (high - low) * ValueMargin;
        low -= margin;
        high += margin;
    }
    axis->setRange(low, high);
    // Nice numbers may widen the range further to round tick values.
    axis->applyNiceNumbers();
}

} // namespace

TrendView::TrendView(std::unique_ptr<TrendHistory> history, const QList<int> &addresses,
                     QWidget *parent)
    : QWidget(parent), m_history(std::move(history))
{
    // The order matters. Series need the chart and its axes. connectLegend needs every series,
    // event marks included, so that each marker gets a handler. setFullScaleGauss schedules a
    // redraw on the timer that buildControls creates.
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
    // The marks sit at y 0 on this fixed 0..1 axis, which puts them at the bottom of the plot.
    m_markAxis->setRange(0, 1);
    m_markAxis->setVisible(false);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_fieldAxis, Qt::AlignLeft);
    m_chart->addAxis(m_temperatureAxis, Qt::AlignRight);
    m_chart->addAxis(m_markAxis, Qt::AlignLeft);
}

void TrendView::addModuleSeries(const QList<int> &addresses)
{
    // A single module keeps Qt's default pens and the bare quantity names; colours and address
    // prefixes come only with several modules.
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
            // Indexed by the quantity's enum value, the same order as Quantities and
            // QuantityStyles.
            module.series[static_cast<std::size_t>(quantity)] = series;
        }
        // The index is the module's position, taken before it is pushed: the third module gets 2.
        if (several)
            styleModuleSeries(module, int(m_modules.size()));
        m_modules.push_back(std::move(module));
    }
}

void TrendView::styleModuleSeries(const Module &module, int index)
{
    // The colours repeat after the eighth module; index 8 gets the first again.
    const QColor colour = ModuleColours[std::size_t(index) % std::size(ModuleColours)];
    for (std::size_t q = 0; q < module.series.size(); ++q) {
        QPen pen = module.series[q]->pen();
        // lighter() with a factor below 100 darkens, so 160 is paler and 50 darker than the
        // module's colour.
        pen.setColor(colour.lighter(QuantityStyles[q].shade));
        pen.setStyle(QuantityStyles[q].style);
        pen.setWidth(QuantityStyles[q].width);
        module.series[q]->setPen(pen);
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
            // Hiding a series also hides its legend marker in Qt Charts; the marker is shown again
            // so it can be clicked to bring the line back.
            marker->setVisible(true);
            QFont font = marker->font();
            font.setStrikeOut(!series->isVisible());
            marker->setFont(font);
            // drawModule leaves hidden series out of the extents, so the redraw fits the axes to
            // what stays visible.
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
    // activated fires only on the user's choice, not on the setCurrentIndex in applyRange, so
    // choosing a span does not loop back here.
    connect(m_presets, &QComboBox::activated, this,
            [this](int index) { showSpan(Presets[static_cast<std::size_t>(index)].spanMs); });
    // A span of the user's own leaves the box without a preset: it says so.
    m_presets->setPlaceholderText(tr("custom"));
    m_message = new QLabel;
    m_readout = new QLabel;
    m_readout->setObjectName(QStringLiteral("cursorReadout"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Many modules make a long line: it is cut at the window's edge rather than widen it.
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_chartView = new TrendChartView(m_chart);
    connect(m_chartView, &TrendChartView::rangeRequested, this, &TrendView::requestRange);
    connect(m_chartView, &TrendChartView::hovered, this, &TrendView::showCursor);
    connect(m_chartView, &TrendChartView::hoverLeft, this, &TrendView::hideCursor);
    // A child item of the chart, so its coordinates are the chart's, the same as plotArea().
    m_cursorLine = new QGraphicsLineItem(m_chart);
    // Pen width 0 draws a one-pixel line at any scale.
    m_cursorLine->setPen(QPen(Qt::darkGray, 0, Qt::DashLine));
    m_cursorLine->hide();

    m_controls = new QWidget;
    auto *bar = new QHBoxLayout(m_controls);
    bar->setContentsMargins(QMargins());
    bar->addWidget(new QLabel(tr("Last")));
    bar->addWidget(m_presets);
    bar->addWidget(m_message);
    bar->addWidget(m_readout, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_controls);
    layout->addWidget(m_chartView, 1);

    m_redrawTimer = new QTimer(this);
    // Single-shot, so many requests before it fires give one redraw.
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
    // Only a flag; nowMs, load and appendCycle read it.
    m_live = live;
}

void TrendView::setFullScaleGauss(int fullScaleGauss)
{
    // The conversion is replaced whole, and the redraw recomputes every line from the raw samples.
    m_conversion = TrendConversion(fullScaleGauss);
    m_fieldAxis->setTitleText(fullScaleGauss == 0 ? tr("Field (raw)") : tr("Field (G)"));
    m_fieldAxis->setLabelFormat(QStringLiteral("%.0f"));
    scheduleRedraw();
}

// nullptr for an address with no module.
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
    // Live, the span ends at the wall clock. Otherwise it ends at the history's newest cycle, or
    // at the wall clock when there is no history or it holds nothing.
    if (m_live)
        return QDateTime::currentMSecsSinceEpoch();
    const qint64 last = m_history ? m_history->lastTimeMs() : -1;
    return last >= 0 ? last : QDateTime::currentMSecsSinceEpoch();
}

void TrendView::showSpan(qint64 spanMs)
{
    const qint64 end = nowMs();
    // Without a load margin: a preset loads exactly its span, then draws at once rather than
    // through the timer.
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
    // A span shorter than MinimumSpanMs is widened to MinimumSpanMs around its middle.
    if (toMs - fromMs < MinimumSpanMs) {
        const qint64 middle = fromMs + (toMs - fromMs) / 2;
        fromMs = middle - MinimumSpanMs / 2;
        toMs = fromMs + MinimumSpanMs;
    }
    // The margin is half the span on each side: a 10-minute span loads 20 minutes.
    applyRange(fromMs, toMs, (toMs - fromMs) / 2);
    scheduleRedraw();
}

void TrendView::applyRange(qint64 fromMs, qint64 toMs, qint64 loadMarginMs)
{
    // An empty or reversed span becomes MinimumSpanMs long from fromMs.
    if (toMs <= fromMs)
        toMs = fromMs + MinimumSpanMs;
    m_fromMs = fromMs;
    m_toMs = toMs;
    // A reload replaces every held sample, so it happens only when the span leaves the loaded one.
    if (fromMs < m_loadedFromMs || toMs > m_loadedToMs)
        load(fromMs - loadMarginMs, toMs + loadMarginMs);
    // Keeps the axis from signalling this change of range.
    const QSignalBlocker blocker(m_timeAxis);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs),
                         QDateTime::fromMSecsSinceEpoch(toMs));
    updateTimeAxis();
    // The box names the span only when it is one of its own.
    int preset = -1;
    for (std::size_t i = 0; i < Presets.size(); ++i) {
        // Only an exact length matches; otherwise -1 leaves the box at its "custom" placeholder.
        if (Presets[i].spanMs == toMs - fromMs)
            preset = int(i);
    }
    m_presets->setCurrentIndex(preset);
}

// Local time, as the operator's clock reads it, with the date and the zone: the labels of a
// short span hold the time of day, the title its date; a long span's labels hold both. The
// zone is the one at the span's end.
void TrendView::updateTimeAxis()
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(m_fromMs);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(m_toMs);
    const QString dateFormat = QStringLiteral("yyyy-MM-dd");
    // Up to a day the labels show the time of day and the title the date, or both dates when the
    // span crosses midnight; longer spans put date and time into each label.
    if (m_toMs - m_fromMs <= TimeOnlySpanMs) {
        m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
        const QString dates =
            from.date() == to.date()
                ? to.toString(dateFormat)
                : tr("%1 to %2").arg(from.toString(dateFormat), to.toString(dateFormat));
        m_timeAxis->setTitleText(tr("Time (%1, %2)").arg(dates, zoneText(to)));
    } else {
        m_timeAxis->setFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        m_timeAxis->setTitleText(tr("Time (%1)").arg(zoneText(to)));
    }
}

void TrendView::load(qint64 fromMs, qint64 toMs)
{
    // A failing module overwrites the error of an earlier one; an events failure is kept only when
    // no module failed.
    m_historyError.clear();
    // Live cycles newer than the loaded span stay: the history may not hold them yet.
    for (Module &module : m_modules) {
        QVector<TrendSample> newer;
        if (m_live) {
            // Samples held past toMs are live cycles kept from before the reload.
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
                    // Only a strictly newer sample is kept. Duplicates and older times are
                    // dropped, so the binary searches on module.samples stay valid.
                    if (samples.isEmpty() || sample.timeMs > samples.constLast().timeMs)
                        samples.append(sample);
                    return true;
                });
            if (!ok)
                m_historyError = m_history->error();
        }
        // Merged after the loaded ones under the same rule, so a cycle the history already
        // returned is not added twice.
        for (const TrendSample &sample : std::as_const(newer)) {
            if (module.samples.isEmpty() || sample.timeMs > module.samples.constLast().timeMs)
                module.samples.append(sample);
        }
    }
    m_eventTimes.clear();
    if (m_history) {
        const bool ok = m_history->events(fromMs, toMs, [this](const MonitorEvent &event) {
            // Only emergencies are drawn; other event types are skipped.
            if (event.type == MonitorEvent::Type::Emergency)
                m_eventTimes.append(event.timeMs);
            return true;
        });
        if (!ok && m_historyError.isEmpty())
            m_historyError = m_history->error();
    }
    m_loadedFromMs = fromMs;
    m_loadedToMs = toMs;
    // The wall clock of this load; appendCycle compares against it for the first live cycle.
    m_loadedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_message->setText(m_historyError.isEmpty() ? QString()
                                                : tr("History: %1").arg(m_historyError));
}

void TrendView::appendCycle(const CompletedCycle &cycle)
{
    // Every cycle goes to the history, whether or not the view keeps it.
    if (m_history)
        m_history->takeLiveCycle(cycle);
    // Following means live, the span reaching the newest cycle seen, and this cycle past its end.
    // With a span of 10:00 to 11:00 and a cycle at 11:00:05, the span moves to 10:00:05 to
    // 11:00:05.
    const bool following = m_live && m_toMs >= m_latestMs && cycle.timeMs > m_toMs;
    const qint64 previous = m_latestMs;
    m_latestMs = std::max(m_latestMs, cycle.timeMs);
    // The cycle joins the samples held only when they reach the cycle before it (for the
    // first: the span shown ends at the present, or the load reached past its wall clock);
    // otherwise a gap would hide. It stays out until the loaded span is left, and the load
    // then finds it in the history.
    const bool contiguous = following || m_loadedToMs >= cycle.timeMs
                            || m_loadedToMs >= (previous >= 0 ? previous : m_loadedAtMs);
    // A previous of -1 means no cycle has come yet, so the wall clock of the last load stands in
    // for it.
    if (contiguous) {
        for (const ModuleReading &reading : cycle.modules) {
            for (Module &module : m_modules) {
                if (module.address != reading.address)
                    continue;
                // A cycle not newer than the module's last sample is skipped, which keeps the
                // samples ascending.
                if (!module.samples.isEmpty() && cycle.timeMs <= module.samples.constLast().timeMs)
                    continue;
                TrendSample sample;
                sample.timeMs = cycle.timeMs;
                sample.values = reading.values;
                sample.intervalMs = qint64(cycle.intervalSeconds) * TrendSample::MsPerSecond;
                module.samples.append(sample);
            }
        }
        // Widening the loaded span keeps the next applyRange from reloading and makes the next
        // cycle contiguous.
        m_loadedToMs = std::max(m_loadedToMs, cycle.timeMs);
    }
    if (following) {
        const qint64 span = m_toMs - m_fromMs;
        // The same span length, ending at the cycle; no load margin is needed while following.
        applyRange(cycle.timeMs - span, cycle.timeMs, 0);
        dropOldSamples();
    }
    // Following redraws are spaced by scheduleLiveRedraw; other cycles inside the span redraw
    // through the timer at once.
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
    // An event older than the last one held is not added, which keeps m_eventTimes ascending for
    // the lower_bound in dropOldSamples.
    if (m_eventTimes.isEmpty() || event.timeMs >= m_eventTimes.constLast())
        m_eventTimes.append(event.timeMs);
    if (event.timeMs >= m_fromMs && event.timeMs <= m_toMs)
        scheduleRedraw();
}

// While the view moves along, what fell out of it more than a span ago goes; the history
// has it should the user pan back.
void TrendView::dropOldSamples()
{
    // For a span of 10:00 to 11:00, keepFrom is 9:00. Nothing goes until the held data starts
    // before 9:00; then everything before 10:00 is cut.
    const qint64 keepFrom = m_fromMs - (m_toMs - m_fromMs);
    if (m_loadedFromMs >= keepFrom)
        return;
    for (Module &module : m_modules) {
        const auto end = byTime(module.samples, m_fromMs);
        module.samples.erase(module.samples.cbegin(), end);
    }
    const auto events = std::lower_bound(m_eventTimes.cbegin(), m_eventTimes.cend(), m_fromMs);
    m_eventTimes.erase(m_eventTimes.cbegin(), events);
    // Marks the cut, so a pan back before m_fromMs reloads from the history.
    m_loadedFromMs = m_fromMs;
}

void TrendView::scheduleRedraw()
{
    // Starts when idle, and also when a delayed live redraw waits, so an ordinary request is not
    // held back. A timer already due is left as it is.
    if (!m_redrawTimer->isActive() || m_redrawTimer->remainingTime() > 0)
        m_redrawTimer->start(0);
}

// Thinning again before the span has moved by a pixel column shows nothing new, and a week's
// span would thin all its samples on the GUI thread with every cycle, in the read-out's way.
// Meanwhile the axis moves along and the lines with it.
void TrendView::scheduleLiveRedraw()
{
    // Any pending redraw already covers this cycle.
    if (m_redrawTimer->isActive())
        return;
    // The time one pixel column stands for: 1 hour over 1200 columns is 3000 ms. With 1000 ms
    // since the last redraw the wait is 2000 ms, clamped to 0 to MaxLiveRedrawDelayMs; before any
    // redraw it is 0.
    const qint64 columnMs = (m_toMs - m_fromMs) / columns();
    const qint64 wait = m_sinceRedraw.isValid() ? columnMs - m_sinceRedraw.elapsed() : 0;
    m_redrawTimer->start(int(std::clamp<qint64>(wait, 0, MaxLiveRedrawDelayMs)));
}

int TrendView::columns() const
{
    // Before layout the plot area can have no width, so MinimumColumns keeps the count positive
    // for the decimators and for scheduleLiveRedraw's division.
    return std::max(int(m_chart->plotArea().width()), MinimumColumns);
}

void TrendView::redraw()
{
    // A direct call also cancels a pending one and restarts the clock that scheduleLiveRedraw
    // measures.
    m_redrawTimer->stop();
    m_sinceRedraw.start();
    const int columnCount = columns();
    Extent field;
    Extent temperature;
    for (Module &module : m_modules)
        drawModule(module, columnCount, &field, &temperature);
    // The field axis has no minimum span; the temperature axis is kept at least
    // MinimumTemperatureSpan tall.
    fitAxis(m_fieldAxis, field.low, field.high);
    fitAxis(m_temperatureAxis, temperature.low, temperature.high, MinimumTemperatureSpan);

    QList<QPointF> marks;
    for (qint64 time : std::as_const(m_eventTimes)) {
        if (time >= m_fromMs && time <= m_toMs)
            marks.append(QPointF(double(time), 0));
    }
    m_eventMarks->replace(marks);
}

// The samples cut where one follows the one before by more than GapIntervals of its
// read-out interval (unknown intervals join).
QList<std::pair<TrendView::Samples, TrendView::Samples>> TrendView::pieces(Samples first,
                                                                           Samples last)
{
    QList<std::pair<Samples, Samples>> result;
    Samples start = first;
    for (Samples it = first; it != last; ++it) {
        // The first sample has no previous one. Once MaxPieces - 1 pieces are closed, every later
        // sample joins the last piece, so there are at most MaxPieces.
        if (it == first || result.size() == MaxPieces - 1)
            continue;
        const Samples previous = it - 1;
        // With an interval of 5000 ms, a sample more than GapIntervals × 5000 ms after the one
        // before starts a new piece; an interval of 0 never cuts.
        if (it->intervalMs > 0
            && double(it->timeMs - previous->timeMs) > GapIntervals * double(it->intervalMs)) {
            result.append(std::make_pair(start, it));
            start = it;
        }
    }
    if (start != last)
        result.append(std::make_pair(start, last));
    return result;
}

void TrendView::drawModule(Module &module, int columnCount, Extent *field, Extent *temperature)
{
    const double from = double(m_fromMs);
    const double to = double(m_toMs);
    // One sample on each side beyond the span lets the lines reach the edges.
    auto first = byTime(module.samples, m_fromMs);
    // Steps back to the last sample before the span, if there is one.
    if (first != module.samples.cbegin())
        --first;
    // The first sample past toMs, then one more so that it is included.
    auto last = std::upper_bound(first, module.samples.cend(), m_toMs,
                                 [](qint64 t, const TrendSample &s) { return t < s.timeMs; });
    if (last != module.samples.cend())
        ++last;
    std::array<QList<QList<QPointF>>, TrendConversion::QuantityCount> lines;
    for (const auto &[begin, end] : pieces(first, last)) {
        // Fresh decimators for each piece, so a column's min and max never join the two sides of a
        // gap.
        std::vector<MinMaxDecimator> decimators(TrendConversion::QuantityCount,
                                                MinMaxDecimator(from, to, columnCount));
        for (auto it = begin; it != end; ++it) {
            const double x = double(it->timeMs);
            for (std::size_t q = 0; q < decimators.size(); ++q)
                decimators[q].add(x, m_conversion.value(*it, TrendConversion::Quantities[q]));
        }
        for (std::size_t q = 0; q < decimators.size(); ++q)
            lines[q].append(decimators[q].points());
    }
    for (std::size_t q = 0; q < lines.size(); ++q) {
        // Placed even when hidden, so the line is up to date when the legend shows it again.
        placeLines(module, q, lines[q]);
        if (!module.series[q]->isVisible())
            continue;
        Extent *extent = TrendConversion::isField(TrendConversion::Quantities[q]) ? field
                                                                                  : temperature;
        for (const QList<QPointF> &line : std::as_const(lines[q])) {
            for (const QPointF &point : line) {
                // The edge samples outside the span draw but do not stretch the value axes.
                if (point.x() < from || point.x() > to)
                    continue;
                extent->low = std::min(extent->low, point.y());
                extent->high = std::max(extent->high, point.y());
            }
        }
    }
}

// The first piece goes to the line the legend names, the others to lines of the same pen
// that the legend leaves out.
void TrendView::placeLines(Module &module, std::size_t quantity, const QList<QList<QPointF>> &lines)
{
    QLineSeries *main = module.series[quantity];
    // value(0) is an empty list when there are no pieces, which clears the line.
    main->replace(lines.value(0));
    QList<QLineSeries *> &more = module.pieces[quantity];
    // Extra series are only ever added; those not needed this time get an empty list below.
    while (more.size() < lines.size() - 1) {
        auto *piece = new QLineSeries;
        piece->setName(main->name());
        m_chart->addSeries(piece);
        piece->attachAxis(m_timeAxis);
        // Attaches the same value axis as the main line.
        for (QAbstractAxis *axis : main->attachedAxes()) {
            if (axis != m_timeAxis)
                piece->attachAxis(axis);
        }
        // Hidden markers leave one legend entry per quantity, the main line's.
        for (QLegendMarker *marker : m_chart->legend()->markers(piece))
            marker->setVisible(false);
        more.append(piece);
    }
    for (qsizetype n = 0; n < more.size(); ++n) {
        // Pen and visibility are copied on every draw, so a legend toggle or a module's style
        // reaches the pieces.
        more[n]->setPen(main->pen());
        more[n]->setVisible(main->isVisible());
        more[n]->replace(n + 1 < lines.size() ? lines[n + 1] : QList<QPointF>());
    }
}

void TrendView::setControlsVisible(bool visible)
{
    m_controls->setVisible(visible);
}

QString TrendView::readingsAt(qint64 timeMs) const
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeMs);
    QStringList parts{time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ')
                      + zoneText(time)};
    const bool several = m_modules.size() > 1;
    for (const Module &module : m_modules) {
        // The nearest sample, unless the time falls into a gap.
        auto it = byTime(module.samples, timeMs);
        if (it == module.samples.cend()
            || (it != module.samples.cbegin() && timeMs - (it - 1)->timeMs < it->timeMs - timeMs))
            it = it == module.samples.cbegin() ? it : it - 1;
        // Near means within GapIntervals intervals of the sample; an unknown interval always
        // counts as near.
        const bool near = it != module.samples.cend()
                          && (it->intervalMs <= 0
                              || double(std::abs(it->timeMs - timeMs))
                                     <= GapIntervals * double(it->intervalMs));
        QStringList values;
        for (std::size_t q = 0; near && q < module.series.size(); ++q) {
            const TrendConversion::Quantity quantity = TrendConversion::Quantities[q];
            const bool field = TrendConversion::isField(quantity);
            // The field is shown without decimals; the temperature with CursorDecimals and a °C
            // unit.
            values << QStringLiteral("%1 %2%3")
                          .arg(TrendConversion::name(quantity))
                          .arg(m_conversion.value(*it, quantity), 0, 'f',
                               field ? 0 : CursorDecimals)
                          .arg(field ? QString() : tr(" °C"));
        }
        const QString text = near ? values.join(QLatin1Char(' ')) : tr("no reading");
        parts << (several ? tr("%1: %2").arg(module.address).arg(text) : text);
    }
    return parts.join(QStringLiteral("   "));
}

void TrendView::showCursor(qint64 timeMs)
{
    m_readout->setText(readingsAt(timeMs));
    const QRectF area = m_chart->plotArea();
    // Linear in time: m_fromMs is at the plot's left edge, m_toMs at its right.
    const double x = area.left()
                     + double(timeMs - m_fromMs) / double(m_toMs - m_fromMs) * area.width();
    m_cursorLine->setLine(x, area.top(), x, area.bottom());
    m_cursorLine->show();
}

void TrendView::hideCursor()
{
    m_readout->clear();
    m_cursorLine->hide();
}

void TrendView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size changes the plot width and with it the number of columns the lines are thinned
    // to.
    scheduleRedraw();
}

void TrendView::updateTitle()
{
    QStringList numbers;
    for (const Module &module : m_modules)
        numbers << QString::number(module.address);
    // "module" for one address, "modules" and a comma list for several.
    setWindowTitle(numbers.size() == 1 ? tr("Trend of module %1").arg(numbers.first())
                                       : tr("Trend of modules %1").arg(numbers.join(", ")));
}
