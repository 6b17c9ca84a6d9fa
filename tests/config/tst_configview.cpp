// The module table as the window shows it: the totals, the string on display and its page,
// the marked modules, the full scale, the node-ID entry, and the buttons that start the
// operations on the table. What the session does with them is tst_config's.
#include "cobid.h"
#include "dialogfixture.h"
#include "examplenode.h"
#include "myspinbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

namespace {

// Node ID that the scripted dialog addresses: it is added to CobId::SdoRequest for the expected
// SDO identifier and matches the node-ID entry's start value that tst_dialog checks.
constexpr int NodeId = 24;

// The Base colour of the Active group is the background of an entry, so comparing it tells a
// marked field from a normal one.
QColor baseColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

// Compared with baseColour to find marked fields; tst_dialog checks that the grid's marked palette
// has this Base colour.
const QColor Yellow(QStringLiteral("yellow"));
} // namespace

// Without this declaration QList<DtrxModule> could not be a QTest data column, and addColumn and
// QFETCH below would not compile.
Q_DECLARE_METATYPE(QList<DtrxModule>)

class TestConfigView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readShowsTable_data();
    void readShowsTable();
    void switchingStrings();
    void markedModules();
    void switchingWithoutTable();
    void gaussBox();
    void nodeIdTyped_data();
    void nodeIdTyped();

    void operationButtons_data();
    void operationButtons();
    void probeAndRemoveShown();

private:
    // Example node that runs for the whole test program; it is started once and reset before every
    // test function.
    std::unique_ptr<DtrxNodeRunner> node;
};

// The metatype is registered before any data function builds rows of QList<DtrxModule>.
void TestConfigView::initTestCase()
{
    qRegisterMetaType<QList<DtrxModule>>();
    node = examplenode::start();
}

// init runs before every test function and every data row, so a table set by one test never
// reaches the next; a failed reset fails the test at once.
void TestConfigView::init()
{
    QVERIFY(examplenode::reset(*node));
}

// Destroys the node runner after the last test, before QTEST_MAIN returns.
void TestConfigView::cleanupTestCase()
{
    node.reset();
}

// Each row gives the table put on the node, the expected module total and the expected count on
// string 0, which is shown after a read. An empty string in both columns means nothing is shown.
void TestConfigView::readShowsTable_data()
{
    QTest::addColumn<QList<DtrxModule>>("modules");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("onString0");

    QTest::newRow("three modules") << examplenode::modules() << "3"
                                   << "1";
    QTest::newRow("no modules") << QList<DtrxModule>() << "0"
                                << "0";
    // A table the node contradicts is not shown.
    QTest::newRow("string 4") << QList<DtrxModule>{{3, 0, 0}, {7, 4, 0}} << QString() << QString();
}

// The firmware version is expected for every row, also for the table that is not shown, so the
// read itself goes through even when the table is refused.
void TestConfigView::readShowsTable()
{
    QFETCH(QList<DtrxModule>, modules);
    QFETCH(QString, total);
    QFETCH(QString, onString0);

    // The table goes on the node before the dialog exists, so the dialog's first read meets it.
    QVERIFY(node->setTable(modules));
    auto dialog = fixture::makeDialog();
    // Clicking the button, rather than calling readConfig, also checks that the button is wired to
    // the read.
    QTest::mouseClick(dialog->PushButtonReadConfig, Qt::LeftButton);

    QCOMPARE(dialog->LineEditFirmwareVersion->text(), QStringLiteral("MAVL.0130"));
    QCOMPARE(dialog->LineEditBtotal->text(), total);
    QCOMPARE(dialog->LineEditBtotalStr->text(), onString0);
}

