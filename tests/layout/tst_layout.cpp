// Checks the fixed window layout: which widgets exist, where they sit, what they say, how
// they start, and that their fonts survive an application font change.
#include "vorezuvederarebase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// The font a widget is expected to carry. Zero, empty or false attributes mean "as the
// application font for that widget"; `own` says whether the widget holds a font of its own.
struct ExpectedFont
{
    // Compared with the widget's Qt::WA_SetFont attribute, so a font set explicitly to the
    // application's values still counts as own.
    bool own = false;
    // An empty family means the family of QApplication::font(widget).
    QString family;
    // Zero means the application point size for that widget.
    int pointSize = 0;
    // True requires exactly QFont::Bold; false requires the application weight, not merely a
    // non-bold one.
    bool bold = false;
};

// Inherited has no own font; OwnUnchanged holds one whose attributes all equal the application's;
// OwnBold differs only in weight.
const ExpectedFont Inherited{};
const ExpectedFont OwnUnchanged{true, {}, 0, false};
const ExpectedFont OwnBold{true, {}, 0, true};
// Compared literally with QFont::family(), including its leading character.
const QString UnicodeFamily = QStringLiteral("@Arial Unicode MS");

// Marks an own font; an empty family or zero size here still falls back to the application values.
ExpectedFont ownFont(const QString &family, int pointSize, bool bold)
{
    return ExpectedFont{true, family, pointSize, bold};
}

// Named values for the enabled column, so the tables read as words rather than bare booleans.
constexpr bool Enabled = true;
constexpr bool Disabled = false;

// The first page's grid names carry no suffix and the second page's carry "_2"; loops take them in
// this order.
const char *const PageSuffixes[] = {"", "_2"};
// Column order from left to right, shared by the field names, the heading names and the x
// positions in gridPages.
const char *const ColumnWords[] = {"Addr", "Temp", "X", "Y", "Z"};
// Rows per tab page; row labels are numbered from 1 to this value.
constexpr int GridRows = 16;

// Top-level widgets, each followed by its children, in creation order; the two tab
// pages stand for their grids.
const QStringList NonGridNames = {
    "GroupBoxDiagnostic",
    "PushButtonClearDiagnostic",
    "ViewDiagnostic",
    "GroupBoxConfig",
    "TextLabelProbeAddr",
    "CheckBoxProbeAll",
    "SpinBoxBaddr",
    "PushButtonProbe",
    "PushButtonReadConfig",
    "PushButtonRemove",
    "Frame3",
    "TextLabelVersion",
    "TextLabelName1",
    "PixmapLabel3",
    "PixmapLabel1",
    "TextLabelName2",
    "GroupBoxBsensors",
    "TextLabelString",
    "TextLabelModules2",
    "TextLabelBtotal",
    "TextLabelHas",
    "TextLabelModules1",
    "SpinBoxStringID",
    "LineEditBtotalStr",
    "LineEditBtotal",
    "CheckBoxGauss",
    "TextLabelFullScale",
    "ComboBoxFullScale",
    "PushButtonReset",
    "GroupBoxDTRX",
    "TextLabelFirmwareVersion",
    "LineEditFirmwareVersion",
    "SpinBoxNodeID",
    "TextLabelNodeID",
    "TabWidgetBstringData",
    "string1to16",
    "string17to32",
    "GroupBoxReadOut",
    "TextLabelSec",
    "TextLabelInterval",
    "SpinBoxInterval",
    "LineEditLogFileName",
    "TextLabelFileName",
    "PushButtonStartStopReadout",
    "PushButtonStartStopLog",
    "GroupBoxServer",
    "TextLabelPortNo",
    "SpinBoxServerPortNo",
    "PushButtonStartStopServer",
    "CheckBoxPullMode",
    "PushButtonServerInfo",
    "PushButtonExit",
};

// Yields 101 names per page: five headings, then for each row its label and five fields, e.g.
// TextLabelAddr3_2 and LineEditZ3_2 for row 3 on the second page.
QStringList gridNames(const QString &suffix)
{
    QStringList names;
    for (const char *word : ColumnWords)
        names << QLatin1String("TextLabel") + QLatin1String(word) + suffix;
    for (int row = 1; row <= GridRows; ++row) {
        names << QStringLiteral("TextLabelAddr%1%2").arg(row).arg(suffix);
        for (const char *word : ColumnWords)
            names << QStringLiteral("LineEdit%1%2%3").arg(QLatin1String(word)).arg(row).arg(suffix);
    }
    return names;
}

// Group boxes are tested before labels and buttons; check and push buttons both resolve through
// QAbstractButton. Spin boxes, combo boxes, frames and pages give an empty string, which the
// tables expect.
QString visibleText(const QWidget *widget)
{
    if (auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (auto *view = qobject_cast<const QPlainTextEdit *>(widget))
        return view->toPlainText();
    return QString();
}

// The widgets the layout itself creates: children of the dialog, of the group boxes, of
// the frame and of the tab pages, and the tab pages themselves. Widgets that Qt creates
// inside compound widgets (spin box editors, tab bars, scroll bars) are not counted.
QList<QWidget *> layoutWidgets(VorezuveDerareBase *dialog)
{
    // Group boxes are added by a recursive search below. The tab pages are not children of the tab
    // widget itself but of its internal stack, so they are caught by indexOf instead.
    QSet<const QWidget *> containers{dialog, dialog->Frame3, dialog->string1to16,
                                     dialog->string17to32};
    for (QGroupBox *box : dialog->findChildren<QGroupBox *>())
        containers.insert(box);
    QList<QWidget *> widgets;
    // The search is recursive, so the internal children of spin boxes and other compound widgets
    // are seen but dropped, because their parents are not containers.
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        if (containers.contains(widget->parentWidget())
            || dialog->TabWidgetBstringData->indexOf(widget) >= 0)
            widgets << widget;
    }
    return widgets;
}

// Row labels carry the row number behind "TextLabelAddr"; the headings do not.
bool isRowLabel(const QString &name)
{
    // "TextLabelAddr12_2" passes because a digit follows the prefix; the heading "TextLabelAddr_2"
    // fails on '_' and "TextLabelAddr" fails on length.
    const QString prefix = QStringLiteral("TextLabelAddr");
    return name.startsWith(prefix) && name.size() > prefix.size()
           && name.at(prefix.size()).isDigit();
}

// Walks the chain from the widget after the dialog until it returns to the dialog or ends, keeping
// only wanted names so that Qt's internal widgets drop out. Without tab-order changes, Qt appends
// widgets to the chain as they are created.
QStringList focusChainNames(QWidget *dialog, const QSet<QString> &wanted)
{
    QStringList names;
    for (QWidget *w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
        if (wanted.contains(w->objectName()))
            names << w->objectName();
    }
    return names;
}

