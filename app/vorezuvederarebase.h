#ifndef VOREZUVEDERAREBASE_H
#define VOREZUVEDERAREBASE_H

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// The fixed-position layout of the monitoring window: every widget at its place with its
// texts, tool tips, ranges, starting states and fonts. It holds no behaviour; the derived
// dialog wires the widgets up. Each widget is reachable through a public member named like
// its object name, and belongs to its Qt parent.
class VorezuveDerareBase : public QDialog
{
    Q_OBJECT

public:
    explicit VorezuveDerareBase(QWidget *parent = nullptr, const char *name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});
    ~VorezuveDerareBase() override;

    // Members are listed in creation order, which is also the keyboard focus order.
    QGroupBox *GroupBoxDiagnostic = nullptr;
    QPushButton *PushButtonClearDiagnostic = nullptr;
    QPlainTextEdit *ViewDiagnostic = nullptr;

    QGroupBox *GroupBoxConfig = nullptr;
    QLabel *TextLabelProbeAddr = nullptr;
    QCheckBox *CheckBoxProbeAll = nullptr;
    QSpinBox *SpinBoxBaddr = nullptr;
    QPushButton *PushButtonProbe = nullptr;
    QPushButton *PushButtonReadConfig = nullptr;
    QPushButton *PushButtonRemove = nullptr;

    QFrame *Frame3 = nullptr;
    QLabel *TextLabelVersion = nullptr;
    QLabel *TextLabelName1 = nullptr;
    QLabel *PixmapLabel3 = nullptr;
    QLabel *PixmapLabel1 = nullptr;
    QLabel *TextLabelName2 = nullptr;

    QGroupBox *GroupBoxBsensors = nullptr;
    QLabel *TextLabelString = nullptr;
    QLabel *TextLabelModules2 = nullptr;
    QLabel *TextLabelBtotal = nullptr;
    QLabel *TextLabelHas = nullptr;
    QLabel *TextLabelModules1 = nullptr;
    QSpinBox *SpinBoxStringID = nullptr;
    QLineEdit *LineEditBtotalStr = nullptr;
    QLineEdit *LineEditBtotal = nullptr;
    QCheckBox *CheckBoxGauss = nullptr;
    QLabel *TextLabelFullScale = nullptr;
    QComboBox *ComboBoxFullScale = nullptr;
    QPushButton *PushButtonReset = nullptr;

    QGroupBox *GroupBoxDTRX = nullptr;
    QLabel *TextLabelFirmwareVersion = nullptr;
    QLineEdit *LineEditFirmwareVersion = nullptr;
    QSpinBox *SpinBoxNodeID = nullptr;
    QLabel *TextLabelNodeID = nullptr;

    QTabWidget *TabWidgetBstringData = nullptr;
    // BEGIN GENERATED GRID MEMBERS (scripts/gen_layout.py)
    QWidget *string1to16 = nullptr;
    QLabel *TextLabelAddr = nullptr;
    QLabel *TextLabelTemp = nullptr;
    QLabel *TextLabelX = nullptr;
    QLabel *TextLabelY = nullptr;
    QLabel *TextLabelZ = nullptr;
    QLabel *TextLabelAddr1 = nullptr;
    QLineEdit *LineEditAddr1 = nullptr;
    QLineEdit *LineEditTemp1 = nullptr;
    QLineEdit *LineEditX1 = nullptr;
    QLineEdit *LineEditY1 = nullptr;
    QLineEdit *LineEditZ1 = nullptr;
    QLabel *TextLabelAddr2 = nullptr;
    QLineEdit *LineEditAddr2 = nullptr;
    QLineEdit *LineEditTemp2 = nullptr;
    QLineEdit *LineEditX2 = nullptr;
    QLineEdit *LineEditY2 = nullptr;
    QLineEdit *LineEditZ2 = nullptr;
    QLabel *TextLabelAddr3 = nullptr;
    QLineEdit *LineEditAddr3 = nullptr;
    QLineEdit *LineEditTemp3 = nullptr;
    QLineEdit *LineEditX3 = nullptr;
    QLineEdit *LineEditY3 = nullptr;
    QLineEdit *LineEditZ3 = nullptr;
    QLabel *TextLabelAddr4 = nullptr;
    QLineEdit *LineEditAddr4 = nullptr;
    QLineEdit *LineEditTemp4 = nullptr;
    QLineEdit *LineEditX4 = nullptr;
    QLineEdit *LineEditY4 = nullptr;
    QLineEdit *LineEditZ4 = nullptr;
    QLabel *TextLabelAddr5 = nullptr;
    QLineEdit *LineEditAddr5 = nullptr;
    QLineEdit *LineEditTemp5 = nullptr;
    QLineEdit *LineEditX5 = nullptr;
    QLineEdit *LineEditY5 = nullptr;
    QLineEdit *LineEditZ5 = nullptr;
    QLabel *TextLabelAddr6 = nullptr;
    QLineEdit *LineEditAddr6 = nullptr;
    QLineEdit *LineEditTemp6 = nullptr;
    QLineEdit *LineEditX6 = nullptr;
    QLineEdit *LineEditY6 = nullptr;
    QLineEdit *LineEditZ6 = nullptr;
    QLabel *TextLabelAddr7 = nullptr;
    QLineEdit *LineEditAddr7 = nullptr;
    QLineEdit *LineEditTemp7 = nullptr;
    QLineEdit *LineEditX7 = nullptr;
    QLineEdit *LineEditY7 = nullptr;
    QLineEdit *LineEditZ7 = nullptr;
    QLabel *TextLabelAddr8 = nullptr;
    QLineEdit *LineEditAddr8 = nullptr;
    QLineEdit *LineEditTemp8 = nullptr;
    QLineEdit *LineEditX8 = nullptr;
    QLineEdit *LineEditY8 = nullptr;
    QLineEdit *LineEditZ8 = nullptr;
    QLabel *TextLabelAddr9 = nullptr;
    QLineEdit *LineEditAddr9 = nullptr;
    QLineEdit *LineEditTemp9 = nullptr;
    QLineEdit *LineEditX9 = nullptr;
    QLineEdit *LineEditY9 = nullptr;
    QLineEdit *LineEditZ9 = nullptr;
    QLabel *TextLabelAddr10 = nullptr;
    QLineEdit *LineEditAddr10 = nullptr;
    QLineEdit *LineEditTemp10 = nullptr;
    QLineEdit *LineEditX10 = nullptr;
    QLineEdit *LineEditY10 = nullptr;
    QLineEdit *LineEditZ10 = nullptr;
    QLabel *TextLabelAddr11 = nullptr;
    QLineEdit *LineEditAddr11 = nullptr;
    QLineEdit *LineEditTemp11 = nullptr;
    QLineEdit *LineEditX11 = nullptr;
    QLineEdit *LineEditY11 = nullptr;
    QLineEdit *LineEditZ11 = nullptr;
    QLabel *TextLabelAddr12 = nullptr;
    QLineEdit *LineEditAddr12 = nullptr;
    QLineEdit *LineEditTemp12 = nullptr;
    QLineEdit *LineEditX12 = nullptr;
    QLineEdit *LineEditY12 = nullptr;
    QLineEdit *LineEditZ12 = nullptr;
    QLabel *TextLabelAddr13 = nullptr;
    QLineEdit *LineEditAddr13 = nullptr;
    QLineEdit *LineEditTemp13 = nullptr;
    QLineEdit *LineEditX13 = nullptr;
    QLineEdit *LineEditY13 = nullptr;
    QLineEdit *LineEditZ13 = nullptr;
    QLabel *TextLabelAddr14 = nullptr;
    QLineEdit *LineEditAddr14 = nullptr;
    QLineEdit *LineEditTemp14 = nullptr;
    QLineEdit *LineEditX14 = nullptr;
    QLineEdit *LineEditY14 = nullptr;
    QLineEdit *LineEditZ14 = nullptr;
    QLabel *TextLabelAddr15 = nullptr;
    QLineEdit *LineEditAddr15 = nullptr;
    QLineEdit *LineEditTemp15 = nullptr;
    QLineEdit *LineEditX15 = nullptr;
    QLineEdit *LineEditY15 = nullptr;
    QLineEdit *LineEditZ15 = nullptr;
    QLabel *TextLabelAddr16 = nullptr;
    QLineEdit *LineEditAddr16 = nullptr;
    QLineEdit *LineEditTemp16 = nullptr;
    QLineEdit *LineEditX16 = nullptr;
    QLineEdit *LineEditY16 = nullptr;
    QLineEdit *LineEditZ16 = nullptr;
    QWidget *string17to32 = nullptr;
    QLabel *TextLabelAddr_2 = nullptr;
    QLabel *TextLabelTemp_2 = nullptr;
    QLabel *TextLabelX_2 = nullptr;
    QLabel *TextLabelY_2 = nullptr;
    QLabel *TextLabelZ_2 = nullptr;
    QLabel *TextLabelAddr1_2 = nullptr;
    QLineEdit *LineEditAddr1_2 = nullptr;
    QLineEdit *LineEditTemp1_2 = nullptr;
    QLineEdit *LineEditX1_2 = nullptr;
    QLineEdit *LineEditY1_2 = nullptr;
    QLineEdit *LineEditZ1_2 = nullptr;
    QLabel *TextLabelAddr2_2 = nullptr;
    QLineEdit *LineEditAddr2_2 = nullptr;
    QLineEdit *LineEditTemp2_2 = nullptr;
    QLineEdit *LineEditX2_2 = nullptr;
    QLineEdit *LineEditY2_2 = nullptr;
    QLineEdit *LineEditZ2_2 = nullptr;
    QLabel *TextLabelAddr3_2 = nullptr;
    QLineEdit *LineEditAddr3_2 = nullptr;
    QLineEdit *LineEditTemp3_2 = nullptr;
    QLineEdit *LineEditX3_2 = nullptr;
    QLineEdit *LineEditY3_2 = nullptr;
    QLineEdit *LineEditZ3_2 = nullptr;
    QLabel *TextLabelAddr4_2 = nullptr;
    QLineEdit *LineEditAddr4_2 = nullptr;
    QLineEdit *LineEditTemp4_2 = nullptr;
    QLineEdit *LineEditX4_2 = nullptr;
    QLineEdit *LineEditY4_2 = nullptr;
    QLineEdit *LineEditZ4_2 = nullptr;
    QLabel *TextLabelAddr5_2 = nullptr;
    QLineEdit *LineEditAddr5_2 = nullptr;
    QLineEdit *LineEditTemp5_2 = nullptr;
    QLineEdit *LineEditX5_2 = nullptr;
    QLineEdit *LineEditY5_2 = nullptr;
    QLineEdit *LineEditZ5_2 = nullptr;
    QLabel *TextLabelAddr6_2 = nullptr;
    QLineEdit *LineEditAddr6_2 = nullptr;
    QLineEdit *LineEditTemp6_2 = nullptr;
    QLineEdit *LineEditX6_2 = nullptr;
    QLineEdit *LineEditY6_2 = nullptr;
    QLineEdit *LineEditZ6_2 = nullptr;
    QLabel *TextLabelAddr7_2 = nullptr;
    QLineEdit *LineEditAddr7_2 = nullptr;
    QLineEdit *LineEditTemp7_2 = nullptr;
    QLineEdit *LineEditX7_2 = nullptr;
    QLineEdit *LineEditY7_2 = nullptr;
    QLineEdit *LineEditZ7_2 = nullptr;
    QLabel *TextLabelAddr8_2 = nullptr;
    QLineEdit *LineEditAddr8_2 = nullptr;
    QLineEdit *LineEditTemp8_2 = nullptr;
    QLineEdit *LineEditX8_2 = nullptr;
    QLineEdit *LineEditY8_2 = nullptr;
    QLineEdit *LineEditZ8_2 = nullptr;
    QLabel *TextLabelAddr9_2 = nullptr;
    QLineEdit *LineEditAddr9_2 = nullptr;
    QLineEdit *LineEditTemp9_2 = nullptr;
    QLineEdit *LineEditX9_2 = nullptr;
    QLineEdit *LineEditY9_2 = nullptr;
    QLineEdit *LineEditZ9_2 = nullptr;
    QLabel *TextLabelAddr10_2 = nullptr;
    QLineEdit *LineEditAddr10_2 = nullptr;
    QLineEdit *LineEditTemp10_2 = nullptr;
    QLineEdit *LineEditX10_2 = nullptr;
    QLineEdit *LineEditY10_2 = nullptr;
    QLineEdit *LineEditZ10_2 = nullptr;
    QLabel *TextLabelAddr11_2 = nullptr;
    QLineEdit *LineEditAddr11_2 = nullptr;
    QLineEdit *LineEditTemp11_2 = nullptr;
    QLineEdit *LineEditX11_2 = nullptr;
    QLineEdit *LineEditY11_2 = nullptr;
    QLineEdit *LineEditZ11_2 = nullptr;
    QLabel *TextLabelAddr12_2 = nullptr;
    QLineEdit *LineEditAddr12_2 = nullptr;
    QLineEdit *LineEditTemp12_2 = nullptr;
    QLineEdit *LineEditX12_2 = nullptr;
    QLineEdit *LineEditY12_2 = nullptr;
    QLineEdit *LineEditZ12_2 = nullptr;
    QLabel *TextLabelAddr13_2 = nullptr;
    QLineEdit *LineEditAddr13_2 = nullptr;
    QLineEdit *LineEditTemp13_2 = nullptr;
    QLineEdit *LineEditX13_2 = nullptr;
    QLineEdit *LineEditY13_2 = nullptr;
    QLineEdit *LineEditZ13_2 = nullptr;
    QLabel *TextLabelAddr14_2 = nullptr;
    QLineEdit *LineEditAddr14_2 = nullptr;
    QLineEdit *LineEditTemp14_2 = nullptr;
    QLineEdit *LineEditX14_2 = nullptr;
    QLineEdit *LineEditY14_2 = nullptr;
    QLineEdit *LineEditZ14_2 = nullptr;
    QLabel *TextLabelAddr15_2 = nullptr;
    QLineEdit *LineEditAddr15_2 = nullptr;
    QLineEdit *LineEditTemp15_2 = nullptr;
    QLineEdit *LineEditX15_2 = nullptr;
    QLineEdit *LineEditY15_2 = nullptr;
    QLineEdit *LineEditZ15_2 = nullptr;
    QLabel *TextLabelAddr16_2 = nullptr;
    QLineEdit *LineEditAddr16_2 = nullptr;
    QLineEdit *LineEditTemp16_2 = nullptr;
    QLineEdit *LineEditX16_2 = nullptr;
    QLineEdit *LineEditY16_2 = nullptr;
    QLineEdit *LineEditZ16_2 = nullptr;
    // END GENERATED GRID MEMBERS

    QGroupBox *GroupBoxReadOut = nullptr;
    QLabel *TextLabelSec = nullptr;
    QLabel *TextLabelInterval = nullptr;
    QSpinBox *SpinBoxInterval = nullptr;
    QLineEdit *LineEditLogFileName = nullptr;
    QLabel *TextLabelFileName = nullptr;
    QPushButton *PushButtonStartStopReadout = nullptr;
    QPushButton *PushButtonStartStopLog = nullptr;

    QGroupBox *GroupBoxServer = nullptr;
    QLabel *TextLabelPortNo = nullptr;
    QSpinBox *SpinBoxServerPortNo = nullptr;
    QPushButton *PushButtonStartStopServer = nullptr;
    QCheckBox *CheckBoxPullMode = nullptr;
    QPushButton *PushButtonServerInfo = nullptr;

    QPushButton *PushButtonExit = nullptr;

