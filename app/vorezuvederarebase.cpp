#include "vorezuvederarebase.h"

#include <QByteArray>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSpinBox>
#include <QTabWidget>

#include <array>
#include <cstddef>

#include "images/emblem.xpm"
#include "images/logo.xpm"
#include "images/window_icon.xpm"

namespace {

constexpr QSize DialogSize(1067, 647);

// Preferred family of the probe-address entry and the subtitle; where it is missing the
// font matcher falls back to a family of its own choice.
const char *const UnicodeFamily = "@Arial Unicode MS";
constexpr int NamePointSize = 12;
constexpr int SubtitlePointSize = 10;
constexpr int GridValuePointSize = 6;
constexpr int RowLabelPointSize = 10;
// Arguments of setLayoutFont(): an empty family, KeepPointSize and KeepWeight leave that
// attribute as it is.
constexpr int KeepPointSize = 0;
constexpr bool KeepWeight = false;
constexpr bool Bold = true;

constexpr int ModuleAddressMin = 0;
constexpr int ModuleAddressMax = 239;
constexpr int StringIdMin = 0;
constexpr int StringIdMax = 3;
constexpr int NodeIdMin = 1;
constexpr int NodeIdMax = 127;
constexpr int NodeIdLayoutValue = 63;
constexpr int IntervalMin = 1;
constexpr int IntervalMax = 255;
constexpr int ServerPortMin = 49152;
constexpr int ServerPortMax = 65535;
constexpr int ServerPortDefault = 54321;

// Colours of the version label: blue text that turns grey when disabled, the rest the
// classic grey desktop scheme.
struct PaletteEntry
{
    QPalette::ColorRole role;
    QRgb active;
    QRgb inactive;
    QRgb disabled;
};

constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Blue = qRgb(0, 0, 255);
constexpr QRgb Grey = qRgb(128, 128, 128);
constexpr QRgb ButtonFace = qRgb(212, 208, 200);

constexpr std::array<PaletteEntry, 14> VersionPaletteEntries = {{
    {QPalette::WindowText, Blue, Blue, Grey},
    {QPalette::Button, ButtonFace, ButtonFace, ButtonFace},
    {QPalette::Light, White, White, White},
    {QPalette::Midlight, qRgb(233, 231, 227), qRgb(243, 239, 230), qRgb(243, 239, 230)},
    {QPalette::Dark, qRgb(106, 104, 100), qRgb(106, 104, 100), qRgb(106, 104, 100)},
    {QPalette::Mid, qRgb(141, 138, 133), qRgb(141, 138, 133), qRgb(141, 138, 133)},
    {QPalette::Text, Black, Black, Black},
    {QPalette::BrightText, White, White, White},
    {QPalette::ButtonText, Black, Black, Grey},
    {QPalette::Base, White, White, White},
    {QPalette::Window, ButtonFace, ButtonFace, ButtonFace},
    {QPalette::Shadow, Black, Black, Black},
    {QPalette::Highlight, qRgb(10, 36, 106), qRgb(10, 36, 106), qRgb(10, 36, 106)},
    {QPalette::HighlightedText, White, White, White},
}};

QPalette versionPalette(QPalette palette)
{
    for (const PaletteEntry &entry : VersionPaletteEntries) {
        palette.setColor(QPalette::Active, entry.role, QColor(entry.active));
        palette.setColor(QPalette::Inactive, entry.role, QColor(entry.inactive));
        palette.setColor(QPalette::Disabled, entry.role, QColor(entry.disabled));
    }
    return palette;
}

template<typename Widget>
Widget *createChild(QWidget *parent, const QString &objectName)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(objectName);
    return widget;
}

template<typename Widget>
Widget *createChild(QWidget *parent, const QString &objectName, const QRect &geometry)
{
    Widget *widget = createChild<Widget>(parent, objectName);
    widget->setGeometry(geometry);
    return widget;
}

// The module grid of one tab page: five columns of fields under their headings, 16 rows.
enum GridColumn { AddressColumn, TemperatureColumn, XColumn, YColumn, ZColumn, GridColumnCount };
constexpr int GridRowCount = 16;

struct GridColumnLayout
{
    const char *word;            // column word in the object names
    const char *heading;         // heading text
    QRect headingGeometry;
    int fieldX;
    int fieldWidth;
};

constexpr int AddressFieldWidth = 45;
constexpr int ValueFieldWidth = 70;
constexpr int FieldHeight = 22;
constexpr int FirstFieldY = 25;
constexpr int FieldPitch = 24;
constexpr int RowLabelSize = 16;
// Row labels do not follow a fixed pitch.
constexpr std::array<int, GridRowCount> RowLabelY = {28,  52,  75,  99,  124, 148, 171, 195,
                                                     220, 244, 267, 291, 316, 340, 363, 387};