// Tags every text of the layout's translation context, so that untranslated texts show.
class TaggingTranslator : public QTranslator
{
public:
    // Disambiguation and plural count are ignored, so every form of a text is wrapped the same
    // way.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // A null result means no translation here, so texts of other contexts keep their source
        // form.
        if (qstrcmp(context, "VorezuveDerareBase") != 0 || !sourceText)
            return QString();
        return QLatin1Char('<') + QString::fromUtf8(sourceText) + QLatin1Char('>');
    }
    // A translator with no loaded file would report itself empty; this one always claims content.
    bool isEmpty() const override { return false; }
};

} // namespace

// Registers ExpectedFont for use as a test-data column.
Q_DECLARE_METATYPE(ExpectedFont)

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void dialogWindow();
    void constructorArguments_data();
    void constructorArguments();
    void widgets_data();
    void widgets();
    void gridPages_data();
    void gridPages();
    void widgetCountAndNames();
    void creationAndFocusOrder();
    void overlappingSiblings_data();
    void overlappingSiblings();
    void spinBoxes_data();
    void spinBoxes();
    void stringSpinBoxWraps();
    void pushButtons_data();
    void pushButtons();
    void checkBoxes_data();
    void checkBoxes();
    void lineEdits_data();
    void lineEdits();
    void fullScaleComboBoxAndFrame();
    void tabPages();
    void images();
    void versionPalette_data();
    void versionPalette();
    void textsGoThroughTranslation();
    void fontsAfterEvent_data();
    void fontsAfterEvent();
    void fontsAfterApplicationFontChange();

private:
    // Moves the font-table widgets away from their layout fonts, the way the derived
    // dialog and the operator's environment may.
    static void disturbFonts(VorezuveDerareBase *dialog);
    // Asserts the fonts the layout gives grid widgets, TextLabelName2 and SpinBoxBaddr; gridFamily
    // is the family the value fields must carry.
    static void checkLayoutFonts(VorezuveDerareBase *dialog, const QString &gridFamily);

    // Built once and only read by the tests; tests that change state or need other arguments build
    // their own dialog.
    std::unique_ptr<VorezuveDerareBase> dialog;
    // Captured before any dialog exists and restored after each test function.
    QFont originalApplicationFont;
};

// The application font is captured first, so the shared dialog cannot have changed it.
void TestLayout::initTestCase()
{
    originalApplicationFont = QApplication::font();
    dialog = std::make_unique<VorezuveDerareBase>();
}

// Releases the shared dialog at the end of the run rather than when the test object is destroyed.
void TestLayout::cleanupTestCase()
{
    dialog.reset();
}

// Runs after every test function and data row; only a changed font is restored, and pending events
// are delivered before the next test.
void TestLayout::cleanup()
{
    if (QApplication::font() != originalApplicationFont) {
        QApplication::setFont(originalApplicationFont);
        QCoreApplication::processEvents();
    }
}

// Checks the window itself, then that the class adds nothing to its meta object beyond what
// QDialog brings.
void TestLayout::dialogWindow()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("VorezuveDerareBase"));
    QCOMPARE(dialog->size(), QSize(1067, 647));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mavlit B-sensor Monitoring System"));
    QVERIFY(!dialog->isSizeGripEnabled());
    QVERIFY(!dialog->isModal());

    const QMetaObject *meta = dialog->metaObject();
    QCOMPARE(meta, &VorezuveDerareBase::staticMetaObject);
    QCOMPARE(meta->className(), "VorezuveDerareBase");
    QCOMPARE(meta->superClass(), &QDialog::staticMetaObject);
    // A count equal to its offset means the class declares no signals, slots or invokable methods
    // of its own; the next two lines do the same for properties and enums.
    QCOMPARE(meta->methodCount(), meta->methodOffset());
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
}

// Exercises the constructor's name, modal, parent and flags arguments, in that order.
void TestLayout::constructorArguments_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("modal");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<Qt::WindowFlags>("flags");
    QTest::addColumn<QString>("objectName");

    // Window hints without a maximise button; only the presence of these bits is checked, since Qt
    // may add others.
    const Qt::WindowFlags noMaximise = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                       | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    // A null name leaves the class name as object name, while an empty but non-null name gives an
    // empty one, so null and empty are told apart.
    QTest::newRow("null name") << QByteArray() << false << false << Qt::WindowFlags()
                               << "VorezuveDerareBase";
    QTest::newRow("given name, modal, flags")
        << QByteArray("MainDialog") << true << false << noMaximise << "MainDialog";
    QTest::newRow("empty name, with parent")
        << QByteArray("") << false << true << Qt::WindowFlags() << "";
}

void TestLayout::constructorArguments()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, modal);
    QFETCH(bool, withParent);
    QFETCH(Qt::WindowFlags, flags);
    QFETCH(QString, objectName);

    // Declared before the unique_ptr, so when there is a parent the owner deletes the dialog as
    // its child on return.
    QWidget owner;
    QWidget *parent = withParent ? &owner : nullptr;
    // The parent owns the dialog when there is one.
    std::unique_ptr<VorezuveDerareBase> own;
    auto *made = new VorezuveDerareBase(parent, name.isNull() ? nullptr : name.constData(), modal,
                                        flags);
    if (!parent)
        own.reset(made);

    QCOMPARE(made->objectName(), objectName);
    QCOMPARE(made->isModal(), modal);
    QCOMPARE(made->parentWidget(), parent);
    // Masked with the requested flags so that extra bits set by the window system do not fail the
    // row.
    QCOMPARE(made->windowFlags() & flags, flags);
    // A dialog stays a top-level window even with a parent.
    QVERIFY(made->isWindow());
}

// The data tag is the member's name and the pointer comes from the shared dialog, which
// initTestCase builds before any data function runs; widgets() relies on the tag equalling the
// object name.
#define MEMBER(name) QTest::newRow(#name) << static_cast<QWidget *>(dialog->name)

