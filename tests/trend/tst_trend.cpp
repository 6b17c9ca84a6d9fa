/*
 * Exercises the trend feature from the decimator up to the dialog and the separate trend tool. A
 * min/max decimator is checked against each column's extremes. TrendView is then built over a
 * MemoryTrendHistory, or over an ArchiveTrendHistory reading files written by ArchiveWriter, and
 * its series, event marks, axes, colours, cursor readout and live following are compared with
 * values traced from the ramp data. The helpers in the anonymous namespace build the cycles and
 * events every case shares, so the expected numbers below follow from rampCycles' formulas. main
 * fixes the time zone before the application starts, and the date, axis and tool cases depend on
 * it.
 */
#include "archivetrendhistory.h"
#include "archivewriter.h"
#include "cyclepipeline.h"
#include "memorytrendhistory.h"
#include "minmaxdecimator.h"
#include "trendview.h"
#include "vorezuvederare.h"

#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSet>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <map>

using Quantity = TrendConversion::Quantity;

namespace {

// Start of every synthetic series, in milliseconds since the epoch. The axis and cursor cases
// expect its date and time in the zone main() sets, so changing it changes their expected strings.
constexpr qint64 StartMs = 1'800'000'000'000;
// One cycle a second, so expected x values are StartMs + i * StepMs.
constexpr qint64 StepMs = 1000;
// Longer than a pixel column of the spans the live cases show (some seconds), with room for a
// loaded machine.
constexpr int LiveDrawWaitMs = 30000;

// Only timeMs and the single module reading are set; every other CompletedCycle field keeps its
// default.
CompletedCycle cycleAt(qint64 timeMs, int address, const std::array<qint32, 4> &values)
{
    CompletedCycle cycle;
    cycle.timeMs = timeMs;
    ModuleReading reading;
    reading.address = address;
    reading.values = values;
    cycle.modules.append(reading);
    return cycle;
}

// Module 5 rises by one count per second, module 7 stays at a level of its own.
QList<CompletedCycle> rampCycles(qint64 startMs, int seconds)
{
    QList<CompletedCycle> cycles;
    for (int i = 0; i < seconds; ++i) {
        // Module 5 reads X=i, Y=-i, Z=2i and temperature 21000+i. At i=10 that gives X 10, Y -10,
        // magnitude sqrt(100+100+400)=sqrt(600), and 21.010 degrees once the view shows the counts
        // in degrees.
        CompletedCycle cycle = cycleAt(startMs + i * StepMs, 5, {i, -i, 2 * i, 21000 + i});
        // Sequence numbers run from 1 to seconds, one per cycle.
        cycle.sequence = quint64(i + 1);
        ModuleReading other;
        other.address = 7;
        other.slot = 1;
        // Module 7's constant 1000000 keeps its X, Y and Z far from module 5's ramp, so any mix-up
        // between the modules shows in a comparison.
        other.values = {1000000, 1000000, 1000000, 0};
        cycle.modules.append(other);
        cycles.append(cycle);
    }
    return cycles;
}

// The caller owns the result, and most cases hand it straight to a TrendView.
std::unique_ptr<MemoryTrendHistory> rampHistory(int seconds)
{
    auto history = std::make_unique<MemoryTrendHistory>();
    for (const CompletedCycle &cycle : rampCycles(StartMs, seconds))
        history->addCycle(cycle);
    return history;
}

MonitorEvent eventAt(qint64 timeMs, MonitorEvent::Type type)
{
    MonitorEvent event;
    event.type = type;
    event.timeMs = timeMs;
    return event;
}

// An archive file as the running program writes it.
bool writeArchive(const QString &fileName, const QList<CompletedCycle> &cycles,
                  const QList<MonitorEvent> &events)
{
    ArchiveSettings settings;
    settings.fileName = fileName;
    ArchiveWriter writer(settings);
    writer.start();
    for (const MonitorEvent &event : events)
        writer.takeEvent(event);
    for (const CompletedCycle &cycle : cycles)
        writer.takeCycle(cycle);
    writer.finish();
    // The file is reopened and counted, so a case fails here when writing went wrong rather than
    // later on an empty chart.
    ArchiveReader reader;
    ArchiveReader::Info info;
    return reader.open(fileName) && reader.info(&info) && info.cycles == cycles.size();
}

QList<QPointF> pointsOf(const TrendView &view, int address, Quantity quantity)
{
    // Dereferences the series unchecked, so call it only for a module and quantity the view was
    // built with. seriesFollowHistory relies on series returning nullptr for a module not asked
    // for.
    return view.series(address, quantity)->points();
}

// Every line drawn under a legend name, whatever it was cut into.
QList<QLineSeries *> linesNamed(const TrendView &view, const QString &name)
{
    QList<QLineSeries *> lines;
    for (QAbstractSeries *series : view.chart()->series()) {
        auto *line = qobject_cast<QLineSeries *>(series);
        // Empty series are skipped so that only drawn pieces count; gapsBreakLines expects exactly
        // two per name when a gap splits a line.
        if (line && line->name() == name && !line->points().isEmpty())
            lines << line;
    }
    return lines;
}

QValueAxis *axisTitled(const TrendView &view, const QString &title)
{
    // Looks among vertical axes only and needs an exact title match; it returns nullptr if nothing
    // matches or the axis is not a QValueAxis.
    for (QAbstractAxis *axis : view.chart()->axes(Qt::Vertical)) {
        if (axis->titleText() == title)
            return qobject_cast<QValueAxis *>(axis);
    }
    return nullptr;
}

} // namespace