// Uses the example table that init restores: string 1 holds two modules, and there are three
// modules in all.
void TestConfigView::switchingStrings()
{
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    // The second page is selected before the string changes; the check below shows the string
    // switch keeps that page.
    dialog->TabWidgetBstringData->setCurrentIndex(1);
    dialog->SpinBoxStringID->setValue(1);

    QCOMPARE(dialog->currentString(), 1);
    // Each page is labelled with the string number and its row range, 16 rows to a page.
    QCOMPARE(dialog->TabWidgetBstringData->tabText(0), QStringLiteral("String #1  1-16"));
    QCOMPARE(dialog->TabWidgetBstringData->tabText(1), QStringLiteral("String #1  17-32"));
    QCOMPARE(dialog->TabWidgetBstringData->currentIndex(), 1);
    QCOMPARE(dialog->LineEditBtotalStr->text(), QStringLiteral("2"));
    QCOMPARE(dialog->LineEditBtotal->text(), QStringLiteral("3"));
    // The modules of string 1 fill rows 0 and 1 in table order (5, then 2); every row past them is
    // disabled and emptied.
    QCOMPARE(dialog->grid().addressFields[0]->text(), QStringLiteral("5"));
    QCOMPARE(dialog->grid().addressFields[1]->text(), QStringLiteral("2"));
    for (int row = 0; row < 2; ++row)
        QVERIFY(dialog->grid().zFields[row]->isEnabled());
    for (int row = 2; row < VorezuveDerare::RowCount; ++row) {
        QVERIFY(!dialog->grid().addressFields[row]->isEnabled());
        QVERIFY(dialog->grid().addressFields[row]->text().isEmpty());
    }

    // Wrapping backwards from string 0 shows string 3.
    dialog->SpinBoxStringID->setValue(0);
    dialog->SpinBoxStringID->stepDown();
    // The count of 0 shows that the example table puts no module on string 3.
    QCOMPARE(dialog->currentString(), 3);
    QCOMPARE(dialog->LineEditBtotalStr->text(), QStringLiteral("0"));
}

void TestConfigView::markedModules()
{
    // By the comments below, the second value places a module on a string and the nonzero last
    // value is what marks module 4. String 0 holds 9 and then 4, so 4 lands in row 1.
    QVERIFY(node->setTable({{5, 1, 0}, {9, 0, 0}, {2, 1, 0}, {4, 0, 0x10}}));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    // The colour checks below rely on the table having been accepted, not refused as a
    // contradicted one.
    QVERIFY(dialog->session()->config().configValid);

    // String 0 is shown: 9 is fine, 4 is marked; the total is marked too.
    QCOMPARE(baseColour(dialog->grid().addressFields[0]), baseColour(dialog->LineEditAddr1_2));
    QCOMPARE(baseColour(dialog->grid().addressFields[1]), Yellow);
    // The whole row is marked, the Z field as well as the address.
    QCOMPARE(baseColour(dialog->grid().zFields[1]), Yellow);
    QCOMPARE(baseColour(dialog->LineEditBtotal), Yellow);

    // String 2 is empty: row 1 stays yellow, disabled and empty, and so does the total.
    dialog->SpinBoxStringID->setValue(2);
    // Row 1 keeps its mark although string 2 gives it no module: the colour is left as it was when
    // the row is emptied.
    QCOMPARE(baseColour(dialog->grid().addressFields[1]), Yellow);
    QVERIFY(!dialog->grid().addressFields[1]->isEnabled());
    QVERIFY(dialog->grid().addressFields[1]->text().isEmpty());
    QCOMPARE(baseColour(dialog->LineEditBtotal), Yellow);

    // String 1 has a fine module in row 1: the normal look returns.
    dialog->SpinBoxStringID->setValue(1);
    // Row 1 now holds module 2, whose last value is 0.
    QVERIFY(baseColour(dialog->grid().addressFields[1]) != Yellow);

    // With no marked module anywhere the total is normal again.
    QVERIFY(node->setTable(examplenode::modules()));
    dialog->readConfig();
    QVERIFY(baseColour(dialog->LineEditBtotal) != Yellow);
}

// Before any read, switching strings still relabels the page but fills neither the totals nor the
// rows.
void TestConfigView::switchingWithoutTable()
{
    auto dialog = fixture::makeDialog();
    dialog->SpinBoxStringID->setValue(2);
    QCOMPARE(dialog->TabWidgetBstringData->tabText(0), QStringLiteral("String #2  1-16"));
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    QVERIFY(dialog->LineEditBtotalStr->text().isEmpty());
    QVERIFY(!dialog->grid().addressFields[0]->isEnabled());
}