// One row per named widget: class, parent's object name, geometry relative to that parent, visible
// text, tool tip, enabled state and font.
void TestLayout::widgets_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<ExpectedFont>("font");

    const QString dlg = QStringLiteral("VorezuveDerareBase");

    MEMBER(GroupBoxDiagnostic) << "QGroupBox" << dlg << QRect(592, 58, 463, 582)
                               << "Diagnostic Messages"
                               << "" << Enabled << Inherited;
    MEMBER(GroupBoxConfig) << "QGroupBox" << dlg << QRect(449, 192, 135, 182) << "Configuration"
                           << "" << Enabled << Inherited;
    MEMBER(Frame3) << "QFrame" << dlg << QRect(450, 378, 134, 221) << ""
                   << "" << Enabled << Inherited;
    MEMBER(GroupBoxBsensors) << "QGroupBox" << dlg << QRect(9, 58, 576, 61) << "B-sensors"
                             << "" << Enabled << Inherited;
    MEMBER(GroupBoxDTRX) << "QGroupBox" << dlg << QRect(9, 3, 576, 51) << "DTRX"
                         << "" << Enabled << Inherited;
    MEMBER(TabWidgetBstringData) << "QTabWidget" << dlg << QRect(8, 191, 434, 450) << ""
                                 << "" << Enabled << Inherited;
    MEMBER(GroupBoxReadOut) << "QGroupBox" << dlg << QRect(8, 121, 576, 66) << "Read-Out"
                            << "" << Enabled << Inherited;
    MEMBER(GroupBoxServer) << "QGroupBox" << dlg << QRect(592, 3, 463, 51) << "TCP Server"
                           << "" << Enabled << Inherited;
    MEMBER(PushButtonExit) << "QPushButton" << dlg << QRect(480, 608, 80, 26) << "Exit"
                           << "" << Enabled << Inherited;

    MEMBER(PushButtonClearDiagnostic)
        << "QPushButton"
        << "GroupBoxDiagnostic" << QRect(6, 17, 449, 18) << "Clear Window"
        << "" << Enabled << Inherited;
    MEMBER(ViewDiagnostic) << "QPlainTextEdit"
                           << "GroupBoxDiagnostic" << QRect(7, 33, 446, 537) << ""
                           << "Diagnostic messages from the system" << Enabled << Inherited;

    MEMBER(TextLabelProbeAddr) << "QLabel"
                               << "GroupBoxConfig" << QRect(100, 102, 26, 17) << "Addr"
                               << "" << Enabled << Inherited;
    MEMBER(CheckBoxProbeAll) << "QCheckBox"
                             << "GroupBoxConfig" << QRect(12, 102, 36, 17) << "All"
                             << "Probe for all B-sensor modules" << Enabled << Inherited;
    // Holds its own family while size and weight come from the application font.
    MEMBER(SpinBoxBaddr) << "QSpinBox"
                         << "GroupBoxConfig" << QRect(56, 101, 41, 20) << ""
                         << "B-sensor address to probe for or to remove from configuration"
                         << Disabled << ownFont(UnicodeFamily, 0, false);
    MEMBER(PushButtonProbe) << "QPushButton"
                            << "GroupBoxConfig" << QRect(23, 68, 80, 26) << "Probe"
                            << "Initiate probe operation to rediscover B-sensor modules" << Enabled
                            << Inherited;
    MEMBER(PushButtonReadConfig) << "QPushButton"
                                 << "GroupBoxConfig" << QRect(24, 23, 80, 26) << "Read"
                                 << "Read Mavlit configuration data from DTRX" << Enabled
                                 << Inherited;
    MEMBER(PushButtonRemove) << "QPushButton"
                             << "GroupBoxConfig" << QRect(24, 128, 80, 26) << "Remove"
                             << "Remove B-sensor with address 'Addr' from configuration" << Disabled
                             << Inherited;

    // Only the weight differs from the application font; the palette is checked in versionPalette.
    MEMBER(TextLabelVersion) << "QLabel"
                             << "Frame3" << QRect(27, 148, 84, 16) << "version 1.0.0"
                             << "" << Enabled << OwnBold;
    MEMBER(TextLabelName1) << "QLabel"
                           << "Frame3" << QRect(33, 110, 72, 16) << "Mavlit"
                           << "" << Enabled << ownFont(QString(), 12, true);
    MEMBER(PixmapLabel3) << "QLabel"
                         << "Frame3" << QRect(30, 21, 70, 70) << ""
                         << "" << Enabled << Inherited;
    MEMBER(PixmapLabel1) << "QLabel"
                         << "Frame3" << QRect(32, 167, 70, 32) << ""
                         << "" << Enabled << Inherited;
    MEMBER(TextLabelName2) << "QLabel"
                           << "Frame3" << QRect(8, 127, 121, 16) << "B-sensor Monitor"
                           << "" << Enabled << ownFont(UnicodeFamily, 10, true);

    MEMBER(TextLabelString) << "QLabel"
                            << "GroupBoxBsensors" << QRect(13, 20, 27, 26) << "String"
                            << "" << Enabled << Inherited;
    MEMBER(TextLabelModules2) << "QLabel"
                              << "GroupBoxBsensors" << QRect(290, 19, 47, 26) << "modules"
                              << "" << Enabled << Inherited;
    MEMBER(TextLabelBtotal) << "QLabel"
                            << "GroupBoxBsensors" << QRect(218, 20, 27, 26) << "Total"
                            << "" << Enabled << Inherited;
    MEMBER(TextLabelHas) << "QLabel"
                         << "GroupBoxBsensors" << QRect(91, 19, 25, 26) << "has"
                         << "" << Enabled << Inherited;
    MEMBER(TextLabelModules1) << "QLabel"
                              << "GroupBoxBsensors" << QRect(156, 20, 47, 26) << "modules"
                              << "" << Enabled << Inherited;
    MEMBER(SpinBoxStringID) << "QSpinBox"
                            << "GroupBoxBsensors" << QRect(48, 22, 39, 23) << ""
                            << "String ID of currently displayed data" << Enabled << Inherited;
    MEMBER(LineEditBtotalStr) << "QLineEdit"
                              << "GroupBoxBsensors" << QRect(114, 23, 35, 22) << ""
                              << "Number of modules in this string" << Enabled << OwnUnchanged;
    MEMBER(LineEditBtotal) << "QLineEdit"
                           << "GroupBoxBsensors" << QRect(249, 23, 35, 22) << ""
                           << "Total number of modules in this Mavlit system" << Enabled
                           << OwnUnchanged;
    MEMBER(CheckBoxGauss) << "QCheckBox"
                          << "GroupBoxBsensors" << QRect(463, 12, 100, 17) << "values in Gauss"
                          << "Display Hall sensor data in Gauss (approx.)" << Enabled << Inherited;
    MEMBER(TextLabelFullScale) << "QLabel"
                               << "GroupBoxBsensors" << QRect(521, 31, 47, 21) << "full scale"
                               << "" << Enabled << Inherited;
    MEMBER(ComboBoxFullScale) << "QComboBox"
                              << "GroupBoxBsensors" << QRect(462, 31, 54, 22) << ""
                              << "B-sensor full-scale value in Tesla" << Disabled << Inherited;
    MEMBER(PushButtonReset) << "QPushButton"
                            << "GroupBoxBsensors" << QRect(343, 20, 80, 26) << "Reset"
                            << "Reset all B-sensor modules" << Enabled << Inherited;

    MEMBER(TextLabelFirmwareVersion)
        << "QLabel"
        << "GroupBoxDTRX" << QRect(130, 16, 86, 26) << "Firmware Version"
        << "" << Enabled << Inherited;
    MEMBER(LineEditFirmwareVersion) << "QLineEdit"
                                    << "GroupBoxDTRX" << QRect(222, 18, 77, 22) << ""
                                    << "Mavlit firmware version string" << Enabled << OwnUnchanged;
    MEMBER(SpinBoxNodeID) << "QSpinBox"
                          << "GroupBoxDTRX" << QRect(61, 19, 40, 23) << ""
                          << "Mavlit CAN-node address, between 1 and 127" << Enabled << Inherited;
    MEMBER(TextLabelNodeID) << "QLabel"
                            << "GroupBoxDTRX" << QRect(18, 16, 37, 26) << "NodeID"
                            << "" << Enabled << Inherited;

    MEMBER(TextLabelSec) << "QLabel"
                         << "GroupBoxReadOut" << QRect(102, 27, 16, 16) << "s"
                         << "" << Enabled << Inherited;
    MEMBER(TextLabelInterval) << "QLabel"
                              << "GroupBoxReadOut" << QRect(14, 28, 69, 15) << "Interval"
                              << "" << Enabled << Inherited;
    MEMBER(SpinBoxInterval) << "QSpinBox"
                            << "GroupBoxReadOut" << QRect(55, 25, 43, 23) << ""
                            << "Read-out interval, set between 1 and 255 secs" << Enabled
                            << Inherited;
    MEMBER(LineEditLogFileName) << "QLineEdit"
                                << "GroupBoxReadOut" << QRect(304, 26, 256, 22) << ""
                                << "Log file name" << Disabled << OwnUnchanged;
    MEMBER(TextLabelFileName) << "QLabel"
                              << "GroupBoxReadOut" << QRect(254, 23, 47, 26) << "Filename"
                              << "" << Enabled << Inherited;
    MEMBER(PushButtonStartStopReadout)
        << "QPushButton"
        << "GroupBoxReadOut" << QRect(114, 23, 65, 26) << "Start"
        << "Start/Stop periodic B-sensor read-out" << Enabled << Inherited;
    MEMBER(PushButtonStartStopLog) << "QPushButton"
                                   << "GroupBoxReadOut" << QRect(182, 23, 65, 26) << "Start Log"
                                   << "Start/Stop data logging to file" << Enabled << Inherited;

    MEMBER(TextLabelPortNo) << "QLabel"
                            << "GroupBoxServer" << QRect(102, 14, 64, 26) << "Port Number"
                            << "" << Enabled << Inherited;
    MEMBER(SpinBoxServerPortNo) << "QSpinBox"
                                << "GroupBoxServer" << QRect(169, 17, 60, 23) << ""
                                << "" << Disabled << Inherited;
    MEMBER(PushButtonStartStopServer) << "QPushButton"
                                      << "GroupBoxServer" << QRect(24, 16, 65, 26) << "Stop"
                                      << "Start/Stop the TCP server" << Enabled << Inherited;
    MEMBER(CheckBoxPullMode) << "QCheckBox"
                             << "GroupBoxServer" << QRect(256, 20, 78, 17) << "Pull Mode"
                             << "" << Enabled << Inherited;
    MEMBER(PushButtonServerInfo) << "QPushButton"
                                 << "GroupBoxServer" << QRect(358, 15, 65, 26) << "Info"
                                 << "Get info about current connections" << Enabled << Inherited;

    // Grid sample: headings, row labels at both label x of each page, corner fields, and
    // the three fields that sit one pixel high, next to a regular neighbour.
    const ExpectedFont rowLabel = ownFont(QString(), 10, true);
    // Row labels carry 10-point bold and fields 6-point normal, while headings keep the
    // application size and are only bold.
    const ExpectedFont field = ownFont(QString(), 6, false);
    MEMBER(TextLabelAddr) << "QLabel"
                          << "string1to16" << QRect(49, 5, 27, 16) << "Addr"
                          << "" << Enabled << OwnBold;
    MEMBER(TextLabelTemp_2) << "QLabel"
                            << "string17to32" << QRect(101, 4, 57, 17) << "Temp [C]"
                            << "" << Enabled << OwnBold;
    MEMBER(TextLabelZ) << "QLabel"
                       << "string1to16" << QRect(346, 4, 16, 17) << "Z"
                       << "" << Enabled << OwnBold;
    MEMBER(TextLabelAddr1) << "QLabel"
                           << "string1to16" << QRect(20, 28, 16, 16) << "1"
                           << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr9) << "QLabel"
                           << "string1to16" << QRect(20, 220, 16, 16) << "9"
                           << "" << Enabled << rowLabel;
    // From row 10 the first page's labels move left from x 20 to x 16.
    MEMBER(TextLabelAddr10) << "QLabel"
                            << "string1to16" << QRect(16, 244, 16, 16) << "10"
                            << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr16) << "QLabel"
                            << "string1to16" << QRect(16, 387, 16, 16) << "16"
                            << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr1_2) << "QLabel"
                             << "string17to32" << QRect(18, 28, 16, 16) << "17"
                             << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr9_2) << "QLabel"
                             << "string17to32" << QRect(18, 220, 16, 16) << "25"
                             << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr10_2) << "QLabel"
                              << "string17to32" << QRect(17, 244, 16, 16) << "26"
                              << "" << Enabled << rowLabel;
    MEMBER(TextLabelAddr16_2) << "QLabel"
                              << "string17to32" << QRect(17, 387, 16, 16) << "32"
                              << "" << Enabled << rowLabel;
    MEMBER(LineEditAddr1) << "QLineEdit"
                          << "string1to16" << QRect(40, 25, 45, 22) << ""
                          << "" << Enabled << field;
    MEMBER(LineEditX5_2) << "QLineEdit"
                         << "string17to32" << QRect(165, 121, 70, 22) << ""
                         << "" << Enabled << field;
    // Regular: 25 + 24 × 7 = 193. The Y field beside it at 192 is one of the three fields raised
    // by a pixel.
    MEMBER(LineEditX8) << "QLineEdit"
                       << "string1to16" << QRect(165, 193, 70, 22) << ""
                       << "" << Enabled << field;
    MEMBER(LineEditY8) << "QLineEdit"
                       << "string1to16" << QRect(240, 192, 70, 22) << ""
                       << "" << Enabled << field;
    MEMBER(LineEditY8_2) << "QLineEdit"
                         << "string17to32" << QRect(240, 192, 70, 22) << ""
                         << "" << Enabled << field;
    MEMBER(LineEditTemp9) << "QLineEdit"
                          << "string1to16" << QRect(90, 217, 70, 22) << ""
                          << "" << Enabled << field;
    // One pixel above the regular 25 + 24 × 9 = 241.
    MEMBER(LineEditTemp10) << "QLineEdit"
                           << "string1to16" << QRect(90, 240, 70, 22) << ""
                           << "" << Enabled << field;
    MEMBER(LineEditTemp10_2) << "QLineEdit"
                             << "string17to32" << QRect(90, 240, 70, 22) << ""
                             << "" << Enabled << field;
    MEMBER(LineEditAddr15) << "QLineEdit"
                           << "string1to16" << QRect(40, 361, 45, 22) << ""
                           << "" << Enabled << field;
    // One pixel above the regular 25 + 24 × 15 = 385; LineEditZ16_2 below sits at that regular
    // 385.
    MEMBER(LineEditAddr16) << "QLineEdit"
                           << "string1to16" << QRect(40, 384, 45, 22) << ""
                           << "" << Enabled << field;
    MEMBER(LineEditAddr16_2) << "QLineEdit"
                             << "string17to32" << QRect(40, 384, 45, 22) << ""
                             << "" << Enabled << field;
    MEMBER(LineEditZ16_2) << "QLineEdit"
                          << "string17to32" << QRect(315, 385, 70, 22) << ""
                          << "" << Enabled << field;
}