class TestTrend : public QObject
{
    Q_OBJECT

private slots:
    void decimationKeepsColumnExtremes_data();
    void decimationKeepsColumnExtremes();
    void seriesFollowHistory();
    void gaussSwitchConvertsField();
    void liveCyclesAppendAndFollow();
    void eventMarksShowEmergencies();
    void archiveFeedsView();
    void dialogOpensTrendOfRow();
    void gapsBreakLines();
    void temperatureAxisSpansADegree();
    void modulesHaveColoursOfTheirOwn();
    void timeAxisShowsDateAndZone();
    void cursorReadsValues();
    void toolRendersPicture();
    void toolExitCodes_data();
    void toolExitCodes();

private:
    // One directory serves the whole test object, so an archive one case writes (tool.sqlite) can
    // be reused by a later one.
    QTemporaryDir dir;
};

void TestTrend::decimationKeepsColumnExtremes_data()
{
    QTest::addColumn<QList<QPointF>>("input");
    QTest::addColumn<int>("columns");

    QList<QPointF> spike;
    for (int i = 0; i < 10000; ++i)
        spike.append(QPointF(i, i == 6789 ? 500.0 : (i == 1234 ? -300.0 : 1.0)));
    QTest::newRow("spike") << spike << 100;

    QList<QPointF> step;
    for (int i = 0; i < 10000; ++i)
        step.append(QPointF(i, i < 4321 ? 0.0 : 10.0));
    QTest::newRow("step") << step << 100;

    QList<QPointF> flat;
    for (int i = 0; i < 10000; ++i)
        flat.append(QPointF(i, 7.0));
    QTest::newRow("flat") << flat << 100;

    QList<QPointF> sine;
    for (int i = 0; i < 5000; ++i)
        sine.append(QPointF(i, std::sin(i / 37.0) * 100));
    // 77 columns don't divide 5000 samples evenly, so column edges fall between points.
    QTest::newRow("wave, uneven columns") << sine << 77;

    QList<QPointF> sparse;
    for (int i = 0; i < 50; ++i)
        sparse.append(QPointF(i * 200, (i * 37) % 11));
    // 50 points against 100 columns takes the early-return path, where the output must equal the
    // input exactly.
    QTest::newRow("fewer points than columns") << sparse << 100;
}

void TestTrend::decimationKeepsColumnExtremes()
{
    QFETCH(QList<QPointF>, input);
    QFETCH(int, columns);
    // The rows are built in ascending x, so the first and last points bound the span.
    const double from = input.first().x();
    const double to = input.last().x();

    MinMaxDecimator decimator(from, to, columns);
    for (const QPointF &point : std::as_const(input))
        decimator.add(point.x(), point.y());
    const QList<QPointF> output = decimator.points();

    if (input.size() <= columns) {
        QCOMPARE(output, input);
        return;
    }
    // At most two points per column (its low and its high), strictly rising in x, and each copied
    // from the input, never interpolated.
    QVERIFY(output.size() <= 2 * columns);
    for (qsizetype i = 1; i < output.size(); ++i)
        QVERIFY(output[i - 1].x() < output[i].x());
    for (const QPointF &point : output)
        QVERIFY(input.contains(point));

    // Each column's lowest and highest value must survive.
    std::map<int, std::pair<double, double>> extremes;
    const auto column = [&](double x) {
        // Divides [from, to] linearly; the min puts x == to into the last column rather than a
        // nonexistent one. Spike row: from 0, to 9999, 100 columns, x 6789 gives int(67.89...) =
        // 67.
        return std::min(int((x - from) / (to - from) * columns), columns - 1);
    };
    for (const QPointF &point : std::as_const(input)) {
        // try_emplace seeds a new column with the point as both low and high; otherwise the
        // existing pair is widened.
        auto [it, fresh] = extremes.try_emplace(column(point.x()), point.y(), point.y());
        if (!fresh) {
            it->second.first = std::min(it->second.first, point.y());
            it->second.second = std::max(it->second.second, point.y());
        }
    }
    for (const auto &[index, range] : extremes) {
        bool low = false;
        bool high = false;
        for (const QPointF &point : output) {
            if (column(point.x()) != index)
                continue;
            low = low || point.y() == range.first;
            high = high || point.y() == range.second;
        }
        QVERIFY2(low && high, qPrintable(QStringLiteral("column %1").arg(index)));
    }
}

