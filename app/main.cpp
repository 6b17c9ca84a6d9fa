#include "vorezuvederare.h"

#include <QApplication>
#include <QFont>
#include <QLoggingCategory>

namespace {
constexpr int DialogFontPointSize = 8;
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
    // The fixed layout was drawn for an 8-point dialog font; the larger default of Linux
    // desktops would cut its labels.
    QApplication::setFont(QFont(QStringLiteral("Arial"), DialogFontPointSize));
    {
        VorezuveDerare dialog(nullptr, nullptr, true, DialogFlags);
        dialog.setWindowTitle(QStringLiteral("lksjdlgjljsg"));
        dialog.exec();
    }
    return 0;
}