// Compares one widget against its expectation row, resolving font defaults against
// QApplication::font(widget) so that class-specific application fonts still match.
void TestLayout::widgets()
{
    QFETCH(QWidget *, widget);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, enabled);
    QFETCH(ExpectedFont, font);

    // The tag set by MEMBER doubles as the expected object name.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(widget);
    QCOMPARE(widget->objectName(), name);
    // findChild returns the first match in the tree, so this fails if an earlier widget carries
    // the same name.
    QCOMPARE(dialog->findChild<QWidget *>(name), widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(visibleText(widget), text);
    QCOMPARE(widget->toolTip(), toolTip);
    QCOMPARE(widget->isEnabled(), enabled);

    const QFont reference = QApplication::font(widget);
    // The attribute is checked before the values, so a font with default values but set explicitly
    // is still told apart.
    QCOMPARE(widget->testAttribute(Qt::WA_SetFont), font.own);
    QCOMPARE(widget->font().family(), font.family.isEmpty() ? reference.family() : font.family);
    QCOMPARE(widget->font().pointSize(), font.pointSize ? font.pointSize : reference.pointSize());
    QCOMPARE(widget->font().weight(), font.bold ? QFont::Bold : reference.weight());
}

// Per page: the suffix, the module number of the first row and the label x for rows 1 to 9 and for
// rows 10 to 16.
void TestLayout::gridPages_data()
{
    QTest::addColumn<QWidget *>("page");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("firstModule");
    QTest::addColumn<int>("labelXFirstRows");
    QTest::addColumn<int>("labelXLastRows");

    // The first page's labels sit at x 20 then 16, the second's at 18 then 17, with rows 17 to 32
    // on the second.
    MEMBER(string1to16) << "" << 1 << 20 << 16;
    MEMBER(string17to32) << "_2" << 17 << 18 << 17;
}