void TestTrend::seriesFollowHistory()
{
    // Built for module 5 only, although the history also holds module 7.
    TrendView view(rampHistory(100), {5});
    QCOMPARE(view.windowTitle(), QStringLiteral("Trend of module 5"));
    // Both ends are inclusive, giving seconds 10 to 30, which is 21 points.
    view.setRange(StartMs + 10 * StepMs, StartMs + 30 * StepMs);

    const QList<QPointF> x = pointsOf(view, 5, Quantity::X);
    QCOMPARE(x.size(), 21);
    for (int i = 0; i < x.size(); ++i)
        QCOMPARE(x[i], QPointF(double(StartMs + (10 + i) * StepMs), 10 + i));
    QCOMPARE(pointsOf(view, 5, Quantity::Y).at(0).y(), -10.0);
    QCOMPARE(pointsOf(view, 5, Quantity::Magnitude).at(0).y(), std::sqrt(600.0));
    QCOMPARE(pointsOf(view, 5, Quantity::Temperature).at(0).y(), 21.010);
    // Module 7 was not asked for, so it has no series at all.
    QVERIFY(view.series(7, Quantity::X) == nullptr);

    TrendView both(rampHistory(100), {5, 7});
    QCOMPARE(both.windowTitle(), QStringLiteral("Trend of modules 5, 7"));
    both.setRange(StartMs, StartMs + 99 * StepMs);
    // 100 seconds inclusive give 100 samples. At index 50 module 7 stays at its level and module
    // 5's Z is 2 * 50.
    QCOMPARE(pointsOf(both, 7, Quantity::Z).size(), 100);
    QCOMPARE(pointsOf(both, 7, Quantity::Z).at(50).y(), 1000000.0);
    QCOMPARE(pointsOf(both, 5, Quantity::Z).at(50).y(), 100.0);

    // A span outside what was loaded comes from the history again.
    both.setRange(StartMs + 200 * StepMs, StartMs + 300 * StepMs);
    // The history holds nothing after second 99, so none of the 100 points loaded before may
    // remain.
    QVERIFY(pointsOf(both, 5, Quantity::X).size() <= 1);
}

void TestTrend::gaussSwitchConvertsField()
{
    auto history = std::make_unique<MemoryTrendHistory>();
    // With a 45000 gauss full scale, X at 0x7FFFFF maps to 45000 and Y at -0x400000 to -22500. Z
    // gives 1000 * 45000 / 0x7FFFFF, about 5.36, truncated to 5.
    history->addCycle(cycleAt(StartMs, 5, {0x7FFFFF, -0x400000, 1000, 23456}));
    TrendView view(std::move(history), {5});
    // One step either side of the single cycle holds just that cycle.
    view.setRange(StartMs - StepMs, StartMs + StepMs);
    // With no full scale set, the raw count comes through unchanged.
    QCOMPARE(pointsOf(view, 5, Quantity::X).at(0).y(), double(0x7FFFFF));

    view.setFullScaleGauss(45000);
    // Points are read only after an explicit redraw, so the case does not depend on whether
    // setFullScaleGauss redraws by itself.
    view.redraw();
    QCOMPARE(pointsOf(view, 5, Quantity::X).at(0).y(), 45000.0);
    // Truncated toward zero, as the grid shows it.
    QCOMPARE(pointsOf(view, 5, Quantity::Y).at(0).y(), -22500.0);
    QCOMPARE(pointsOf(view, 5, Quantity::Z).at(0).y(), 5.0);
    QCOMPARE(pointsOf(view, 5, Quantity::Magnitude).at(0).y(),
             std::sqrt(45000.0 * 45000.0 + 22500.0 * 22500.0 + 25.0));
    // The temperature is in degrees either way.
    QCOMPARE(pointsOf(view, 5, Quantity::Temperature).at(0).y(), 23.456);

    // A full scale of 0 switches back to raw counts.
    view.setFullScaleGauss(0);
    view.redraw();
    QCOMPARE(pointsOf(view, 5, Quantity::Y).at(0).y(), double(-0x400000));
}