// Rows 1 to 9 and rows 10 to 16 place their labels at different x.
constexpr int LastRowOfFirstLabelX = 9;

const std::array<GridColumnLayout, GridColumnCount> GridColumns = {{
    {"Addr", QT_TRANSLATE_NOOP("VorezuveDerareBase", "Addr"), QRect(49, 5, 27, 16), 40,
     AddressFieldWidth},
    {"Temp", QT_TRANSLATE_NOOP("VorezuveDerareBase", "Temp [C]"), QRect(101, 4, 57, 17), 90,
     ValueFieldWidth},
    {"X", QT_TRANSLATE_NOOP("VorezuveDerareBase", "X"), QRect(197, 4, 16, 17), 165,
     ValueFieldWidth},
    {"Y", QT_TRANSLATE_NOOP("VorezuveDerareBase", "Y"), QRect(271, 4, 16, 17), 240,
     ValueFieldWidth},
    {"Z", QT_TRANSLATE_NOOP("VorezuveDerareBase", "Z"), QRect(346, 4, 16, 17), 315,
     ValueFieldWidth},
}};

// Fields that sit one pixel above their row, on both pages.
struct ShiftedField
{
    GridColumn column;
    int row;
    int y;
};

constexpr std::array<ShiftedField, 3> ShiftedFields = {{
    {YColumn, 8, 192},
    {TemperatureColumn, 10, 240},
    {AddressColumn, 16, 384},
}};

int fieldY(GridColumn column, int row)
{
    for (const ShiftedField &shifted : ShiftedFields) {
        if (shifted.column == column && shifted.row == row)
            return shifted.y;
    }
    return FirstFieldY + FieldPitch * (row - 1);
}

using Base = VorezuveDerareBase;

} // namespace

struct VorezuveDerareBase::GridPage
{
    struct Row
    {
        QLabel *Base::*label;
        std::array<QLineEdit *Base::*, GridColumnCount> fields;  // in column order
    };

    QWidget *Base::*page;
    const char *pageName;
    const char *tabLabel;
    const char *suffix;     // appended to the object names of the page's widgets
    int firstModule;        // module number shown in row 1
    int labelXFirstRows;    // row label x in rows 1 to 9
    int labelXLastRows;     // row label x in rows 10 to 16
    std::array<QLabel *Base::*, GridColumnCount> headings;  // in column order
    std::array<Row, GridRowCount> rows;
};

