// The read-out as the window shows it: the values of the string on display in the unit the
// entries choose, the marks of modules an emergency named, the read-out button. What the
// session decides is tst_readout's.
#include "dialogfixture.h"
#include "myspinbox.h"
#include "readoutframes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using fixture::messages;
using namespace readoutframes;

namespace {

// The table shown, as a read would show it.
void setTable(VorezuveDerare &dialog, const QList<QList<int>> &strings)
{
    fixture::setTable(dialog, strings);
    dialog.clearDisplay();
    dialog.displayConfig();
}

} // namespace

class TestReadoutView : public QObject
{
    Q_OBJECT

private slots:
    void shownValues_data();
    void shownValues();
    void otherStringNotShown();
    void cycleEndKeepsShownValues();
    void displayWhileRunning();
    void emergencyMarks_data();
    void emergencyMarks();
    void heldButtonHoldsTheWatch();
    void readoutButton();
};

void TestReadoutView::shownValues_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("gauss");
    QTest::addColumn<int>("scaleItem");
    QTest::addColumn<QString>("shown");

    const auto raw = [](int channel, quint8 b3, quint8 b4, quint8 b5, quint8 b2 = 0) {
        return measurement(7, channel, b3, b4, b5, b2);
    };
    QTest::newRow("100") << raw(0, 0x64, 0, 0) << false << 0 << "100";
    QTest::newRow("-1") << raw(1, 0xFF, 0xFF, 0xFF) << false << 0 << "-1";
    QTest::newRow("min") << raw(2, 0, 0, 0x80) << false << 0 << "-8388608";
    QTest::newRow("max") << raw(0, 0xFF, 0xFF, 0x7F) << false << 0 << "8388607";
    QTest::newRow("2.5T full") << raw(1, 0xFF, 0xFF, 0x7F) << true << 1 << "25000";
    QTest::newRow("1.4T full") << raw(2, 0xFF, 0xFF, 0x7F) << true << 2 << "14000";
    QTest::newRow("4.5T negative") << measurementOf(7, 0, -8388607) << true << 0 << "-45000";
    QTest::newRow("1.4T 600") << measurementOf(7, 0, 600) << true << 2 << "1";
    QTest::newRow("1.4T 599") << measurementOf(7, 0, 599) << true << 2 << "0";
    QTest::newRow("1.4T -599 toward zero") << measurementOf(7, 0, -599) << true << 2 << "0";
    QTest::newRow("temperature") << measurementOf(7, 3, 25000) << false << 0 << "25.00";
    QTest::newRow("temperature 250") << measurementOf(7, 3, 250) << true << 2 << "0.25";
    QTest::newRow("temperature -120") << measurementOf(7, 3, -120) << false << 0 << "-0.12";
}

void TestReadoutView::shownValues()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, gauss);
    QFETCH(int, scaleItem);
    QFETCH(QString, shown);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // Address 9 is the highest, so no cycle ends and the collected value stays visible.
    setTable(*dialog, {{7, 9}});
    dialog->CheckBoxGauss->setChecked(gauss);
    dialog->ComboBoxFullScale->setCurrentIndex(scaleItem);
    port->queue(MeasurementId, frame);
    dialog->getData();

    const int channel = frame[1];
    QLineEdit *fields[] = {dialog->grid().xFields[0], dialog->grid().yFields[0], dialog->grid().zFields[0],
                           dialog->grid().temperatureFields[0]};
    QCOMPARE(fields[channel]->text(), shown);
}

void TestReadoutView::otherStringNotShown()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{1}, {}, {3, 4, 5, 6, 40}});
    port->queue(MeasurementId, measurementOf(6, 1, 1234));
    dialog->getData();
    QVERIFY(dialog->grid().yFields[3]->text().isEmpty());
    QVERIFY(dialog->grid().yFields[0]->text().isEmpty());
}

void TestReadoutView::cycleEndKeepsShownValues()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{3}, {8}});
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        port->queue(MeasurementId, measurementOf(3, channel, 30 + channel));
        port->queue(MeasurementId, measurementOf(8, channel, 80 + channel));
    }
    dialog->getData();
    QCOMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("0.03"));
}