void TestTrend::liveCyclesAppendAndFollow()
{
    TrendView view(std::make_unique<MemoryTrendHistory>(), {5});
    view.setLive(true);
    view.showSpan(TrendView::Presets[0].spanMs);
    // Width of the preset span, measured once so that the span can be checked to keep it after
    // following.
    const qint64 span = view.toMs() - view.fromMs();
    QVERIFY(pointsOf(view, 5, Quantity::X).isEmpty());

    // Cycles start one step past the span's end, so a following view has to move to show them.
    const qint64 first = view.toMs() + StepMs;
    view.appendCycle(cycleAt(first, 5, {1, 2, 3, 4000}));
    // Module 9 is not in the view, so this cycle adds nothing to module 5's points.
    view.appendCycle(cycleAt(first + StepMs, 9, {7, 7, 7, 7}));
    view.appendCycle(cycleAt(first + 2 * StepMs, 5, {2, 2, 3, 4000}));
    // A cycle already held (same time) is not drawn twice.
    view.appendCycle(cycleAt(first + 2 * StepMs, 5, {9, 9, 9, 9}));
    // A view that moves along draws again once the span has moved by a pixel column.
    QTRY_COMPARE_WITH_TIMEOUT(pointsOf(view, 5, Quantity::X).size(), 2, LiveDrawWaitMs);
    QCOMPARE(pointsOf(view, 5, Quantity::X).at(1), QPointF(double(first + 2 * StepMs), 2));
    // The newest cycle was on display, so the span moved along with it.
    QCOMPARE(view.toMs(), first + 2 * StepMs);
    // Only the span's position moved; its width is still the preset's.
    QCOMPARE(view.toMs() - view.fromMs(), span);

    // Once the user looks back, new cycles no longer move the span.
    view.setRange(first - 10 * span, first - 9 * span);
    view.appendCycle(cycleAt(first + 3 * StepMs, 5, {3, 2, 3, 4000}));
    // toMs stays where setRange put it, not at the new cycle's time.
    QCOMPARE(view.toMs(), first - 9 * span);
    // The memory history kept the live cycles: returning to the present finds all three.
    view.setRange(first, first + 3 * StepMs);
    // Three points: the first, the one two steps later and the one three steps later; the
    // duplicate was dropped.
    QCOMPARE(pointsOf(view, 5, Quantity::X).size(), 3);
}

void TestTrend::eventMarksShowEmergencies()
{
    auto history = rampHistory(100);
    // Of these four events, only the emergencies at seconds 5 and 50 are expected as marks in the
    // 0 to 99 s span. The bootup is of another type, and the emergency at second 500 lies outside
    // the span.
    history->addEvent(eventAt(StartMs + 5 * StepMs, MonitorEvent::Type::Emergency));
    history->addEvent(eventAt(StartMs + 6 * StepMs, MonitorEvent::Type::Bootup));
    history->addEvent(eventAt(StartMs + 50 * StepMs, MonitorEvent::Type::Emergency));
    history->addEvent(eventAt(StartMs + 500 * StepMs, MonitorEvent::Type::Emergency));
    TrendView view(std::move(history), {5});
    view.setRange(StartMs, StartMs + 99 * StepMs);
    // Marks sit at y 0; only their times matter.
    QCOMPARE(view.eventMarks()->points(),
             (QList<QPointF>{QPointF(double(StartMs + 5 * StepMs), 0),
                             QPointF(double(StartMs + 50 * StepMs), 0)}));

    // The emergency at second 70 adds a mark and the watchdog outage does not, which gives three;
    // QTRY_ allows for a later draw.
    view.appendEvent(eventAt(StartMs + 70 * StepMs, MonitorEvent::Type::Emergency));
    view.appendEvent(eventAt(StartMs + 80 * StepMs, MonitorEvent::Type::WatchdogOutage));
    QTRY_COMPARE(view.eventMarks()->points().size(), 3);
    QCOMPARE(view.eventMarks()->points().last().x(), double(StartMs + 70 * StepMs));
}