// Three rows get text, although string 0 of the example table fills only row 0; the check on row 1
// shows that a row without a module keeps its text.
void TestConfigView::gaussBox()
{
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    for (int row = 0; row < 3; ++row) {
        dialog->grid().temperatureFields[row]->setText(QStringLiteral("21.00"));
        dialog->grid().xFields[row]->setText(QStringLiteral("1"));
        dialog->grid().yFields[row]->setText(QStringLiteral("2"));
        dialog->grid().zFields[row]->setText(QStringLiteral("3"));
    }
    QTest::mouseClick(dialog->CheckBoxGauss, Qt::LeftButton);
    // Checking Gauss enables the full-scale choice and clears the X, Y and Z fields of the filled
    // row. Temperature and address stay.
    QVERIFY(dialog->ComboBoxFullScale->isEnabled());
    // String 0 holds one module: only its Hall fields are cleared.
    QVERIFY(dialog->grid().xFields[0]->text().isEmpty());
    QVERIFY(dialog->grid().zFields[0]->text().isEmpty());
    QCOMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("21.00"));
    QCOMPARE(dialog->grid().addressFields[0]->text(), QStringLiteral("9"));
    QCOMPARE(dialog->grid().xFields[1]->text(), QStringLiteral("1"));

    dialog->grid().xFields[0]->setText(QStringLiteral("7"));
    // Emitting activated directly stands for the user picking the third full scale; that choice
    // clears the Hall fields again.
    emit dialog->ComboBoxFullScale->activated(2);
    QVERIFY(dialog->grid().xFields[0]->text().isEmpty());

    // The second click unchecks Gauss and disables the full-scale choice again.
    QTest::mouseClick(dialog->CheckBoxGauss, Qt::LeftButton);
    QVERIFY(!dialog->ComboBoxFullScale->isEnabled());
}

// Each row gives the text typed into the node-ID entry and the node ID the session must hold
// afterwards.
void TestConfigView::nodeIdTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("nodeId");

    // 130 is out of range: the node keeps 13 from the keystroke before.
    QTest::newRow("130") << QStringLiteral("130") << 13;
    QTest::newRow("25") << QStringLiteral("25") << 25;
}

// Every keystroke in the node-ID entry reaches the session, also one that takes the number
// out of range, and empties what was shown of the old node; the box itself falls back to a
// value in range when the entry is taken over.
void TestConfigView::nodeIdTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, nodeId);

    auto dialog = fixture::makeDialog();
    // nodeIdSpinBox is the MySpinBox copy, whose valueChanged carries the entry's text, not an
    // int.
    MySpinBox *box = dialog->nodeIdSpinBox;
    QSignalSpy texts(box, &MySpinBox::valueChanged);
    // Selecting all lets the keystrokes replace the start value instead of adding to it.
    box->selectAll();
    // Every character but the last is typed before any table is shown, so that only the last
    // keystroke is checked for emptying the display. For "130" this types "13".
    QTest::keyClicks(box, typed.chopped(1));
    // A table and a firmware version are put on display by hand; the last keystroke must take all
    // of them away.
    fixture::setTable(*dialog, {{5, 9}});
    dialog->displayConfig();
    dialog->LineEditFirmwareVersion->setText(QStringLiteral("MAVL.0130"));

    QTest::keyClick(box, typed.back().toLatin1());
    // The entry shows the whole typed text, "130" included, and the last signal carries it
    // unchanged.
    QCOMPARE(box->text(), typed);
    QCOMPARE(texts.constLast().at(0).toString(), typed);
    QCOMPARE(dialog->nodeHandle()->nodeID(), nodeId);
    QVERIFY(dialog->LineEditFirmwareVersion->text().isEmpty());
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    QVERIFY(!dialog->grid().addressFields[0]->isEnabled());

    // interpretText stands for the entry being taken over. For "130" the box falls back to 13, and
    // its text is rewritten to match.
    box->interpretText();
    QCOMPARE(box->value(), nodeId);
    QCOMPARE(box->text(), QString::number(nodeId));
    QCOMPARE(dialog->nodeHandle()->nodeID(), nodeId);
}