void TestReadoutView::displayWhileRunning()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // Address 9 is the highest and never sends: no cycle ends.
    setTable(*dialog, {{3, 4, 9}});
    dialog->PushButtonStartStopReadout->setChecked(true);

    // Runs close together: the first refreshes the fields, the next ones wait for it.
    port->queue(MeasurementId, measurementOf(3, 3, 1000));
    dialog->getData();
    QCOMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("1.00"));
    port->queue(MeasurementId, measurementOf(3, 3, 1100));
    port->queue(MeasurementId, measurementOf(4, 3, 2500));
    dialog->getData();
    // Values waiting when their module reports an emergency, or when the unit changes,
    // never show up in the cleared fields.
    port->queue(MeasurementId, measurementOf(4, 3, 3000));
    port->queue(MeasurementId, measurementOf(3, 1, 5));
    port->queue(EmergencyId, QByteArray::fromHex("0050005104000000"));
    dialog->getData();
    dialog->CheckBoxGauss->setChecked(true);
    dialog->checkBoxGaussChanged();
    // Without a cycle end the newest value still reaches its field.
    QTRY_COMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("1.10"));
    QTest::qWait(100);
    QVERIFY(dialog->grid().temperatureFields[1]->text().isEmpty());
    QVERIFY(dialog->grid().yFields[0]->text().isEmpty());

    // Stopping shows what the last runs read.
    port->queue(MeasurementId, measurementOf(3, 3, 1230));
    dialog->getData();
    port->queue(MeasurementId, measurementOf(3, 3, 1240));
    dialog->getData();
    dialog->PushButtonStartStopReadout->setChecked(false);
    dialog->stopReadout();
    QCOMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("1.24"));
}

void TestReadoutView::emergencyMarks_data()
{
    QTest::addColumn<QList<QList<int>>>("strings");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("rowMarked");
    QTest::addColumn<bool>("totalMarked");

    QTest::newRow("module on the string shown")
        << QList<QList<int>>{{12, 20}} << QByteArray::fromHex("005000510C000AFF") << true << true;
    QTest::newRow("module on another string")
        << QList<QList<int>>{{4}, {12, 7}, {}, {12}} << QByteArray::fromHex("005000530C000000")
        << false << true;
    QTest::newRow("no module named")
        << QList<QList<int>>{{12, 20}} << QByteArray::fromHex("005000550C000000") << false << false;
}

// A marked module's row takes the marked look and loses its values; the total is marked
// whichever string holds the module.
void TestReadoutView::emergencyMarks()
{
    QFETCH(QList<QList<int>>, strings);
    QFETCH(QByteArray, frame);
    QFETCH(bool, rowMarked);
    QFETCH(bool, totalMarked);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, strings);
    dialog->grid().temperatureFields[0]->setText(QStringLiteral("1.00"));
    port->queue(EmergencyId, frame);
    dialog->getData();
    QCOMPARE(dialog->grid().addressFields[0]->palette() == dialog->grid().markedPalette, rowMarked);
    QCOMPARE(dialog->LineEditBtotal->palette() == dialog->grid().markedPalette, totalMarked);
    QCOMPARE(dialog->grid().temperatureFields[0]->text().isEmpty(), rowMarked);
}

// The read-out button held down holds the watch: a boot-up waits for its release.
void TestReadoutView::heldButtonHoldsTheWatch()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    port->queue(BootupId, QByteArray::fromHex("00"));
    dialog->PushButtonStartStopReadout->setDown(true);
    dialog->getUnexpectedMessages();
    QCOMPARE(port->pending(BootupId), 1);
    dialog->PushButtonStartStopReadout->setDown(false);
    dialog->getUnexpectedMessages();
    QCOMPARE(port->pending(BootupId), 0);
    QCOMPARE(messages(*dialog).value(0), QStringLiteral("###BOOTUP message received"));
}

// The button starts and stops the session's read-out; while it runs, what would disturb it
// is disabled.
void TestReadoutView::readoutButton()
{
    auto dialog = fixture::makeScriptedDialog();
    setTable(*dialog, {{1}});
    dialog->SpinBoxInterval->setValue(5);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QVERIFY(dialog->session()->readoutRunning());
    QCOMPARE(dialog->session()->intervalSeconds(), 5);
    QCOMPARE(dialog->PushButtonStartStopReadout->text(), QStringLiteral("Stop"));
    for (QWidget *widget : {static_cast<QWidget *>(dialog->PushButtonStartStopLog),
                            static_cast<QWidget *>(dialog->PushButtonReset),
                            static_cast<QWidget *>(dialog->PushButtonProbe),
                            static_cast<QWidget *>(dialog->CheckBoxProbeAll),
                            static_cast<QWidget *>(dialog->nodeIdSpinBox),
                            static_cast<QWidget *>(dialog->SpinBoxInterval)})
        QVERIFY(!widget->isEnabled());

    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QVERIFY(!dialog->session()->readoutRunning());
    QCOMPARE(dialog->PushButtonStartStopReadout->text(), QStringLiteral("Start"));
    QVERIFY(dialog->SpinBoxInterval->isEnabled());
    QVERIFY(dialog->nodeIdSpinBox->isEnabled());
    // The health check learns who stopped it.
    QCOMPARE(dialog->status().readoutStoppedBy, QStringLiteral("the operator"));
}

QTEST_MAIN(TestReadoutView)
#include "tst_readoutview.moc"