// The whole grid of a page against its placement rules.
void TestLayout::gridPages()
{
    QFETCH(QWidget *, page);
    QFETCH(QString, suffix);
    QFETCH(int, firstModule);
    QFETCH(int, labelXFirstRows);
    QFETCH(int, labelXLastRows);

    // Field x per column; the Addr column is 45 wide and the others 70. Label y steps vary between
    // 23 and 25, so they are listed.
    const int columnX[] = {40, 90, 165, 240, 315};
    const int labelY[GridRows] = {28,  52,  75,  99,  124, 148, 171, 195,
                                  220, 244, 267, 291, 316, 340, 363, 387};

    // Direct children only: 5 headings plus 16 rows × (1 label + 5 fields) = 101.
    QCOMPARE(page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
             5 + GridRows * 6);
    for (int row = 1; row <= GridRows; ++row) {
        const QString rowName = QString::number(row) + suffix;
        auto *label = page->findChild<QLabel *>(QLatin1String("TextLabelAddr") + rowName);
        QVERIFY2(label, qPrintable(rowName));
        // Second page, row 9: 17 + 9 − 1 = 25.
        QCOMPARE(label->text(), QString::number(firstModule + row - 1));
        QCOMPARE(label->geometry(),
                 QRect(row <= 9 ? labelXFirstRows : labelXLastRows, labelY[row - 1], 16, 16));
        QCOMPARE(label->font().pointSize(), 10);
        QVERIFY(label->font().bold());

        for (int column = 0; column < 5; ++column) {
            const QString name = QLatin1String("LineEdit") + QLatin1String(ColumnWords[column])
                                 + rowName;
            auto *field = page->findChild<QLineEdit *>(name);
            QVERIFY2(field, qPrintable(name));
            // Regular field y, e.g. row 16 gives 25 + 24 × 15 = 385; the three raised fields are
            // listed below.
            int y = 25 + 24 * (row - 1);
            if ((column == 3 && row == 8) || (column == 1 && row == 10)
                || (column == 0 && row == 16))
                --y;
            QCOMPARE(field->geometry(), QRect(columnX[column], y, column == 0 ? 45 : 70, 22));
            QCOMPARE(field->focusPolicy(), Qt::NoFocus);
            QCOMPARE(field->font().pointSize(), 6);
            QVERIFY(!field->font().bold());
            QVERIFY(field->text().isEmpty());
            QVERIFY(field->isEnabled());
            // Only the horizontal bits are compared; the Addr column is centred and the others
            // left-aligned.
            QCOMPARE(field->alignment() & Qt::AlignHorizontal_Mask,
                     Qt::Alignment(column == 0 ? Qt::AlignHCenter : Qt::AlignLeft));
        }
    }
}

// Counted: children of the dialog (9), of the six group boxes and the frame (41), the two
// tab pages and their children (2 x 101).
void TestLayout::widgetCountAndNames()
{
    // 254 = 52 names outside the grids, the two pages included, plus 2 × 101 grid names.
    const QList<QWidget *> widgets = layoutWidgets(dialog.get());
    QCOMPARE(widgets.size(), 254);

    QStringList expected = NonGridNames;
    for (const char *suffix : PageSuffixes)
        expected << gridNames(QLatin1String(suffix));
    QCOMPARE(expected.size(), 254);

    QStringList actual;
    for (const QWidget *widget : widgets)
        actual << widget->objectName();
    // Both lists are sorted because findChildren order is not the point here; a duplicate or
    // missing name still breaks equality, and order is checked in creationAndFocusOrder.
    actual.sort();
    expected.sort();
    QCOMPARE(actual, expected);
}

