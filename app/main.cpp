#include "vorezuvederare.h"

#include <QApplication>
#include <QLoggingCategory>

namespace {
// Title bar, system menu with close, minimise; no maximise button.
constexpr Qt::WindowFlags DialogFlags = Qt::Dialog | Qt::CustomizeWindowHint
                                        | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                        | Qt::WindowMinimizeButtonHint
                                        | Qt::WindowCloseButtonHint;
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The virtual bus reports every client it serves; that is noise on the operator's console.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    {
        VorezuveDerare dialog(nullptr, nullptr, true, DialogFlags);
        dialog.setWindowTitle(QStringLiteral("lksjdlgjljsg"));
        dialog.exec();
    }
    return 0;
}