void TestTrend::archiveFeedsView()
{
    const QString fileName = dir.filePath(QStringLiteral("view.sqlite"));
    QVERIFY(writeArchive(fileName, rampCycles(StartMs, 100),
                         {eventAt(StartMs + 5 * StepMs, MonitorEvent::Type::Emergency),
                          eventAt(StartMs + 6 * StepMs, MonitorEvent::Type::Bootup)}));
    auto history = std::make_unique<ArchiveTrendHistory>();
    QVERIFY2(history->open(fileName), qPrintable(history->error()));
    // The archive ends at second 99 of the ramp.
    QCOMPARE(history->lastTimeMs(), StartMs + 99 * StepMs);

    TrendView view(std::move(history), {5, 7});
    // Away from the running program the spans end at the archive's last cycle.
    view.showSpan(TrendView::Presets[0].spanMs);
    QCOMPARE(view.toMs(), StartMs + 99 * StepMs);
    // Fewer samples than columns: every one is drawn.
    view.setRange(StartMs, StartMs + 99 * StepMs);
    QVERIFY(view.historyError().isEmpty());
    const QList<QPointF> x = pointsOf(view, 5, Quantity::X);
    QCOMPARE(x.size(), 100);
    for (int i = 0; i < x.size(); ++i)
        QCOMPARE(x[i], QPointF(double(StartMs + i * StepMs), i));
    // Row 42 holds 21000 + 42 counts, shown as 21.042 degrees.
    QCOMPARE(pointsOf(view, 5, Quantity::Temperature).at(42).y(), 21.042);
    QCOMPARE(pointsOf(view, 7, Quantity::Y).at(42).y(), 1000000.0);
    // Only the emergency at second 5 is marked, not the bootup written with it.
    QCOMPARE(view.eventMarks()->points(),
             QList<QPointF>{QPointF(double(StartMs + 5 * StepMs), 0)});
}

void TestTrend::dialogOpensTrendOfRow()
{
    // Keeps the test's environment from setting the channels the dialog uses.
    qunsetenv("BSENSOR_CAN_CHANNELS");
    VorezuveDerare dialog(nullptr, nullptr, true);
    // Module 5 has a minute in the archive that ended a little while ago.
    const qint64 archiveStart = QDateTime::currentMSecsSinceEpoch() - 5 * TrendView::MinuteMs;
    const QString fileName = dir.filePath(QStringLiteral("dialog.sqlite"));
    QVERIFY(writeArchive(fileName, rampCycles(archiveStart, 60), {}));
    dialog.setArchiveFile(fileName);
    // Two modules in the first group, addresses 5 and 9, so the grid's third row stays empty.
    ModuleConfig config;
    config.configValid = true;
    config.totalModules = 2;
    config.moduleCount[0] = 2;
    config.moduleAddress[0][0] = 5;
    config.moduleAddress[0][1] = 9;
    config.highestAddress = 9;
    dialog.session()->adoptTable(config);
    dialog.displayConfig();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // An empty row offers no trend.
    QTest::mouseDClick(dialog.grid().addressFields[2], Qt::LeftButton);
    QVERIFY(dialog.findChildren<TrendView *>().isEmpty());

    QTest::mouseDClick(dialog.grid().addressFields[0], Qt::LeftButton);
    QCOMPARE(dialog.findChildren<TrendView *>().size(), 1);
    TrendView *five = dialog.findChildren<TrendView *>().first();
    QCOMPARE(five->windowTitle(), QStringLiteral("Trend of module 5"));
    QVERIFY(five->isWindow());
    // The minute is a few pixels of the hour shown: its first and last sample at least.
    QCOMPARE(pointsOf(*five, 5, Quantity::X).first(), QPointF(double(archiveStart), 0));
    QCOMPARE(pointsOf(*five, 5, Quantity::X).last(),
             QPointF(double(archiveStart + 59 * StepMs), 59));
    // Opening it again raises the one that is open.
    QTest::mouseDClick(dialog.grid().addressFields[0], Qt::LeftButton);
    QCOMPARE(dialog.findChildren<TrendView *>().size(), 1);

    // The menu for row 1 (module 9) is opened by sending the event directly, and its action is
    // found by its text.
    QLineEdit *field = dialog.grid().xFields[1];
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, field->rect().center(),
                                field->mapToGlobal(field->rect().center()));
    QApplication::sendEvent(field, &menuEvent);
    QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *trend = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("Trend of module 9"))
            trend = action;
    }
    QVERIFY(trend);
    trend->trigger();
    // Closing the menu leaves no popup open for the steps that follow.
    menu->close();
    TrendView *nine = nullptr;
    for (TrendView *view : dialog.findChildren<TrendView *>()) {
        if (view->windowTitle() == QStringLiteral("Trend of module 9"))
            nine = view;
    }
    QVERIFY(nine);

    // The view follows the dialog's Gauss setting.
    QCOMPARE(nine->fullScaleGauss(), 0);
    // Unchecked Gauss means 0, or raw counts. When checked, the full scale follows the combo box:
    // index 0 gives 45000 here and index 1 gives 25000.
    dialog.CheckBoxGauss->setChecked(true);
    QCOMPARE(nine->fullScaleGauss(), 45000);
    dialog.ComboBoxFullScale->setCurrentIndex(1);
    QCOMPARE(nine->fullScaleGauss(), 25000);
    dialog.CheckBoxGauss->setChecked(false);
    QCOMPARE(nine->fullScaleGauss(), 0);

    // Cycles the pipeline publishes reach the open views.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + StepMs;
    dialog.cyclePipeline()->publishCycle(cycleAt(now, 9, {11, 12, 13, 25000}));
    QTRY_COMPARE_WITH_TIMEOUT(pointsOf(*nine, 9, Quantity::X).size(), 1, LiveDrawWaitMs);
    QCOMPARE(pointsOf(*nine, 9, Quantity::Y).at(0).y(), 12.0);
    // Module 5's view still ends at the archived 59, untouched by module 9's cycle.
    QCOMPARE(pointsOf(*five, 5, Quantity::X).last().y(), 59.0);
}