// BEGIN GENERATED GRID TABLES (scripts/gen_layout.py)
const VorezuveDerareBase::GridPage VorezuveDerareBase::FirstGridPage = {
    &Base::string1to16,
    "string1to16",
    QT_TRANSLATE_NOOP("VorezuveDerareBase", "String #0  1-16"),
    "",  // suffix
    1,  // firstModule
    20,  // labelXFirstRows
    16,  // labelXLastRows
    {&Base::TextLabelAddr,
     &Base::TextLabelTemp,
     &Base::TextLabelX,
     &Base::TextLabelY,
     &Base::TextLabelZ},
    {{
        {&Base::TextLabelAddr1,
         {&Base::LineEditAddr1, &Base::LineEditTemp1, &Base::LineEditX1,
          &Base::LineEditY1, &Base::LineEditZ1}},
        {&Base::TextLabelAddr2,
         {&Base::LineEditAddr2, &Base::LineEditTemp2, &Base::LineEditX2,
          &Base::LineEditY2, &Base::LineEditZ2}},
        {&Base::TextLabelAddr3,
         {&Base::LineEditAddr3, &Base::LineEditTemp3, &Base::LineEditX3,
          &Base::LineEditY3, &Base::LineEditZ3}},
        {&Base::TextLabelAddr4,
         {&Base::LineEditAddr4, &Base::LineEditTemp4, &Base::LineEditX4,
          &Base::LineEditY4, &Base::LineEditZ4}},
        {&Base::TextLabelAddr5,
         {&Base::LineEditAddr5, &Base::LineEditTemp5, &Base::LineEditX5,
          &Base::LineEditY5, &Base::LineEditZ5}},
        {&Base::TextLabelAddr6,
         {&Base::LineEditAddr6, &Base::LineEditTemp6, &Base::LineEditX6,
          &Base::LineEditY6, &Base::LineEditZ6}},
        {&Base::TextLabelAddr7,
         {&Base::LineEditAddr7, &Base::LineEditTemp7, &Base::LineEditX7,
          &Base::LineEditY7, &Base::LineEditZ7}},
        {&Base::TextLabelAddr8,
         {&Base::LineEditAddr8, &Base::LineEditTemp8, &Base::LineEditX8,
          &Base::LineEditY8, &Base::LineEditZ8}},
        {&Base::TextLabelAddr9,
         {&Base::LineEditAddr9, &Base::LineEditTemp9, &Base::LineEditX9,
          &Base::LineEditY9, &Base::LineEditZ9}},
        {&Base::TextLabelAddr10,
         {&Base::LineEditAddr10, &Base::LineEditTemp10, &Base::LineEditX10,
          &Base::LineEditY10, &Base::LineEditZ10}},
        {&Base::TextLabelAddr11,
         {&Base::LineEditAddr11, &Base::LineEditTemp11, &Base::LineEditX11,
          &Base::LineEditY11, &Base::LineEditZ11}},
        {&Base::TextLabelAddr12,
         {&Base::LineEditAddr12, &Base::LineEditTemp12, &Base::LineEditX12,
          &Base::LineEditY12, &Base::LineEditZ12}},
        {&Base::TextLabelAddr13,
         {&Base::LineEditAddr13, &Base::LineEditTemp13, &Base::LineEditX13,
          &Base::LineEditY13, &Base::LineEditZ13}},
        {&Base::TextLabelAddr14,
         {&Base::LineEditAddr14, &Base::LineEditTemp14, &Base::LineEditX14,
          &Base::LineEditY14, &Base::LineEditZ14}},
        {&Base::TextLabelAddr15,
         {&Base::LineEditAddr15, &Base::LineEditTemp15, &Base::LineEditX15,
          &Base::LineEditY15, &Base::LineEditZ15}},
        {&Base::TextLabelAddr16,
         {&Base::LineEditAddr16, &Base::LineEditTemp16, &Base::LineEditX16,
          &Base::LineEditY16, &Base::LineEditZ16}},
    }},
};

const VorezuveDerareBase::GridPage VorezuveDerareBase::SecondGridPage = {
    &Base::string17to32,
    "string17to32",
    QT_TRANSLATE_NOOP("VorezuveDerareBase", "String #0  17-32"),
    "_2",  // suffix
    17,  // firstModule
    18,  // labelXFirstRows
    17,  // labelXLastRows
    {&Base::TextLabelAddr_2,
     &Base::TextLabelTemp_2,
     &Base::TextLabelX_2,
     &Base::TextLabelY_2,
     &Base::TextLabelZ_2},
    {{
        {&Base::TextLabelAddr1_2,
         {&Base::LineEditAddr1_2, &Base::LineEditTemp1_2, &Base::LineEditX1_2,
          &Base::LineEditY1_2, &Base::LineEditZ1_2}},
        {&Base::TextLabelAddr2_2,
         {&Base::LineEditAddr2_2, &Base::LineEditTemp2_2, &Base::LineEditX2_2,
          &Base::LineEditY2_2, &Base::LineEditZ2_2}},
        {&Base::TextLabelAddr3_2,
         {&Base::LineEditAddr3_2, &Base::LineEditTemp3_2, &Base::LineEditX3_2,
          &Base::LineEditY3_2, &Base::LineEditZ3_2}},
        {&Base::TextLabelAddr4_2,
         {&Base::LineEditAddr4_2, &Base::LineEditTemp4_2, &Base::LineEditX4_2,
          &Base::LineEditY4_2, &Base::LineEditZ4_2}},
        {&Base::TextLabelAddr5_2,
         {&Base::LineEditAddr5_2, &Base::LineEditTemp5_2, &Base::LineEditX5_2,
          &Base::LineEditY5_2, &Base::LineEditZ5_2}},
        {&Base::TextLabelAddr6_2,
         {&Base::LineEditAddr6_2, &Base::LineEditTemp6_2, &Base::LineEditX6_2,
          &Base::LineEditY6_2, &Base::LineEditZ6_2}},
        {&Base::TextLabelAddr7_2,
         {&Base::LineEditAddr7_2, &Base::LineEditTemp7_2, &Base::LineEditX7_2,
          &Base::LineEditY7_2, &Base::LineEditZ7_2}},
        {&Base::TextLabelAddr8_2,
         {&Base::LineEditAddr8_2, &Base::LineEditTemp8_2, &Base::LineEditX8_2,
          &Base::LineEditY8_2, &Base::LineEditZ8_2}},
        {&Base::TextLabelAddr9_2,
         {&Base::LineEditAddr9_2, &Base::LineEditTemp9_2, &Base::LineEditX9_2,
          &Base::LineEditY9_2, &Base::LineEditZ9_2}},
        {&Base::TextLabelAddr10_2,
         {&Base::LineEditAddr10_2, &Base::LineEditTemp10_2, &Base::LineEditX10_2,
          &Base::LineEditY10_2, &Base::LineEditZ10_2}},
        {&Base::TextLabelAddr11_2,
         {&Base::LineEditAddr11_2, &Base::LineEditTemp11_2, &Base::LineEditX11_2,
          &Base::LineEditY11_2, &Base::LineEditZ11_2}},
        {&Base::TextLabelAddr12_2,
         {&Base::LineEditAddr12_2, &Base::LineEditTemp12_2, &Base::LineEditX12_2,
          &Base::LineEditY12_2, &Base::LineEditZ12_2}},
        {&Base::TextLabelAddr13_2,
         {&Base::LineEditAddr13_2, &Base::LineEditTemp13_2, &Base::LineEditX13_2,
          &Base::LineEditY13_2, &Base::LineEditZ13_2}},
        {&Base::TextLabelAddr14_2,
         {&Base::LineEditAddr14_2, &Base::LineEditTemp14_2, &Base::LineEditX14_2,
          &Base::LineEditY14_2, &Base::LineEditZ14_2}},
        {&Base::TextLabelAddr15_2,
         {&Base::LineEditAddr15_2, &Base::LineEditTemp15_2, &Base::LineEditX15_2,
          &Base::LineEditY15_2, &Base::LineEditZ15_2}},
        {&Base::TextLabelAddr16_2,
         {&Base::LineEditAddr16_2, &Base::LineEditTemp16_2, &Base::LineEditX16_2,
          &Base::LineEditY16_2, &Base::LineEditZ16_2}},
    }},
};
// END GENERATED GRID TABLES

