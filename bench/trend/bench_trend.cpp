// The trend view on a long archive: a week of one module at one cycle a second (604,800
// cycles), written by the archive's own writer into a file of its own, then opened by the view
// over the whole week as the 7 d preset does: the load from the archive with the thinning to
// min and max per pixel column, and the drawing of the chart. Baseline: the same week drawn
// without thinning (the X line only, every sample a point).
//
// Options: --days N (default 7), --rounds N (default 5), --size WxH (default 1200x600),
// --modules N (modules in the archive, default 1; the view draws the first), --no-baseline,
// --keep FILE (write the archive there and keep it, e.g. for a picture with bsensor-trend).
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchreport.h"

#include "archivetrendhistory.h"
#include "archivewriter.h"
#include "emergency.h"
#include "trendview.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCommandLineParser>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// One cycle a second, so cycle n has timeMs StartMs + n·1000 and a day holds 86,400 cycles.
constexpr qint64 CycleMs = 1000;
// A fixed start, so every run writes the same archive.
constexpr qint64 StartMs = 1'790'000'000'000;
constexpr int FirstAddress = 1;
// The median of load and draw is compared with this, reported as "< 1000".
constexpr double TargetMs = 1000.0;
// A field that wanders over a day with noise and a spike each hour: no thinning can pass
// it off as a flat line.
constexpr double DayAmplitude = 200000.0;
// Cycles whose number is a multiple of SpikeEvery get SpikeHeight added to the first value. At one
// cycle a second, that is once an hour.
constexpr int SpikeEvery = 3600;
constexpr qint32 SpikeHeight = 3000000;
// An emergency every few hours, for the marks on the time axis.
constexpr qint64 EmergencyEvery = 5 * 3600 + 1234;