// Five minutes without cycles at one a second are no ramp: the lines stop and start again.
void TestTrend::gapsBreakLines()
{
    constexpr int GapSeconds = 300;
    auto history = std::make_unique<MemoryTrendHistory>();
    QList<CompletedCycle> cycles = rampCycles(StartMs, 60);
    // The second ramp starts its values over at 0 after the gap.
    cycles += rampCycles(StartMs + (60 + GapSeconds) * StepMs, 60);
    for (CompletedCycle &cycle : cycles) {
        // With a 1 s interval, a 300 s hole is far beyond the 2.5-interval limit that joins a line
        // across.
        cycle.intervalSeconds = 1;
        history->addCycle(cycle);
    }
    // The gap lies between second 59, the last cycle before it, and second 360, the first after
    // it.
    const qint64 gapFromMs = StartMs + 59 * StepMs;
    const qint64 gapToMs = StartMs + (60 + GapSeconds) * StepMs;
    TrendView view(std::move(history), {5, 7});
    view.setRange(StartMs, gapToMs + 59 * StepMs);
    // Checks one line from each module, and each must be cut into exactly two pieces.
    for (const QString &name : {QStringLiteral("5 X"), QStringLiteral("7 T")}) {
        const QList<QLineSeries *> lines = linesNamed(view, name);
        QCOMPARE(lines.size(), 2);
        QList<double> ends;
        for (QLineSeries *line : lines) {
            const QList<QPointF> drawn = line->points();
            ends << drawn.first().x() << drawn.last().x();
            for (qsizetype n = 1; n < drawn.size(); ++n)
                QVERIFY2(drawn[n - 1].x() >= double(gapToMs) || drawn[n].x() <= double(gapFromMs),
                         qPrintable(name));
        }
        // After sorting, ends[0] and ends[3] are the outer ends, ends[1] the last x before the gap
        // and ends[2] the first x after it.
        std::sort(ends.begin(), ends.end());
        // Either side of the gap, up to a pixel column's thinning.
        constexpr double ColumnsMs = 5 * StepMs;
        // The end before the gap must lie in (54 s, 59 s] after StartMs, and the start after it in
        // [360 s, 365 s).
        QVERIFY(ends[1] <= double(gapFromMs) && ends[1] > double(gapFromMs) - ColumnsMs);
        QVERIFY(ends[2] >= double(gapToMs) && ends[2] < double(gapToMs) + ColumnsMs);
    }
    // A gap shorter than 2.5 intervals is drawn across.
    auto close = std::make_unique<MemoryTrendHistory>();
    for (CompletedCycle cycle : rampCycles(StartMs, 10)) {
        cycle.intervalSeconds = 1;
        // Cycles from second 5 on move one second later, leaving a 2 s hole between seconds 4 and
        // 6, under 2.5 intervals of 1 s.
        cycle.timeMs += cycle.timeMs >= StartMs + 5 * StepMs ? 1 * StepMs : 0;
        close->addCycle(cycle);
    }
    TrendView joined(std::move(close), {5});
    joined.setRange(StartMs, StartMs + 10 * StepMs);
    // With a single module, the legend name is the bare quantity, "X" rather than "5 X".
    QCOMPARE(linesNamed(joined, QStringLiteral("X")).size(), 1);
    // The cursor in the gap reads nothing.
    QVERIFY(view.readingsAt(gapFromMs + GapSeconds * StepMs / 2)
                .contains(QStringLiteral("5: no reading")));
}