// Uses the focus chain as the record of creation order for the 254 layout widgets.
void TestLayout::creationAndFocusOrder()
{
    const QStringList firstPage = gridNames(QString());
    const QStringList secondPage = gridNames(QStringLiteral("_2"));
    // Qt's internal widgets are left out of the wanted set, so only layout widgets remain in the
    // chain.
    QSet<QString> wanted(NonGridNames.cbegin(), NonGridNames.cend());
    for (const QString &name : firstPage + secondPage)
        wanted.insert(name);

    const QStringList chain = focusChainNames(dialog.get(), wanted);
    QCOMPARE(chain.size(), 254);

    QStringList nonGrid;
    for (const QString &name : chain) {
        if (NonGridNames.contains(name))
            nonGrid << name;
    }
    // Filtering keeps relative order, so the non-grid widgets must be created in NonGridNames
    // order.
    QCOMPARE(nonGrid, NonGridNames);

    // Each page is followed by its own grid, before the next page or group.
    const qsizetype firstPageAt = chain.indexOf(QStringLiteral("string1to16"));
    // The read-out group comes right after the second page in NonGridNames, so it bounds the
    // second grid.
    const qsizetype secondPageAt = chain.indexOf(QStringLiteral("string17to32"));
    const qsizetype readOutAt = chain.indexOf(QStringLiteral("GroupBoxReadOut"));
    for (const QString &name : firstPage) {
        const qsizetype at = chain.indexOf(name);
        QVERIFY2(at > firstPageAt && at < secondPageAt, qPrintable(name));
    }
    for (const QString &name : secondPage) {
        const qsizetype at = chain.indexOf(name);
        QVERIFY2(at > secondPageAt && at < readOutAt, qPrintable(name));
    }
}

// Pairs of sibling widgets whose rectangles overlap; upper must be the one stacked on top.
void TestLayout::overlappingSiblings_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");

    QTest::newRow("has / count") << "TextLabelHas"
                                 << "LineEditBtotalStr";
    QTest::newRow("interval / spin box") << "TextLabelInterval"
                                         << "SpinBoxInterval";
    QTest::newRow("s / read-out button") << "TextLabelSec"
                                         << "PushButtonStartStopReadout";
}

void TestLayout::overlappingSiblings()
{
    QFETCH(QString, lower);
    QFETCH(QString, upper);

    // A separate dialog is shown and waited for, so hit-testing runs on a displayed window and the
    // shared dialog stays hidden.
    VorezuveDerareBase shown;
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    auto *lowerWidget = shown.findChild<QWidget *>(lower);
    auto *upperWidget = shown.findChild<QWidget *>(upper);
    QVERIFY(lowerWidget && upperWidget);
    QCOMPARE(lowerWidget->parentWidget(), upperWidget->parentWidget());

    const QRect overlap = lowerWidget->geometry().intersected(upperWidget->geometry());
    QVERIFY(!overlap.isEmpty());
    // childAt at the overlap's centre returns the topmost child there; a hit inside the upper
    // widget, such as a spin box's editor, also counts.
    QWidget *hit = upperWidget->parentWidget()->childAt(overlap.center());
    QVERIFY(hit);
    QVERIFY(hit == upperWidget || upperWidget->isAncestorOf(hit));
}

// Range, starting value and wrapping for each spin box.
void TestLayout::spinBoxes_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("wrapping");

    MEMBER(SpinBoxNodeID) << 1 << 127 << 63 << false;
    MEMBER(SpinBoxBaddr) << 0 << 239 << 239 << false;
    // The only wrapping spin box, with range 0 to 3.
    MEMBER(SpinBoxStringID) << 0 << 3 << 0 << true;
    MEMBER(SpinBoxInterval) << 1 << 255 << 1 << false;
    MEMBER(SpinBoxServerPortNo) << 49152 << 65535 << 54321 << false;
}

void TestLayout::spinBoxes()
{
    QFETCH(QWidget *, widget);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(bool, wrapping);

    auto *box = qobject_cast<QSpinBox *>(widget);
    QVERIFY(box);
    QCOMPARE(box->minimum(), minimum);
    QCOMPARE(box->maximum(), maximum);
    QCOMPARE(box->value(), value);
    QCOMPARE(box->wrapping(), wrapping);
}

// A fresh dialog is used because stepping changes the value the shared dialog must keep at 0.
// Trace: 0 stepped down wraps to the maximum 3, and stepping up from 3 wraps back to 0.
void TestLayout::stringSpinBoxWraps()
{
    VorezuveDerareBase fresh;
    QSpinBox *box = fresh.SpinBoxStringID;
    QCOMPARE(box->value(), 0);
    box->stepDown();
    QCOMPARE(box->value(), 3);
    box->stepUp();
    QCOMPARE(box->value(), 0);
}

// Checkable state, initial check, autoDefault, default and focus policy per button.
void TestLayout::pushButtons_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("autoDefault");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<Qt::FocusPolicy>("focusPolicy");

    MEMBER(PushButtonClearDiagnostic) << false << false << false << false << Qt::StrongFocus;
    MEMBER(PushButtonProbe) << false << false << true << false << Qt::TabFocus;
    MEMBER(PushButtonReadConfig) << false << false << true << false << Qt::TabFocus;
    MEMBER(PushButtonRemove) << false << false << true << false << Qt::TabFocus;
    MEMBER(PushButtonReset) << false << false << true << false << Qt::TabFocus;
    MEMBER(PushButtonStartStopReadout) << true << false << true << false << Qt::StrongFocus;
    MEMBER(PushButtonStartStopLog) << true << false << true << false << Qt::StrongFocus;
    // The only button that starts checked; its text reads "Stop" in widgets_data.
    MEMBER(PushButtonStartStopServer) << true << true << true << false << Qt::StrongFocus;
    MEMBER(PushButtonServerInfo) << false << false << true << false << Qt::StrongFocus;
    // The only default button of the dialog.
    MEMBER(PushButtonExit) << false << false << true << true << Qt::TabFocus;
}

void TestLayout::pushButtons()
{
    QFETCH(QWidget *, widget);
    QFETCH(bool, checkable);
    QFETCH(bool, checked);
    QFETCH(bool, autoDefault);
    QFETCH(bool, isDefault);
    QFETCH(Qt::FocusPolicy, focusPolicy);

    auto *button = qobject_cast<QPushButton *>(widget);
    QVERIFY(button);
    QCOMPARE(button->isCheckable(), checkable);
    QCOMPARE(button->isChecked(), checked);
    QCOMPARE(button->autoDefault(), autoDefault);
    QCOMPARE(button->isDefault(), isDefault);
    QCOMPARE(button->focusPolicy(), focusPolicy);
}

// Initial state of each check box; all three must be two-state.
void TestLayout::checkBoxes_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<bool>("checked");

    MEMBER(CheckBoxProbeAll) << true;
    MEMBER(CheckBoxGauss) << false;
    MEMBER(CheckBoxPullMode) << true;
}

void TestLayout::checkBoxes()
{
    QFETCH(QWidget *, widget);
    QFETCH(bool, checked);

    auto *box = qobject_cast<QCheckBox *>(widget);
    QVERIFY(box);
    QCOMPARE(box->isChecked(), checked);
    QVERIFY(!box->isTristate());
}