// nsecsElapsed gives fractions of a millisecond, which elapsed() would drop.
double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Deterministic cycle n with sequence n+1. Each module has four values: the first, a daily sine
// plus noise with the hourly spike; the second, half of that base; the third, its negation; the
// fourth, 22000 plus a daily cosine swing of up to 2000.
CompletedCycle cycleAt(qint64 n, int modules)
{
    CompletedCycle cycle;
    cycle.sequence = quint64(n + 1);
    cycle.timeMs = StartMs + n * CycleMs;
    cycle.intervalSeconds = 1;
    // phase runs from 0 to 2π over each 86,400 cycles, giving one sine period per day.
    const double phase = double(n) / (24.0 * 3600.0) * 2.0 * M_PI;
    for (int m = 0; m < modules; ++m) {
        ModuleReading reading;
        reading.slot = m;
        reading.address = FirstAddress + m;
        // For non-negative n and m the modulo yields 0..2000, so the noise lies in -1000..1000.
        const qint32 noise = qint32((n * 7919 + m * 104729) % 2001) - 1000;
        const qint32 base = qint32(DayAmplitude * std::sin(phase)) + noise;
        reading.values = {base + (n % SpikeEvery == 0 ? SpikeHeight : 0), base / 2, -base,
                          22000 + qint32(2000 * std::cos(phase))};
        cycle.modules.append(reading);
    }
    return cycle;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless QT_QPA_PLATFORM already names a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Days archived."),
                                        QStringLiteral("N"), QStringLiteral("7"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds."),
                                          QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("View size."),
                                        QStringLiteral("WxH"), QStringLiteral("1200x600"));
    const QCommandLineOption modulesOption(QStringLiteral("modules"),
                                           QStringLiteral("Modules in the archive."),
                                           QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption noBaseline(QStringLiteral("no-baseline"),
                                        QStringLiteral("Skip the drawing without thinning."));
    const QCommandLineOption keepOption(QStringLiteral("keep"),
                                        QStringLiteral("Write the archive to FILE and keep it."),
                                        QStringLiteral("FILE"));
    parser.addOptions(
        {daysOption, roundsOption, sizeOption, modulesOption, noBaseline, keepOption});
    parser.addHelpOption();
    parser.process(app);
    // Non-positive or unparsable values give 1 day and 1 round; modules is clamped to 1..128.
    const int days = std::max(1, parser.value(daysOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int modules = std::clamp(parser.value(modulesOption).toInt(), 1, 128);
    const QStringList sizeParts = parser.value(sizeOption).split(QLatin1Char('x'));
    // A missing part parses as 0, so anything under 100x100, including text without an x, is
    // refused.
    const QSize size(sizeParts.value(0).toInt(), sizeParts.value(1).toInt());
    if (size.width() < 100 || size.height() < 100) {
        std::fprintf(stderr, "bench_trend: --size: not WxH\n");
        return 2;
    }

    QTemporaryDir dir;
    // With --keep the archive goes to the given file; otherwise it goes to the temporary
    // directory, which is removed when dir goes out of scope.
    const QString fileName = parser.isSet(keepOption) ? parser.value(keepOption)
                                                      : dir.filePath(QStringLiteral("week.sqlite"));
    // An existing file is never overwritten or appended to.
    if (QFileInfo::exists(fileName)) {
        std::fprintf(stderr, "bench_trend: %s exists already\n", qPrintable(fileName));
        return 2;
    }
    // days·86,400 cycles; the default 7 days gives 604,800.
    const qint64 cycles = qint64(days) * 24 * 3600;
    QElapsedTimer timer;
    timer.start();
    {
        ArchiveSettings settings;
        settings.fileName = fileName;
        // A limit of 2^40 bytes.
        settings.maxBytes = qint64(1) << 40;
        ArchiveWriter writer(settings);
        writer.start();
        for (qint64 n = 0; n < cycles; ++n) {
            const CompletedCycle cycle = cycleAt(n, modules);
            // The emergency falls on the cycle just before each multiple of EmergencyEvery (n =
            // 19233, 38467, …) and is handed to the writer before that cycle.
            if (n % EmergencyEvery == EmergencyEvery - 1) {
                MonitorEvent event;
                event.timeMs = cycle.timeMs;
                event.code = Emergency::ModuleCode;
                event.bytes = QByteArray("\x00\x50\x00\x51\x01\x00\x00\x00", 8);
                writer.takeEvent(event);
            }
            writer.takeCycle(cycle);
        }
        // The writer lives in its own scope, so it is destroyed before the timing is read and
        // before the file's size is taken.
        writer.finish();
    }
    const double writeMs = msSince(timer);
    std::printf("Archive of %lld cycles of %d module(s) written in %.0f ms (%.1f MB)\n",
                static_cast<long long>(cycles), modules, writeMs,
                double(QFileInfo(fileName).size()) / 1e6);

    const qint64 fromMs = StartMs;
    // The last cycle's time, so the range holds every written sample once.
    const qint64 toMs = StartMs + (cycles - 1) * CycleMs;
    std::vector<double> loadMs;
    std::vector<double> drawMs;
    std::vector<double> totalMs;
    std::vector<double> redrawMs;
    qsizetype drawnPoints = 0;
    bool broken = false;
    for (int round = 0; round < rounds; ++round) {
        // Each round opens the archive afresh and builds a new view, so every round goes through
        // the same load.
        auto history = std::make_unique<ArchiveTrendHistory>();
        if (!history->open(fileName)) {
            std::fprintf(stderr, "bench_trend: %s\n", qPrintable(history->error()));
            return 1;
        }
        TrendView view(std::move(history), {FirstAddress});
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(size);
        view.show();
        // The view is shown and laid out before the timer starts, so the first layout is not
        // measured.
        QApplication::processEvents();

        timer.start();
        // setRange does the load and the thinning; grab then paints. The draw time is therefore
        // total minus load.
        view.setRange(fromMs, toMs);
        const double loaded = msSince(timer);
        const QPixmap picture = view.grab();
        const double total = msSince(timer);
        // A failed round is flagged but the rounds go on; the exit code is 1 at the end.
        if (!view.historyError().isEmpty() || picture.isNull()) {
            std::fprintf(stderr, "bench_trend: %s\n", qPrintable(view.historyError()));
            broken = true;
        }
        // Points in the X line after thinning, as left by the last round.
        drawnPoints = view.series(FirstAddress, TrendConversion::Quantity::X)->count();
        loadMs.push_back(loaded);
        drawMs.push_back(total - loaded);
        totalMs.push_back(total);

        // A zoom or pan within the loaded week thins the samples held again.
        timer.start();
        // Re-thins the samples already held, with no new load from the archive.
        view.redraw();
        redrawMs.push_back(msSince(timer));
    }

    // -1 means no baseline, which the report turns into an absent baseline and ratio.
    double baselineMs = -1;
    if (!parser.isSet(noBaseline)) {
        ArchiveTrendHistory history;
        history.open(fileName);
        // The chart view owns the chart, and the chart owns the series and axes added to it.
        QChart *chart = new QChart;
        auto *series = new QLineSeries;
        chart->addSeries(series);
        auto *timeAxis = new QDateTimeAxis;
        auto *valueAxis = new QValueAxis;
        chart->addAxis(timeAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignLeft);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
        QChartView chartView(chart);
        chartView.setAttribute(Qt::WA_DontShowOnScreen);
        chartView.resize(size);
        chartView.show();
        QApplication::processEvents();
        timer.start();
        QList<QPointF> points;
        // One point per written sample.
        points.reserve(cycles);
        // low and high start at 0, so the value axis always includes zero.
        double low = 0;
        double high = 0;
        history.load(FirstAddress, fromMs, toMs, [&](const TrendSample &sample) {
            // The first value of each sample, which forms the X line.
            const double y = sample.values[0];
            low = std::min(low, y);
            high = std::max(high, y);
            points.append(QPointF(double(sample.timeMs), y));
            return true;
        });
        series->replace(points);
        timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs),
                           QDateTime::fromMSecsSinceEpoch(toMs));
        valueAxis->setRange(low, high);
        // grab forces the paint, so the baseline time runs from the load through the drawing.
        chartView.grab();
        baselineMs = msSince(timer);
    }

    const auto q = [](const std::vector<double> &values, double quantile) {
        return BenchReport::quantile(values, quantile);
    };
    std::printf("Trend view over %d days of one module (%lld samples), %dx%d, %d rounds, in ms\n",
                days, static_cast<long long>(cycles), size.width(), size.height(), rounds);
    std::printf("  %-52s %9s %9s\n", "", "median", "max");
    std::printf("  %-52s %9.1f %9.1f\n", "load from the archive and thin", q(loadMs, 0.5),
                q(loadMs, 1.0));
    std::printf("  %-52s %9.1f %9.1f\n", "draw the chart", q(drawMs, 0.5), q(drawMs, 1.0));
    std::printf("  %-52s %9.1f %9.1f\n", "load and draw", q(totalMs, 0.5), q(totalMs, 1.0));
    std::printf("  %-52s %9.1f %9.1f\n", "thin again (zoom or pan within the loaded span)",
                q(redrawMs, 0.5), q(redrawMs, 1.0));
    std::printf("  (%lld points drawn per line after thinning)\n",
                static_cast<long long>(drawnPoints));
    if (baselineMs >= 0)
        std::printf("  %-52s %9.1f\n", "baseline: X line of every sample, load and draw",
                    baselineMs);

    BenchReport report;
    const double total = q(totalMs, BenchReport::Median);
    // The ratio is given only when the baseline is positive. The target is met when the median of
    // load and draw is under TargetMs.
    report.add({QStringLiteral("trend.week_load_and_draw.median"), total, QStringLiteral("ms"),
                baselineMs >= 0 ? std::optional<double>(baselineMs) : std::nullopt,
                baselineMs > 0 ? std::optional<double>(total / baselineMs) : std::nullopt,
                QStringLiteral("< 1000"), total < TargetMs});
    report.add({QStringLiteral("trend.week_load.median"), q(loadMs, BenchReport::Median),
                QStringLiteral("ms"), std::nullopt, std::nullopt, QString(), std::nullopt});
    report.add({QStringLiteral("trend.week_draw.median"), q(drawMs, BenchReport::Median),
                QStringLiteral("ms"), std::nullopt, std::nullopt, QString(), std::nullopt});
    report.add({QStringLiteral("trend.week_rethin.median"), q(redrawMs, BenchReport::Median),
                QStringLiteral("ms"), std::nullopt, std::nullopt, QString(), std::nullopt});
    report.add({QStringLiteral("trend.archive_write"), writeMs, QStringLiteral("ms"),
                std::nullopt, std::nullopt, QString(), std::nullopt});
    report.print();
    // Exits with 1 when any round had an error or an empty picture, even though the report was
    // printed.
    return broken ? 1 : 0;
}