// Each row names the button, whether the probe-all box stays checked, and the identifier and bytes
// of the first frame that must be written.
void TestConfigView::operationButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("all");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QByteArray>("request");

    // SDO requests go to CobId::SdoRequest plus NodeId, so the expected identifier follows the
    // node that the dialog addresses.
    const int sdo = CobId::SdoRequest + NodeId;
    QTest::newRow("probe all") << "probe" << true << sdo << QByteArray::fromHex("40005b0000000000");
    QTest::newRow("probe 17") << "probe" << false << sdo << QByteArray::fromHex("40015b1100000000");
    QTest::newRow("remove 17") << "remove" << false << sdo
                               << QByteArray::fromHex("40025b1100000000");
    // The reset goes to the NMT identifier with a two-byte payload; int() matches the int column.
    QTest::newRow("reset") << "reset" << true << int(CobId::Nmt) << QByteArray::fromHex("8118");
}

// Each button starts its operation with the address the entries give, under the wait cursor,
// which is gone once the operation has ended.
void TestConfigView::operationButtons()
{
    QFETCH(QString, button);
    QFETCH(bool, all);
    QFETCH(int, identifier);
    QFETCH(QByteArray, request);

    // The scripted dialog's port keeps every written frame in its written list instead of sending
    // it.
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // Unchecking probe-all enables the module address entry and the Remove button, so
    // single-module rows can address module 17.
    if (!all) {
        QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
        QVERIFY(dialog->moduleAddressSpinBox->isEnabled());
        QVERIFY(dialog->PushButtonRemove->isEnabled());
        dialog->moduleAddressSpinBox->setValue(17);
    }
    QList<Qt::CursorShape> cursors;
    // Records the override cursor at each diagnostic the session emits while the operation runs;
    // with no override it records the arrow.
    connect(dialog->session(), &MonitorSession::diagnostic, this, [&cursors] {
        const QCursor *cursor = QApplication::overrideCursor();
        cursors << (cursor ? cursor->shape() : Qt::ArrowCursor);
    });
    // Any name other than probe or remove selects Reset.
    QPushButton *clicked = button == QLatin1String("probe")    ? dialog->PushButtonProbe
                           : button == QLatin1String("remove") ? dialog->PushButtonRemove
                                                               : dialog->PushButtonReset;
    QTest::mouseClick(clicked, Qt::LeftButton);

    QVERIFY(!port->written.empty());
    const CanMessage &sent = port->written.front();
    QCOMPARE(sent.id(), identifier);
    // Compares data and length together, so a frame of the right bytes but the wrong length fails:
    // eight bytes for the SDO rows, two for the reset.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sent.data()), sent.length()), request);
    QVERIFY(!cursors.isEmpty());
    QCOMPARE(cursors.constFirst(), Qt::WaitCursor);
    // Once the click returns no override cursor is left, so the operation has ended and given the
    // cursor back within the click.
    QVERIFY(!QApplication::overrideCursor());
}

// A table that shrinks leaves no row of the module that went.
void TestConfigView::probeAndRemoveShown()
{
    // Adds module 17 as a spare in the node's layout; the QVERIFY checks setLayout's result. The
    // probe below then finds the module.
    QVERIFY(node->call([](DtrxNode &n) {
        DtrxLayout layout = n.layout();
        layout.spares = {{17, 0, 0}};
        return n.setLayout(layout, nullptr);
    }));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    // Unchecks probe-all, so that the address entry is enabled for the single-module probe and
    // remove.
    QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
    dialog->moduleAddressSpinBox->setValue(17);

    QTest::mouseClick(dialog->PushButtonProbe, Qt::LeftButton);
    // After the probe, 17 takes row 1 of string 0, behind 9, and the total grows from 3 to 4.
    QCOMPARE(dialog->grid().addressFields[1]->text(), QStringLiteral("17"));
    QCOMPARE(dialog->LineEditBtotal->text(), QStringLiteral("4"));

    dialog->moduleAddressSpinBox->setValue(9);
    QTest::mouseClick(dialog->PushButtonRemove, Qt::LeftButton);
    // Removing 9 moves 17 up to row 0 and disables row 1, so no row of 9 is left.
    QCOMPARE(dialog->grid().addressFields[0]->text(), QStringLiteral("17"));
    QVERIFY(!dialog->grid().addressFields[1]->isEnabled());
    QCOMPARE(dialog->LineEditBtotal->text(), QStringLiteral("3"));
}

// QTEST_MAIN builds the widget application and runs the private slots in declaration order; the
// moc include is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestConfigView)
#include "tst_configview.moc"