// Horizontal alignment of line edits inside and outside the grid.
void TestLayout::lineEdits_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<Qt::Alignment>("horizontal");

    MEMBER(LineEditBtotalStr) << Qt::Alignment(Qt::AlignLeft);
    MEMBER(LineEditBtotal) << Qt::Alignment(Qt::AlignLeft);
    MEMBER(LineEditFirmwareVersion) << Qt::Alignment(Qt::AlignLeft);
    MEMBER(LineEditLogFileName) << Qt::Alignment(Qt::AlignLeft);
    MEMBER(LineEditAddr1) << Qt::Alignment(Qt::AlignHCenter);
    MEMBER(LineEditAddr16_2) << Qt::Alignment(Qt::AlignHCenter);
    // Not in widgets_data; it covers a regular left-aligned grid field.
    MEMBER(LineEditTemp1) << Qt::Alignment(Qt::AlignLeft);
    MEMBER(LineEditZ16_2) << Qt::Alignment(Qt::AlignLeft);
}

void TestLayout::lineEdits()
{
    QFETCH(QWidget *, widget);
    QFETCH(Qt::Alignment, horizontal);

    auto *edit = qobject_cast<QLineEdit *>(widget);
    QVERIFY(edit);
    // Every listed line edit, inside the grid or not, refuses focus.
    QCOMPARE(edit->focusPolicy(), Qt::NoFocus);
    QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, horizontal);
    QVERIFY(edit->text().isEmpty());
}

// The combo box starts empty and not editable, and the frame is a raised styled panel.
void TestLayout::fullScaleComboBoxAndFrame()
{
    QCOMPARE(dialog->ComboBoxFullScale->count(), 0);
    QVERIFY(!dialog->ComboBoxFullScale->isEditable());
    QCOMPARE(dialog->Frame3->frameShape(), QFrame::StyledPanel);
    QCOMPARE(dialog->Frame3->frameShadow(), QFrame::Raised);
    QVERIFY(dialog->ViewDiagnostic->toPlainText().isEmpty());
}

// The pages must be plain QWidget objects, not subclasses, and the first tab starts current.
void TestLayout::tabPages()
{
    QTabWidget *tabs = dialog->TabWidgetBstringData;
    QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->widget(0), dialog->string1to16);
    QCOMPARE(tabs->widget(1), dialog->string17to32);
    QCOMPARE(tabs->tabText(0), QStringLiteral("String #0  1-16"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("String #0  17-32"));
    for (QWidget *page : {dialog->string1to16, dialog->string17to32})
        QCOMPARE(page->metaObject(), &QWidget::staticMetaObject);
    QCOMPARE(dialog->string1to16->objectName(), QStringLiteral("string1to16"));
    QCOMPARE(dialog->string17to32->objectName(), QStringLiteral("string17to32"));
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestLayout::images()
{
    // The three sizes match the XPM images checked in tests/images: window icon, emblem and the
    // logo with alpha.
    QCOMPARE(dialog->windowIcon().availableSizes(), QList<QSize>{QSize(47, 43)});
    QCOMPARE(dialog->PixmapLabel3->pixmap().size(), QSize(500, 500));
    QVERIFY(dialog->PixmapLabel3->hasScaledContents());
    QCOMPARE(dialog->PixmapLabel1->pixmap().size(), QSize(152, 74));
    QVERIFY(dialog->PixmapLabel1->hasScaledContents());
    QVERIFY(dialog->PixmapLabel1->pixmap().hasAlpha());
}

// Expected colours of TextLabelVersion's palette per role in the active, inactive and disabled
// groups.
void TestLayout::versionPalette_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::addColumn<QColor>("disabled");

    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QColor grey(128, 128, 128);
    const QColor face(212, 208, 200);
    QTest::newRow("WindowText") << int(QPalette::WindowText) << QColor(0, 0, 255)
                                << QColor(0, 0, 255) << grey;
    QTest::newRow("Button") << int(QPalette::Button) << face << face << face;
    QTest::newRow("Light") << int(QPalette::Light) << white << white << white;
    // Midlight is the only role whose active colour differs from the inactive one.
    QTest::newRow("Midlight") << int(QPalette::Midlight) << QColor(233, 231, 227)
                              << QColor(243, 239, 230) << QColor(243, 239, 230);
    QTest::newRow("Dark") << int(QPalette::Dark) << QColor(106, 104, 100) << QColor(106, 104, 100)
                          << QColor(106, 104, 100);
    QTest::newRow("Mid") << int(QPalette::Mid) << QColor(141, 138, 133) << QColor(141, 138, 133)
                         << QColor(141, 138, 133);
    QTest::newRow("Text") << int(QPalette::Text) << black << black << black;
    QTest::newRow("BrightText") << int(QPalette::BrightText) << white << white << white;
    QTest::newRow("ButtonText") << int(QPalette::ButtonText) << black << black << grey;
    QTest::newRow("Base") << int(QPalette::Base) << white << white << white;
    QTest::newRow("Window") << int(QPalette::Window) << face << face << face;
    QTest::newRow("Shadow") << int(QPalette::Shadow) << black << black << black;
    QTest::newRow("Highlight") << int(QPalette::Highlight) << QColor(10, 36, 106)
                               << QColor(10, 36, 106) << QColor(10, 36, 106);
    QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << white << white << white;
}

void TestLayout::versionPalette()
{
    QFETCH(int, role);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    QFETCH(QColor, disabled);

    const auto colorRole = static_cast<QPalette::ColorRole>(role);
    const QPalette palette = dialog->TextLabelVersion->palette();
    QCOMPARE(palette.color(QPalette::Active, colorRole), active);
    QCOMPARE(palette.color(QPalette::Inactive, colorRole), inactive);
    QCOMPARE(palette.color(QPalette::Disabled, colorRole), disabled);
    // The palette must be set explicitly, not inherited from the dialog.
    QVERIFY(dialog->TextLabelVersion->testAttribute(Qt::WA_SetPalette));
}

// The translator is installed only while the dialog is built, so every text the constructor sets
// passes through translate() once, and the checks after removal show the texts are stored, not
// looked up again.
void TestLayout::textsGoThroughTranslation()
{
    TaggingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    VorezuveDerareBase translated;
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(translated.windowTitle(), QStringLiteral("<Mavlit B-sensor Monitoring System>"));
    QCOMPARE(translated.TabWidgetBstringData->tabText(1), QStringLiteral("<String #0  17-32>"));
    QCOMPARE(translated.TextLabelAddr16_2->text(), QStringLiteral("<32>"));

    // Counts each non-empty visible text and tool tip; line edits show no text, so only their tool
    // tips count.
    int texts = 0;
    for (const QWidget *widget : layoutWidgets(&translated)) {
        for (const QString &text : {visibleText(widget), widget->toolTip()}) {
            if (text.isEmpty())
                continue;
            ++texts;
            QVERIFY2(text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>')),
                     qPrintable(widget->objectName() + QLatin1String(": ") + text));
        }
    }
    // Outside the grid 16 labels, 10 buttons, 3 check boxes and 6 group titles with text,
    // and 20 tool tips; 2 x 21 grid labels.
    QCOMPARE(texts, 16 + 10 + 3 + 6 + 20 + 42);
}