void TestTrend::temperatureAxisSpansADegree()
{
    auto history = std::make_unique<MemoryTrendHistory>();
    for (int i = 0; i < 100; ++i)
        history->addCycle(cycleAt(StartMs + i * StepMs, 5, {i, i, i, 23400 + (i * 37) % 50}));
    TrendView view(std::move(history), {5});
    view.setRange(StartMs, StartMs + 99 * StepMs);
    QValueAxis *axis = axisTitled(view, QStringLiteral("Temperature (°C)"));
    QVERIFY(axis);
    QVERIFY2(axis->max() - axis->min() >= TrendView::MinimumTemperatureSpan,
             qPrintable(QStringLiteral("%1 to %2").arg(axis->min()).arg(axis->max())));
    // The data's own range, 23.400 to 23.449, must still lie inside the widened axis.
    QVERIFY(axis->min() <= 23.4 && axis->max() >= 23.449);
}

void TestTrend::modulesHaveColoursOfTheirOwn()
{
    TrendView view(rampHistory(10), {5, 7});
    QSet<QRgb> five;
    for (Quantity quantity : TrendConversion::Quantities)
        five.insert(view.series(5, quantity)->pen().color().rgb());
    for (Quantity quantity : TrendConversion::Quantities)
        QVERIFY(!five.contains(view.series(7, quantity)->pen().color().rgb()));
    // Within a module, the quantities still differ.
    QCOMPARE(five.size(), 3);
    QVERIFY(view.series(5, Quantity::Magnitude)->pen().style()
            != view.series(5, Quantity::X)->pen().style());
}

// The tests run in Japan's zone (UTC+9, see main()): the axis says so, with the date there.
void TestTrend::timeAxisShowsDateAndZone()
{
    TrendView view(rampHistory(10), {5});
    // 2027-01-15T08:00Z is 17:00 in Japan.
    view.setRange(StartMs, StartMs + TrendView::HourMs);
    QDateTimeAxis *axis = qobject_cast<QDateTimeAxis *>(
        view.chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->titleText(), QStringLiteral("Time (2027-01-15, JST, UTC+09:00)"));
    // Within a single day only the time of day is shown; the date is in the title.
    QCOMPARE(axis->format(), QStringLiteral("HH:mm:ss"));
    // 17:00 plus 6 to 8 hours runs from 23:00 to 01:00, across local midnight, so the title shows
    // both dates.
    view.setRange(StartMs + 6 * TrendView::HourMs, StartMs + 8 * TrendView::HourMs);
    QCOMPARE(axis->titleText(), QStringLiteral("Time (2027-01-15 to 2027-01-16, JST, UTC+09:00)"));
    // Over a week, the date moves from the title into each label.
    view.setRange(StartMs, StartMs + 7 * TrendView::DayMs);
    QCOMPARE(axis->titleText(), QStringLiteral("Time (JST, UTC+09:00)"));
    QVERIFY(axis->format().contains(QStringLiteral("yyyy-MM-dd")));
}