VorezuveDerareBase::VorezuveDerareBase(QWidget *parent, const char *name, bool modal,
                                       Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    const QPixmap windowIcon(window_icon_xpm);
    const QPixmap emblem(emblem_xpm);
    const QPixmap logo(logo_xpm);

    setObjectName(name ? QLatin1String(name) : QLatin1String("VorezuveDerareBase"));
    setModal(modal);
    resize(DialogSize);
    setWindowTitle(tr("Mavlit B-sensor Monitoring System"));
    setWindowIcon(windowIcon);
    setSizeGripEnabled(false);

    buildDiagnosticGroup();
    buildConfigGroup();
    buildLogoFrame(emblem, logo);
    buildBsensorsGroup();
    buildDtrxGroup();
    buildDataTabs();
    buildReadOutGroup();
    buildServerGroup();

    PushButtonExit = createChild<QPushButton>(this, "PushButtonExit", QRect(480, 608, 80, 26));
    PushButtonExit->setFocusPolicy(Qt::TabFocus);
    PushButtonExit->setText(tr("Exit"));
    PushButtonExit->setAutoDefault(true);
    PushButtonExit->setDefault(true);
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

void VorezuveDerareBase::setLayoutFont(QWidget *widget, const QString &family, int pointSize,
                                       bool bold)
{
    layoutFonts.push_back(LayoutFont{widget, family, pointSize, bold});
    applyLayoutFont(layoutFonts.back());
}

void VorezuveDerareBase::applyLayoutFont(const LayoutFont &font)
{
    if (!font.widget)
        return;
    QFont changed = font.widget->font();
    const bool namesAttribute = !font.family.isEmpty() || font.pointSize > 0 || font.bold;
    if (!font.family.isEmpty())
        changed.setFamily(font.family);
    if (font.pointSize > 0)
        changed.setPointSize(font.pointSize);
    if (font.bold)
        changed.setWeight(QFont::Bold);
    // An unchanged font would carry no attribute of its own and so keep following the
    // parent; claiming every attribute makes it the widget's own font.
    if (!namesAttribute)
        changed.setResolveMask(QFont::AllPropertiesResolved);
    font.widget->setFont(changed);
}

void VorezuveDerareBase::buildDiagnosticGroup()
{
    GroupBoxDiagnostic =
        createChild<QGroupBox>(this, "GroupBoxDiagnostic", QRect(592, 58, 463, 582));
    GroupBoxDiagnostic->setTitle(tr("Diagnostic Messages"));

    PushButtonClearDiagnostic = createChild<QPushButton>(
        GroupBoxDiagnostic, "PushButtonClearDiagnostic", QRect(6, 17, 449, 18));
    PushButtonClearDiagnostic->setText(tr("Clear Window"));
    PushButtonClearDiagnostic->setAutoDefault(false);

    ViewDiagnostic =
        createChild<QPlainTextEdit>(GroupBoxDiagnostic, "ViewDiagnostic", QRect(7, 33, 446, 537));
    ViewDiagnostic->setToolTip(tr("Diagnostic messages from the system"));
}

void VorezuveDerareBase::buildConfigGroup()
{
    GroupBoxConfig = createChild<QGroupBox>(this, "GroupBoxConfig", QRect(449, 192, 135, 182));
    GroupBoxConfig->setTitle(tr("Configuration"));

    TextLabelProbeAddr =
        createChild<QLabel>(GroupBoxConfig, "TextLabelProbeAddr", QRect(100, 102, 26, 17));
    TextLabelProbeAddr->setText(tr("Addr"));

    CheckBoxProbeAll =
        createChild<QCheckBox>(GroupBoxConfig, "CheckBoxProbeAll", QRect(12, 102, 36, 17));
    CheckBoxProbeAll->setChecked(true);
    CheckBoxProbeAll->setText(tr("All"));
    CheckBoxProbeAll->setToolTip(tr("Probe for all B-sensor modules"));

    SpinBoxBaddr = createChild<QSpinBox>(GroupBoxConfig, "SpinBoxBaddr", QRect(56, 101, 41, 20));
    SpinBoxBaddr->setEnabled(false);
    setLayoutFont(SpinBoxBaddr, QLatin1String(UnicodeFamily), KeepPointSize, KeepWeight);
    SpinBoxBaddr->setRange(ModuleAddressMin, ModuleAddressMax);
    SpinBoxBaddr->setValue(ModuleAddressMax);
    SpinBoxBaddr->setToolTip(
        tr("B-sensor address to probe for or to remove from configuration"));

    PushButtonProbe =
        createChild<QPushButton>(GroupBoxConfig, "PushButtonProbe", QRect(23, 68, 80, 26));
    PushButtonProbe->setFocusPolicy(Qt::TabFocus);
    PushButtonProbe->setAutoDefault(true);
    PushButtonProbe->setText(tr("Probe"));
    PushButtonProbe->setToolTip(tr("Initiate probe operation to rediscover B-sensor modules"));

    PushButtonReadConfig =
        createChild<QPushButton>(GroupBoxConfig, "PushButtonReadConfig", QRect(24, 23, 80, 26));
    PushButtonReadConfig->setFocusPolicy(Qt::TabFocus);
    PushButtonReadConfig->setAutoDefault(true);
    PushButtonReadConfig->setText(tr("Read"));
    PushButtonReadConfig->setToolTip(tr("Read Mavlit configuration data from DTRX"));

    PushButtonRemove =
        createChild<QPushButton>(GroupBoxConfig, "PushButtonRemove", QRect(24, 128, 80, 26));
    PushButtonRemove->setEnabled(false);
    PushButtonRemove->setFocusPolicy(Qt::TabFocus);
    PushButtonRemove->setAutoDefault(true);
    PushButtonRemove->setText(tr("Remove"));
    PushButtonRemove->setToolTip(tr("Remove B-sensor with address 'Addr' from configuration"));
}

void VorezuveDerareBase::buildLogoFrame(const QPixmap &emblem, const QPixmap &logo)
{
    Frame3 = createChild<QFrame>(this, "Frame3", QRect(450, 378, 134, 221));
    Frame3->setFrameShape(QFrame::StyledPanel);
    Frame3->setFrameShadow(QFrame::Raised);

    TextLabelVersion = createChild<QLabel>(Frame3, "TextLabelVersion", QRect(27, 148, 84, 16));
    setLayoutFont(TextLabelVersion, QString(), KeepPointSize, Bold);
    TextLabelVersion->setPalette(versionPalette(TextLabelVersion->palette()));
    TextLabelVersion->setText(tr("version 1.0.0"));

    TextLabelName1 = createChild<QLabel>(Frame3, "TextLabelName1", QRect(33, 110, 72, 16));
    setLayoutFont(TextLabelName1, QString(), NamePointSize, Bold);
    TextLabelName1->setText(tr("Mavlit"));

    PixmapLabel3 = createChild<QLabel>(Frame3, "PixmapLabel3", QRect(30, 21, 70, 70));
    PixmapLabel3->setPixmap(emblem);
    PixmapLabel3->setScaledContents(true);

    PixmapLabel1 = createChild<QLabel>(Frame3, "PixmapLabel1", QRect(32, 167, 70, 32));
    PixmapLabel1->setPixmap(logo);
    PixmapLabel1->setScaledContents(true);

    TextLabelName2 = createChild<QLabel>(Frame3, "TextLabelName2", QRect(8, 127, 121, 16));
    setLayoutFont(TextLabelName2, QLatin1String(UnicodeFamily), SubtitlePointSize, Bold);
    TextLabelName2->setText(tr("B-sensor Monitor"));
}

void VorezuveDerareBase::buildBsensorsGroup()
{
    GroupBoxBsensors = createChild<QGroupBox>(this, "GroupBoxBsensors", QRect(9, 58, 576, 61));
    GroupBoxBsensors->setTitle(tr("B-sensors"));

    TextLabelString =
        createChild<QLabel>(GroupBoxBsensors, "TextLabelString", QRect(13, 20, 27, 26));
    TextLabelString->setText(tr("String"));

    TextLabelModules2 =
        createChild<QLabel>(GroupBoxBsensors, "TextLabelModules2", QRect(290, 19, 47, 26));
    TextLabelModules2->setText(tr("modules"));

    TextLabelBtotal =
        createChild<QLabel>(GroupBoxBsensors, "TextLabelBtotal", QRect(218, 20, 27, 26));
    TextLabelBtotal->setText(tr("Total"));

    TextLabelHas = createChild<QLabel>(GroupBoxBsensors, "TextLabelHas", QRect(91, 19, 25, 26));
    TextLabelHas->setText(tr("has"));

    TextLabelModules1 =
        createChild<QLabel>(GroupBoxBsensors, "TextLabelModules1", QRect(156, 20, 47, 26));
    TextLabelModules1->setText(tr("modules"));

    SpinBoxStringID =
        createChild<QSpinBox>(GroupBoxBsensors, "SpinBoxStringID", QRect(48, 22, 39, 23));
    SpinBoxStringID->setRange(StringIdMin, StringIdMax);
    SpinBoxStringID->setValue(StringIdMin);
    SpinBoxStringID->setWrapping(true);
    SpinBoxStringID->setToolTip(tr("String ID of currently displayed data"));

    LineEditBtotalStr =
        createChild<QLineEdit>(GroupBoxBsensors, "LineEditBtotalStr", QRect(114, 23, 35, 22));
    setLayoutFont(LineEditBtotalStr, QString(), KeepPointSize, KeepWeight);
    LineEditBtotalStr->setFocusPolicy(Qt::NoFocus);
    LineEditBtotalStr->setToolTip(tr("Number of modules in this string"));

    LineEditBtotal =
        createChild<QLineEdit>(GroupBoxBsensors, "LineEditBtotal", QRect(249, 23, 35, 22));
    setLayoutFont(LineEditBtotal, QString(), KeepPointSize, KeepWeight);
    LineEditBtotal->setFocusPolicy(Qt::NoFocus);
    LineEditBtotal->setToolTip(tr("Total number of modules in this Mavlit system"));

    CheckBoxGauss =
        createChild<QCheckBox>(GroupBoxBsensors, "CheckBoxGauss", QRect(463, 12, 100, 17));
    CheckBoxGauss->setChecked(false);
    CheckBoxGauss->setText(tr("values in Gauss"));
    CheckBoxGauss->setToolTip(tr("Display Hall sensor data in Gauss (approx.)"));

    TextLabelFullScale =
        createChild<QLabel>(GroupBoxBsensors, "TextLabelFullScale", QRect(521, 31, 47, 21));
    TextLabelFullScale->setText(tr("full scale"));

    ComboBoxFullScale =
        createChild<QComboBox>(GroupBoxBsensors, "ComboBoxFullScale", QRect(462, 31, 54, 22));
    ComboBoxFullScale->setEnabled(false);
    ComboBoxFullScale->setEditable(false);
    ComboBoxFullScale->setToolTip(tr("B-sensor full-scale value in Tesla"));

    PushButtonReset =
        createChild<QPushButton>(GroupBoxBsensors, "PushButtonReset", QRect(343, 20, 80, 26));
    PushButtonReset->setFocusPolicy(Qt::TabFocus);
    PushButtonReset->setAutoDefault(true);
    PushButtonReset->setText(tr("Reset"));
    PushButtonReset->setToolTip(tr("Reset all B-sensor modules"));
}

void VorezuveDerareBase::buildDtrxGroup()
{
    GroupBoxDTRX = createChild<QGroupBox>(this, "GroupBoxDTRX", QRect(9, 3, 576, 51));
    GroupBoxDTRX->setTitle(tr("DTRX"));

    TextLabelFirmwareVersion =
        createChild<QLabel>(GroupBoxDTRX, "TextLabelFirmwareVersion", QRect(130, 16, 86, 26));
    TextLabelFirmwareVersion->setText(tr("Firmware Version"));

    LineEditFirmwareVersion =
        createChild<QLineEdit>(GroupBoxDTRX, "LineEditFirmwareVersion", QRect(222, 18, 77, 22));
    setLayoutFont(LineEditFirmwareVersion, QString(), KeepPointSize, KeepWeight);
    LineEditFirmwareVersion->setFocusPolicy(Qt::NoFocus);
    LineEditFirmwareVersion->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LineEditFirmwareVersion->setToolTip(tr("Mavlit firmware version string"));

    SpinBoxNodeID = createChild<QSpinBox>(GroupBoxDTRX, "SpinBoxNodeID", QRect(61, 19, 40, 23));
    SpinBoxNodeID->setRange(NodeIdMin, NodeIdMax);
    SpinBoxNodeID->setValue(NodeIdLayoutValue);
    SpinBoxNodeID->setToolTip(tr("Mavlit CAN-node address, between 1 and 127"));

    TextLabelNodeID = createChild<QLabel>(GroupBoxDTRX, "TextLabelNodeID", QRect(18, 16, 37, 26));
    TextLabelNodeID->setText(tr("NodeID"));
}

void VorezuveDerareBase::buildDataTabs()
{
    TabWidgetBstringData =
        createChild<QTabWidget>(this, "TabWidgetBstringData", QRect(8, 191, 434, 450));
    TabWidgetBstringData->setTabShape(QTabWidget::Rounded);

    // A page is built under the tab widget before it is appended, so that the page and its
    // grid keep their creation place in the focus chain.
    for (const GridPage *grid : {&FirstGridPage, &SecondGridPage}) {
        QWidget *page = createChild<QWidget>(TabWidgetBstringData, QLatin1String(grid->pageName));
        this->*grid->page = page;
        buildGridPage(*grid);
        TabWidgetBstringData->addTab(page, tr(grid->tabLabel));
    }
}

void VorezuveDerareBase::buildGridPage(const GridPage &grid)
{
    QWidget *page = this->*grid.page;
    const QString suffix = QLatin1String(grid.suffix);

    for (std::size_t column = 0; column < GridColumns.size(); ++column) {
        const GridColumnLayout &layout = GridColumns[column];
        auto *heading = createChild<QLabel>(
            page, QLatin1String("TextLabel") + QLatin1String(layout.word) + suffix,
            layout.headingGeometry);
        setLayoutFont(heading, QString(), KeepPointSize, Bold);
        heading->setText(tr(layout.heading));
        this->*grid.headings[column] = heading;
    }

    for (int row = 1; row <= GridRowCount; ++row) {
        const GridPage::Row &members = grid.rows[static_cast<std::size_t>(row - 1)];
        const QString rowName = QString::number(row) + suffix;

        const int labelX = row <= LastRowOfFirstLabelX ? grid.labelXFirstRows : grid.labelXLastRows;
        const int labelY = RowLabelY[static_cast<std::size_t>(row - 1)];
        auto *label = createChild<QLabel>(page, QLatin1String("TextLabelAddr") + rowName,
                                          QRect(labelX, labelY, RowLabelSize, RowLabelSize));
        setLayoutFont(label, QString(), RowLabelPointSize, Bold);
        const QByteArray moduleNumber = QByteArray::number(grid.firstModule + row - 1);
        label->setText(tr(moduleNumber.constData()));
        this->*members.label = label;

        for (std::size_t column = 0; column < GridColumns.size(); ++column) {
            const GridColumnLayout &layout = GridColumns[column];
            auto *field = createChild<QLineEdit>(
                page, QLatin1String("LineEdit") + QLatin1String(layout.word) + rowName,
                QRect(layout.fieldX, fieldY(static_cast<GridColumn>(column), row),
                      layout.fieldWidth, FieldHeight));
            setLayoutFont(field, QString(), GridValuePointSize, KeepWeight);
            field->setFocusPolicy(Qt::NoFocus);
            if (column == AddressColumn)
                field->setAlignment(Qt::AlignCenter);
            this->*members.fields[column] = field;
        }
    }
}

void VorezuveDerareBase::buildReadOutGroup()
{
    GroupBoxReadOut = createChild<QGroupBox>(this, "GroupBoxReadOut", QRect(8, 121, 576, 66));
    GroupBoxReadOut->setTitle(tr("Read-Out"));

    TextLabelSec = createChild<QLabel>(GroupBoxReadOut, "TextLabelSec", QRect(102, 27, 16, 16));
    TextLabelSec->setText(tr("s"));

    TextLabelInterval =
        createChild<QLabel>(GroupBoxReadOut, "TextLabelInterval", QRect(14, 28, 69, 15));
    TextLabelInterval->setText(tr("Interval"));

    SpinBoxInterval =
        createChild<QSpinBox>(GroupBoxReadOut, "SpinBoxInterval", QRect(55, 25, 43, 23));
    SpinBoxInterval->setRange(IntervalMin, IntervalMax);
    SpinBoxInterval->setValue(IntervalMin);
    SpinBoxInterval->setToolTip(tr("Read-out interval, set between 1 and 255 secs"));

    LineEditLogFileName =
        createChild<QLineEdit>(GroupBoxReadOut, "LineEditLogFileName", QRect(304, 26, 256, 22));
    LineEditLogFileName->setEnabled(false);
    setLayoutFont(LineEditLogFileName, QString(), KeepPointSize, KeepWeight);
    LineEditLogFileName->setFocusPolicy(Qt::NoFocus);
    LineEditLogFileName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LineEditLogFileName->setToolTip(tr("Log file name"));

    TextLabelFileName =
        createChild<QLabel>(GroupBoxReadOut, "TextLabelFileName", QRect(254, 23, 47, 26));
    TextLabelFileName->setText(tr("Filename"));

    PushButtonStartStopReadout = createChild<QPushButton>(
        GroupBoxReadOut, "PushButtonStartStopReadout", QRect(114, 23, 65, 26));
    PushButtonStartStopReadout->setCheckable(true);
    PushButtonStartStopReadout->setChecked(false);
    PushButtonStartStopReadout->setAutoDefault(true);
    PushButtonStartStopReadout->setText(tr("Start"));
    PushButtonStartStopReadout->setToolTip(tr("Start/Stop periodic B-sensor read-out"));

    PushButtonStartStopLog = createChild<QPushButton>(GroupBoxReadOut, "PushButtonStartStopLog",
                                                      QRect(182, 23, 65, 26));
    PushButtonStartStopLog->setCheckable(true);
    PushButtonStartStopLog->setChecked(false);
    PushButtonStartStopLog->setAutoDefault(true);
    PushButtonStartStopLog->setText(tr("Start Log"));
    PushButtonStartStopLog->setToolTip(tr("Start/Stop data logging to file"));
}

void VorezuveDerareBase::buildServerGroup()
{
    GroupBoxServer = createChild<QGroupBox>(this, "GroupBoxServer", QRect(592, 3, 463, 51));
    GroupBoxServer->setTitle(tr("TCP Server"));

    TextLabelPortNo =
        createChild<QLabel>(GroupBoxServer, "TextLabelPortNo", QRect(102, 14, 64, 26));
    TextLabelPortNo->setText(tr("Port Number"));

    SpinBoxServerPortNo =
        createChild<QSpinBox>(GroupBoxServer, "SpinBoxServerPortNo", QRect(169, 17, 60, 23));
    SpinBoxServerPortNo->setEnabled(false);
    SpinBoxServerPortNo->setRange(ServerPortMin, ServerPortMax);
    SpinBoxServerPortNo->setValue(ServerPortDefault);

    PushButtonStartStopServer = createChild<QPushButton>(
        GroupBoxServer, "PushButtonStartStopServer", QRect(24, 16, 65, 26));
    PushButtonStartStopServer->setCheckable(true);
    PushButtonStartStopServer->setChecked(true);
    PushButtonStartStopServer->setAutoDefault(true);
    PushButtonStartStopServer->setText(tr("Stop"));
    PushButtonStartStopServer->setToolTip(tr("Start/Stop the TCP server"));

    CheckBoxPullMode =
        createChild<QCheckBox>(GroupBoxServer, "CheckBoxPullMode", QRect(256, 20, 78, 17));
    CheckBoxPullMode->setChecked(true);
    CheckBoxPullMode->setText(tr("Pull Mode"));

    PushButtonServerInfo =
        createChild<QPushButton>(GroupBoxServer, "PushButtonServerInfo", QRect(358, 15, 65, 26));
    PushButtonServerInfo->setCheckable(false);
    PushButtonServerInfo->setAutoDefault(true);
    PushButtonServerInfo->setText(tr("Info"));
    PushButtonServerInfo->setToolTip(tr("Get info about current connections"));
}
