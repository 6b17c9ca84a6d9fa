#ifndef VOREZUVEDERAREBASE_H
#define VOREZUVEDERAREBASE_H

#include "ui_vorezuvederarebase.h"

#include <QDialog>
#include <QFont>
#include <QPointer>

#include <vector>

class QEvent;

// The fixed-position layout of the monitoring window: every widget at its place with its
// texts, tool tips, ranges, starting states and fonts, as drawn in vorezuvederarebase.ui.
// It holds no behaviour; the derived dialog wires the widgets up. Each widget is reachable
// through a public member named like its object name (from the form), and belongs to its Qt
// parent.
class VorezuveDerareBase : public QDialog, public Ui::VorezuveDerareBase
{
    Q_OBJECT

public:
    explicit VorezuveDerareBase(QWidget *parent = nullptr, const char *name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});
    ~VorezuveDerareBase() override;

protected:
    // Gives the layout's font attributes back after an application font change, which
    // would otherwise let the widgets take over the new application font wholesale.
    bool event(QEvent *e) override;

private:
    // The form builds the window exactly once, in the constructor.
    using Ui::VorezuveDerareBase::setupUi;

    // The font attributes the layout gives one widget: those named in the resolve mask of
    // `font`. A font that names none only makes the widget's current font its own, so that
    // it no longer follows its parent.
    struct LayoutFont
    {
        QPointer<QWidget> widget;
        QFont font;
    };

    void keepFormFonts();
    void claimFont(QWidget *widget);
    static void applyLayoutFont(const LayoutFont &font);

    // Widgets with a font of their own.
    std::vector<LayoutFont> layoutFonts;
};

#endif // VOREZUVEDERAREBASE_H