// Moves every checked attribute away from the layout value: fields to another family at 10 points,
// grid labels to 14-point normal, TextLabelName2 to another family at 20-point normal,
// SpinBoxBaddr to another family.
void TestLayout::disturbFonts(VorezuveDerareBase *dialog)
{
    for (QWidget *page : {dialog->string1to16, dialog->string17to32}) {
        for (QLineEdit *field : page->findChildren<QLineEdit *>())
            field->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Normal, false));
        for (QLabel *label : page->findChildren<QLabel *>()) {
            QFont font = label->font();
            font.setPointSize(14);
            font.setWeight(QFont::Normal);
            label->setFont(font);
        }
    }
    QFont name2 = dialog->TextLabelName2->font();
    name2.setFamily(QStringLiteral("Courier"));
    name2.setPointSize(20);
    name2.setWeight(QFont::Normal);
    dialog->TextLabelName2->setFont(name2);
    QFont baddr = dialog->SpinBoxBaddr->font();
    baddr.setFamily(QStringLiteral("Courier"));
    dialog->SpinBoxBaddr->setFont(baddr);
}

// Headings are checked only for weight, since their size follows the application font.
void TestLayout::checkLayoutFonts(VorezuveDerareBase *dialog, const QString &gridFamily)
{
    for (const char *suffix : PageSuffixes) {
        for (const QString &name : gridNames(QLatin1String(suffix))) {
            const QWidget *widget = dialog->findChild<QWidget *>(name);
            QVERIFY2(widget, qPrintable(name));
            const QFont font = widget->font();
            if (qobject_cast<const QLineEdit *>(widget)) {
                QCOMPARE(font.pointSize(), 6);
                QCOMPARE(font.family(), gridFamily);
                QCOMPARE(font.weight(), QFont::Normal);
            } else if (isRowLabel(name)) {
                QCOMPARE(font.pointSize(), 10);
                QCOMPARE(font.weight(), QFont::Bold);
            } else {
                QCOMPARE(font.weight(), QFont::Bold);
            }
        }
    }
    // Both widgets must have their Unicode family back, whatever family was set on them before.
    QCOMPARE(dialog->TextLabelName2->font().family(), UnicodeFamily);
    QCOMPARE(dialog->TextLabelName2->font().pointSize(), 10);
    QCOMPARE(dialog->TextLabelName2->font().weight(), QFont::Bold);
    QCOMPARE(dialog->SpinBoxBaddr->font().family(), UnicodeFamily);
}

// Only an application font change is expected to bring back the layout fonts; the other two events
// leave them alone.
void TestLayout::fontsAfterEvent_data()
{
    QTest::addColumn<int>("eventType");
    QTest::addColumn<bool>("reapplied");

    QTest::newRow("ApplicationFontChange") << int(QEvent::ApplicationFontChange) << true;
    QTest::newRow("FontChange") << int(QEvent::FontChange) << false;
    QTest::newRow("LanguageChange") << int(QEvent::LanguageChange) << false;
}

// Each row builds its own dialog, since disturbFonts changes fonts that the shared dialog must
// keep.
void TestLayout::fontsAfterEvent()
{
    QFETCH(int, eventType);
    QFETCH(bool, reapplied);

    VorezuveDerareBase fresh;
    disturbFonts(&fresh);

    QEvent event(static_cast<QEvent::Type>(eventType));
    // The dialog's own handling of these events is kept, and they all count as handled.
    QVERIFY(QCoreApplication::sendEvent(&fresh, &event));

    if (reapplied) {
        // The fields keep the family disturbFonts gave them, while size and weight return to the
        // layout values.
        checkLayoutFonts(&fresh, QStringLiteral("Arial"));
    } else {
        // Each disturbed value survives: 10-point fields, normal-weight labels and the changed
        // family.
        QCOMPARE(fresh.LineEditX1->font().pointSize(), 10);
        QCOMPARE(fresh.TextLabelAddr1_2->font().weight(), QFont::Normal);
        QCOMPARE(fresh.TextLabelZ->font().weight(), QFont::Normal);
        QCOMPARE(fresh.TextLabelName2->font().family(), QStringLiteral("Courier"));
    }
}

// Sends a real application font change and checks which layout fonts return and which application
// attributes pass through.
void TestLayout::fontsAfterApplicationFontChange()
{
    VorezuveDerareBase fresh;
    // Saved before the change to prove that an explicitly set font is left untouched.
    const QFont ownBefore = fresh.LineEditBtotal->font();
    // Only the value fields get a family here; the rest follow the application font.
    for (QWidget *page : {fresh.string1to16, fresh.string17to32}) {
        for (QLabel *label : page->findChildren<QLabel *>()) {
            QFont font = label->font();
            font.setWeight(QFont::Normal);
            label->setFont(font);
        }
    }
    // Only first-page fields get a family of their own, so the two pages show the difference
    // between a set and an inherited family.
    for (QLineEdit *field : fresh.string1to16->findChildren<QLineEdit *>())
        field->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Normal, false));

    // A family and size unlike the layout's, so inherited attributes can be told from reapplied
    // ones.
    const QFont applicationFont(QStringLiteral("DejaVu Serif"), 15);
    QApplication::setFont(applicationFont);
    QCoreApplication::processEvents();

    // A widget without a font of its own takes the new application font wholesale.
    QCOMPARE(fresh.TextLabelString->font().family(), applicationFont.family());
    QCOMPARE(fresh.TextLabelString->font().pointSize(), 15);
    // One whose font was only set explicitly keeps it.
    QCOMPARE(fresh.LineEditBtotal->font(), ownBefore);

    // The set family stays while the size returns to 6.
    QCOMPARE(fresh.LineEditX1->font().family(), QStringLiteral("Arial"));
    QCOMPARE(fresh.LineEditX1->font().pointSize(), 6);
    // Without a family of its own the field takes the application family, still at 6 points.
    QCOMPARE(fresh.LineEditX1_2->font().family(), applicationFont.family());
    QCOMPARE(fresh.LineEditX1_2->font().pointSize(), 6);
    // Row labels return to 10-point bold in the application family.
    QCOMPARE(fresh.TextLabelAddr5->font().pointSize(), 10);
    QCOMPARE(fresh.TextLabelAddr5->font().weight(), QFont::Bold);
    QCOMPARE(fresh.TextLabelAddr5->font().family(), applicationFont.family());
    // Headings become bold again but take the new application size of 15.
    QCOMPARE(fresh.TextLabelY_2->font().weight(), QFont::Bold);
    QCOMPARE(fresh.TextLabelY_2->font().pointSize(), 15);
    // TextLabelName1 keeps its 12-point layout size, and TextLabelVersion's bold weight survives.
    QCOMPARE(fresh.TextLabelName1->font().pointSize(), 12);
    QCOMPARE(fresh.TextLabelVersion->font().weight(), QFont::Bold);
}

// Generates main(), which creates the application object the widgets need before running the
// slots.
QTEST_MAIN(TestLayout)

#include "tst_layout.moc"