void TestTrend::cursorReadsValues()
{
    TrendView view(rampHistory(100), {5, 7});
    // A fixed size and an exposed window give the chart a real plot area to map the mouse into.
    view.resize(900, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // With 100 seconds shown, the plot's middle is about second 50.
    view.setRange(StartMs, StartMs + 100 * StepMs);
    auto *chartView = view.findChild<QChartView *>();
    auto *readout = view.findChild<QLabel *>(QStringLiteral("cursorReadout"));
    QVERIFY(chartView && readout);
    const QPointF middle = view.chart()->plotArea().center();
    // Maps the plot area's centre from chart to scene to view coordinates, which are the ones the
    // viewport receives.
    const QPoint at = chartView->mapFromScene(view.chart()->mapToScene(middle));
    const auto moveTo = [&](const QPoint &point) {
        // A buttonless move sent straight to the viewport, as hovering would deliver it.
        QMouseEvent move(QEvent::MouseMove, point, chartView->viewport()->mapToGlobal(point),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chartView->viewport(), &move);
    };
    moveTo(at);
    // Module 5 counts up a second at a time: about 50 s into the span it reads about 50.
    static const QRegularExpression reading(QStringLiteral(
        "^2027-01-15 17:00:(49|50|51) JST, UTC\\+09:00 +5: X (49|50|51) Y -(49|50|51) "
        "Z \\d+ \\|B\\| \\d+ T 21\\.0\\d\\d °C +7: X 1000000 "));
    QTRY_VERIFY2(reading.match(readout->text()).hasMatch(), qPrintable(readout->text()));
    // The widget's corner lies outside the plot area, which clears the readout.
    moveTo(QPoint(1, 1));
    QTRY_VERIFY(readout->text().isEmpty());
}

void TestTrend::toolRendersPicture()
{
    const QString fileName = dir.filePath(QStringLiteral("tool.sqlite"));
    // A ten-minute ramp; the --from time below is five minutes into it in local time.
    QVERIFY(writeArchive(fileName, rampCycles(StartMs, 600), {}));
    const QString picture = dir.filePath(QStringLiteral("trend.png"));
    QProcess tool;
    // The tool's path comes from a compile-time definition.
    tool.start(QStringLiteral(BSENSOR_TREND_PATH),
               {fileName, QStringLiteral("--png"), picture, QStringLiteral("--module"),
                QStringLiteral("5"), QStringLiteral("--from"),
                QStringLiteral("2027-01-15T17:05:00"), QStringLiteral("--size"),
                QStringLiteral("640x360")});
    // A 60 s limit, so a hung tool fails the case instead of blocking the run.
    QVERIFY(tool.waitForFinished(60000));
    // The tool's stderr becomes the failure message.
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    const QImage image(picture);
    QCOMPARE(image.size(), QSize(640, 360));
}

void TestTrend::toolExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Names are relative, because toolExitCodes runs the tool in the temporary directory where
    // tool.sqlite and plain.txt are.
    const QString archive = QStringLiteral("tool.sqlite");
    const QString png = QStringLiteral("--png");
    const QString out = QStringLiteral("out.png");

    // Per these rows, exit code 1 means the file can't be read as an archive and 2 means bad
    // arguments.
    QTest::newRow("missing file") << QStringList{QStringLiteral("none.sqlite"), png, out} << 1;
    QTest::newRow("not an archive")
        << QStringList{QStringLiteral("plain.txt"), png, out} << 1;
    QTest::newRow("no file") << QStringList{png, out} << 2;
    QTest::newRow("unknown option") << QStringList{archive, QStringLiteral("--bogus")} << 2;
    QTest::newRow("bad time")
        << QStringList{archive, png, out, QStringLiteral("--from"), QStringLiteral("yesterday")}
        << 2;
    // Relative times: one hour ago is later than two hours ago, so --from comes after --to.
    QTest::newRow("from after to")
        << QStringList{archive, png, out, QStringLiteral("--from"), QStringLiteral("-1h"),
                       QStringLiteral("--to"), QStringLiteral("-2h")}
        << 2;
    // Without a zone a time is local (UTC+9 here), as the axis shows it: this --to comes
    // before the --from.
    QTest::newRow("a time without a zone is local")
        << QStringList{archive,
                       png,
                       out,
                       QStringLiteral("--from"),
                       QStringLiteral("2027-01-15T08:40:00Z"),
                       QStringLiteral("--to"),
                       QStringLiteral("2027-01-15T17:35:00")}
        << 2;
    QTest::newRow("bad size")
        << QStringList{archive, png, out, QStringLiteral("--size"), QStringLiteral("big")} << 2;
    QTest::newRow("module not archived")
        << QStringList{archive, png, out, QStringLiteral("--module"), QStringLiteral("99")} << 2;
}

void TestTrend::toolExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const QString archive = dir.filePath(QStringLiteral("tool.sqlite"));
    // tool.sqlite may already hold the 600 s archive from toolRendersPicture; if it doesn't, a 10
    // s archive is written.
    if (!QFile::exists(archive))
        QVERIFY(writeArchive(archive, rampCycles(StartMs, 10), {}));
    // Rewritten for every row, so plain.txt always holds text that is not an archive.
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("not an archive\n");
    plain.close();

    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.start(QStringLiteral(BSENSOR_TREND_PATH), arguments);
    QVERIFY(tool.waitForFinished(60000));
    // A normal exit, not a crash, carrying the row's code.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    // One line saying why.
    const QList<QByteArray> lines = tool.readAllStandardError().split('\n');
    // Exactly one stderr line starts with the tool's name.
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [](const QByteArray &line) { return line.startsWith("bsensor-trend: "); }),
             1);
    // No picture may be left behind by a failing run.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.png"))));
}

int main(int argc, char **argv)
{
    // A zone far from UTC, so that a time read or shown as UTC would show; the tools the
    // cases start inherit it.
    qputenv("TZ", "JST-9");
    // JST-9 is the POSIX form of UTC+9, and tzset makes the C library take it up before
    // QApplication starts.
    tzset();
    QApplication app(argc, argv);
    TestTrend test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_trend.moc"
