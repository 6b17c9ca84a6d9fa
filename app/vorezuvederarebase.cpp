#include "vorezuvederarebase.h"

#include <QEvent>
#include <QIcon>
#include <QLatin1String>
#include <QPixmap>

#include "images/emblem.xpm"
#include "images/logo.xpm"
#include "images/window_icon.xpm"

VorezuveDerareBase::VorezuveDerareBase(QWidget *parent, const char *name, bool modal,
                                       Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    // The form names the dialog only when it has no name yet; an explicit empty name stays.
    setObjectName(name ? QLatin1String(name) : QLatin1String("VorezuveDerareBase"));
    setModal(modal);

    // The images are compiled in as XPM data, which a form cannot refer to.
    setWindowIcon(QPixmap(window_icon_xpm));
    PixmapLabel3->setPixmap(QPixmap(emblem_xpm));
    PixmapLabel1->setPixmap(QPixmap(logo_xpm));

    keepFormFonts();
    // These fields show the application font as it is when the window opens, and keep it.
    for (QLineEdit *field :
         {LineEditBtotalStr, LineEditBtotal, LineEditFirmwareVersion, LineEditLogFileName})
        claimFont(field);
}

VorezuveDerareBase::~VorezuveDerareBase() = default;

bool VorezuveDerareBase::event(QEvent *e)
{
    const bool result = QDialog::event(e);
    if (e->type() == QEvent::ApplicationFontChange) {
        for (const LayoutFont &font : layoutFonts)
            applyLayoutFont(font);
    }
    return result;
}

// Notes the font attributes the form has set, so that event() can give them back.
void VorezuveDerareBase::keepFormFonts()
{
    for (QWidget *widget : findChildren<QWidget *>()) {
        if (widget->testAttribute(Qt::WA_SetFont))
            layoutFonts.push_back(LayoutFont{widget, widget->font()});
    }
}

void VorezuveDerareBase::claimFont(QWidget *widget)
{
    layoutFonts.push_back(LayoutFont{widget, QFont()});
    applyLayoutFont(layoutFonts.back());
}

void VorezuveDerareBase::applyLayoutFont(const LayoutFont &font)
{
    if (!font.widget)
        return;
    const QFont current = font.widget->font();
    // The layout's attributes over the current font; the widget keeps every attribute it
    // held of its own before. A font that names no attribute would carry none and so keep
    // following the parent; claiming every attribute makes it the widget's own font.
    QFont changed = font.font.resolve(current);
    const uint layoutMask = font.font.resolveMask();
    changed.setResolveMask(layoutMask ? layoutMask | current.resolveMask()
                                      : uint(QFont::AllPropertiesResolved));
    font.widget->setFont(changed);
}