protected:
    // Gives the layout's font attributes back after an application font change, which
    // would otherwise let the widgets take over the new application font wholesale.
    bool event(QEvent *e) override;

private:
    // The font attributes the layout gives one widget. A rule that names no attribute only
    // makes the widget's current font its own, so that it no longer follows its parent.
    struct LayoutFont
    {
        QPointer<QWidget> widget;
        QString family;     // empty: keep the family
        int pointSize = 0;  // 0: keep the point size
        bool bold = false;  // false: keep the weight
    };

    // Members and placement of one tab page's module grid.
    struct GridPage;
    static const GridPage FirstGridPage;
    static const GridPage SecondGridPage;

    void buildDiagnosticGroup();
    void buildConfigGroup();
    void buildLogoFrame(const QPixmap &emblem, const QPixmap &logo);
    void buildBsensorsGroup();
    void buildDtrxGroup();
    void buildDataTabs();
    void buildGridPage(const GridPage &grid);
    void buildReadOutGroup();
    void buildServerGroup();
    void setLayoutFont(QWidget *widget, const QString &family, int pointSize, bool bold);
    static void applyLayoutFont(const LayoutFont &font);

    // Widgets with a font of their own, in construction order.
    std::vector<LayoutFont> layoutFonts;
};

#endif // VOREZUVEDERAREBASE_H
