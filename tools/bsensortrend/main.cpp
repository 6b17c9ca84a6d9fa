// bsensor-trend: the trend view on an archive file, away from the running program.
#include "archivetrendhistory.h"
#include "commandlineflow.h"
#include "trendoptions.h"
#include "trendview.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPixmap>

namespace {

constexpr int Continue = CommandLineFlow::Continue;

// The modules asked for, or the archive's first; an exit code when they cannot be shown,
// else Continue.
int chooseModules(const CommandLineFlow &flow, const TrendOptions &options,
                  const ArchiveReader::Info &info, QList<int> *modules)
{
    *modules = options.modules;
    if (modules->isEmpty()) {
        if (info.addresses.isEmpty()) {
            flow.complain(QStringLiteral("%1: holds no modules").arg(options.fileName));
            return TrendOptions::ExitUnreadable;
        }
        modules->append(info.addresses.first());
    }
    for (int address : std::as_const(*modules)) {
        if (!info.addresses.contains(address))
            return flow.refuse(
                QStringLiteral("--module: %1 is not in %2").arg(address).arg(options.fileName));
    }
    return Continue;
}

// Without times the span ends at the archive's last cycle, wherever the file comes from.
int chooseSpan(const CommandLineFlow &flow, const TrendOptions &options,
               const ArchiveReader::Info &info, qint64 *fromMs, qint64 *toMs)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    *toMs = info.lastMs >= 0 ? info.lastMs : nowMs;
    if (!options.toText.isEmpty())
        TrendOptions::parseTime(options.toText, nowMs, toMs);
    *fromMs = *toMs - TrendView::Presets[TrendView::DefaultPreset].spanMs;
    if (!options.fromText.isEmpty())
        TrendOptions::parseTime(options.fromText, nowMs, fromMs);
    if (*fromMs >= *toMs)
        return flow.refuse(QStringLiteral("--from must come before --to"));
    return Continue;
}

int renderPicture(const CommandLineFlow &flow, TrendView *view, const TrendOptions &options)
{
    // The span box and the cursor are for the window; the axis says what is shown.
    view->setControlsVisible(false);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
    // The chart knows its width in pixels only once laid out.
    view->redraw();
    QApplication::processEvents();
    QImage picture = view->grab().toImage();
    if (picture.size() != options.size)
        picture = picture.scaled(options.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!picture.save(options.pngFile, "PNG")) {
        flow.complain(QStringLiteral("%1: cannot write the picture").arg(options.pngFile));
        return TrendOptions::ExitUnreadable;
    }
    return TrendOptions::ExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    // A picture needs no display: the offscreen platform renders the same view.
    if (TrendOptions::needsNoDisplay(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bsensor-trend"));
    QApplication::setApplicationVersion(QStringLiteral(BSENSOR_VERSION));

    const CommandLineFlow flow(QApplication::applicationName(), QApplication::applicationVersion());
    TrendOptions options;
    const int answered = flow.answer(options.parse(QApplication::arguments()), options.helpText,
                                     options.errorText);
    if (answered != Continue)
        return answered;

    auto history = std::make_unique<ArchiveTrendHistory>();
    ArchiveReader::Info info;
    if (!history->open(options.fileName) || !history->info(&info)) {
        flow.complain(QStringLiteral("%1: %2").arg(options.fileName, history->error()));
        return TrendOptions::ExitUnreadable;
    }
    QList<int> modules;
    qint64 fromMs = 0;
    qint64 toMs = 0;
    int exitCode = chooseModules(flow, options, info, &modules);
    if (exitCode == Continue)
        exitCode = chooseSpan(flow, options, info, &fromMs, &toMs);
    if (exitCode != Continue)
        return exitCode;

    TrendView view(std::move(history), modules);
    view.setWindowTitle(view.windowTitle() + QStringLiteral(" - ")
                        + QFileInfo(options.fileName).fileName());
    view.resize(options.size);
    view.setRange(fromMs, toMs);
    if (!view.historyError().isEmpty()) {
        flow.complain(QStringLiteral("%1: %2").arg(options.fileName, view.historyError()));
        return TrendOptions::ExitUnreadable;
    }
    if (!options.pngFile.isEmpty())
        return renderPicture(flow, &view, options);
    view.show();
    return QApplication::exec();
}
