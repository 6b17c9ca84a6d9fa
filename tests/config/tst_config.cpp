// The module table: reading it from the node, showing it string by string, choosing the
// node, and probe, remove and reset. The real dialog runs against the simulated node, or
// against a scripted port where a failure must hit one exact request.
#include "cobid.h"
#include "dialogfixture.h"
#include "myspinbox.h"
#include "objectindex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using fixture::messages;

namespace {

constexpr int NodeId = 24;
constexpr int SdoRequestId = CobId::SdoRequest + NodeId;
constexpr int SdoReplyId = CobId::SdoResponse + NodeId;
// The node's objects, named short for the scripts.
constexpr quint16 Version = ObjectIndex::FirmwareVersion;
constexpr quint16 Table = ObjectIndex::ModuleTable;
constexpr quint16 String = ObjectIndex::ModuleString;

int status(int address)
{
    return ObjectIndex::ModuleStatusBase + address;
}

QList<DtrxModule> exampleModules()
{
    // Listed by the node in this order: address 5 on string 1, 9 on string 0, 2 on string 1.
    return {{5, 1, 0}, {9, 0, 0}, {2, 1, 0}};
}

QList<DtrxModule> modulesOnString(int count, int string, int firstAddress)
{
    QList<DtrxModule> modules;
    for (int i = 0; i < count; ++i)
        modules.append({firstAddress + i, string, 0});
    return modules;
}

QColor baseColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

const QColor Yellow(QStringLiteral("yellow"));
} // namespace

Q_DECLARE_METATYPE(QList<DtrxModule>)

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readTable_data();
    void readTable();
    void statusUploadOrder();
    void silentNodeKeepsTable();
    void failureAtEachUpload_data();
    void failureAtEachUpload();
    void totalOutOfRange_data();
    void totalOutOfRange();

    void switchingStrings();
    void markedModules();
    void switchingWithoutTable();
    void gaussBox();
    void nodeIdTyped_data();
    void nodeIdTyped();

    void operationRequests_data();
    void operationRequests();
    void probeAllRediscovers();
    void probeAndRemoveOne();
    void failedOperations_data();
    void failedOperations();
    void resetWithBootup();
    void resetWithoutBootup();
    void resetNotSent();
    void resetWaitsForBootup();
    void waitsComeFromTheTimeouts();

private:
    std::unique_ptr<DtrxNodeRunner> node;
};

void TestConfig::initTestCase()
{
    qRegisterMetaType<QList<DtrxModule>>();
    node = fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()), exampleModules());
}

void TestConfig::init()
{
    DtrxLayout layout = DtrxLayout::defaultLayout();
    layout.modules = exampleModules();
    layout.spares.clear();
    layout.timings = node->timings();
    QVERIFY(node->setLayout(layout));
    QVERIFY(node->setFaults(DtrxFaults()));
}

void TestConfig::cleanupTestCase()
{
    node.reset();
}

void TestConfig::readTable_data()
{
    QTest::addColumn<QList<DtrxModule>>("modules");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<int>>("firstAddresses");
    QTest::addColumn<int>("highest");
    QTest::addColumn<QStringList>("tail");

    QTest::newRow("three modules")
        << exampleModules() << true << QList<int>{1, 2, 0, 0} << QList<int>{9, 5, -1, -1} << 9
        << QStringList{"B-sensor configuration read"};
    QTest::newRow("no modules") << QList<DtrxModule>() << true << QList<int>{0, 0, 0, 0}
                                << QList<int>{-1, -1, -1, -1} << -1
                                << QStringList{"B-sensor configuration read"};
    QTest::newRow("string 4") << QList<DtrxModule>{{3, 0, 0}, {7, 4, 0}} << false
                              << QList<int>{1, 0, 0, 0} << QList<int>{3, -1, -1, -1} << 7
                              << QStringList{"###Mismatch in total number of modules found "};
    QStringList tooMany{"###Too many B-modules in config: can't read stat",
                        "B-sensor configuration read"};
    QTest::newRow("33 on one string")
        << modulesOnString(33, 2, 100) << true << QList<int>{0, 0, 33, 0}
        << QList<int>{-1, -1, 100, -1} << 132 << tooMany;
}

void TestConfig::readTable()
{
    QFETCH(QList<DtrxModule>, modules);
    QFETCH(bool, valid);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, firstAddresses);
    QFETCH(int, highest);
    QFETCH(QStringList, tail);

    QVERIFY(node->setTable(modules));
    auto dialog = fixture::makeDialog();
    QTest::mouseClick(dialog->PushButtonReadConfig, Qt::LeftButton);

    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.value(0), QStringLiteral("Read DTRX firmware version MAVL.0130, node 24"));
    QCOMPARE(dialog->LineEditFirmwareVersion->text(), QStringLiteral("MAVL.0130"));
    QCOMPARE(shown.mid(shown.size() - tail.size()), tail);
    QCOMPARE(dialog->session()->config().configValid, valid);
    int total = 0;
    for (int s = 0; s < MaxStrings; ++s) {
        QCOMPARE(dialog->session()->config().moduleCount[s], counts[s]);
        QCOMPARE(dialog->session()->config().moduleAddress[s][0], firstAddresses[s]);
        total += counts[s];
    }
    QCOMPARE(dialog->session()->config().highestAddress, highest);
    if (valid) {
        QCOMPARE(dialog->session()->config().totalModules, total);
        QCOMPARE(dialog->LineEditBtotal->text(), QString::number(total));
        QCOMPARE(dialog->LineEditBtotalStr->text(), QString::number(counts[0]));
    } else {
        QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    }
    // Slots beyond what a string holds stay empty, also past the 32nd module.
    if (counts[2] > MaxModulesPerString) {
        QCOMPARE(dialog->session()->config().moduleAddress[2][31], 131);
        QCOMPARE(shown.count(QStringLiteral("###Too many B-modules in config: can't read stat")),
                 1);
    }
}

void TestConfig::statusUploadOrder()
{
    // Reports of earlier tests' requests may still be queued for this thread.
    QCoreApplication::processEvents();
    QSignalSpy served(node.get(), &DtrxNodeRunner::sdoServed);
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);
    QTRY_VERIFY(served.size() >= 11);
    QList<int> statusObjects;
    for (const QList<QVariant> &call : served) {
        const int index = call.at(0).toInt();
        if (index >= ObjectIndex::ModuleStatusBase && index <= ObjectIndex::ModuleStatusLast)
            statusObjects << index;
    }
    QCOMPARE(statusObjects, (QList<int>{status(9), status(5), status(2)}));
    QCOMPARE(dialog->session()->config().moduleAddress[1][1], 2);
}

void TestConfig::silentNodeKeepsTable()
{
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);

    DtrxFaults silent;
    silent.silent = true;
    QVERIFY(node->setFaults(silent));
    dialog->clearDiagnostic();
    dialog->readConfig();
    QCOMPARE(dialog->LineEditFirmwareVersion->text(), QStringLiteral("????"));
    QCOMPARE(messages(*dialog), QStringList{"###Failed to read DTRX firmware version, node 24"});
    QVERIFY(dialog->session()->config().configValid);
    QCOMPARE(dialog->session()->config().moduleCount[1], 2);
}

void TestConfig::failureAtEachUpload_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<QString>("message");

    // The example table asks, in order: version 0 and 1, the total, then address and string
    // of each of the three modules, then three status words.
    QTest::newRow("version") << 0 << "###Failed to read DTRX firmware version, node 24";
    QTest::newRow("total") << 2 << "###Failed to read B config (total)";
    QTest::newRow("first address") << 3 << "###Failed to read B config (addr)";
    QTest::newRow("first string") << 4 << "###Failed to read B config (str)";
    QTest::newRow("last string") << 8 << "###Failed to read B config (str)";
    QTest::newRow("first status") << 9 << "###Failed to read B config (stat)";
    QTest::newRow("last status") << 11 << "###Failed to read B config (stat)";
}

void TestConfig::failureAtEachUpload()
{
    QFETCH(int, answered);
    QFETCH(QString, message);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    const QList<QByteArray> script = {fixture::uploadReply(Version, 0, 0x4C56414D),
                                      fixture::uploadReply(Version, 1, 0x30333130),
                                      fixture::uploadReply(Table, 0, 3),
                                      fixture::uploadReply(Table, 1, 5),
                                      fixture::uploadReply(String, 5, 1),
                                      fixture::uploadReply(Table, 2, 9),
                                      fixture::uploadReply(String, 9, 0),
                                      fixture::uploadReply(Table, 3, 2),
                                      fixture::uploadReply(String, 2, 1),
                                      fixture::uploadReply(status(9), 0, 0),
                                      fixture::uploadReply(status(5), 0, 0),
                                      fixture::uploadReply(status(2), 0, 0)};
    for (int i = 0; i < answered; ++i)
        port->queue(SdoReplyId, script[i]);

    dialog->readConfig();
    QCOMPARE(messages(*dialog).constLast(), message);
    QVERIFY(!dialog->session()->config().configValid);
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    // Every request waits 100 ms for its answer.
    for (const auto &wait : port->waits)
        QCOMPARE(wait.second, 100);
    QCOMPARE(int(port->waits.size()), answered + 1);
}

void TestConfig::totalOutOfRange_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    QTest::newRow("largest int")
        << 2147483647 << "###Failed to read B config (total): 2147483647 modules, at most 128" << 3;
    QTest::newRow("129") << 129 << "###Failed to read B config (total): 129 modules, at most 128"
                         << 3;
    QTest::newRow("negative") << -1 << "###Failed to read B config (total): -1 modules, at most 128"
                              << 3;
    // A full table is read on: here the first address gets no answer.
    QTest::newRow("128 is read") << 128 << "###Failed to read B config (addr)" << 4;
}

// A total the table cannot hold is refused before any module is asked for.
void TestConfig::totalOutOfRange()
{
    QFETCH(int, total);
    QFETCH(QString, message);
    QFETCH(int, requests);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    port->queue(SdoReplyId, fixture::uploadReply(Version, 0, 0x4C56414D));
    port->queue(SdoReplyId, fixture::uploadReply(Version, 1, 0x30333130));
    port->queue(SdoReplyId, fixture::uploadReply(Table, 0, total));

    dialog->readConfig();
    QCOMPARE(messages(*dialog).constLast(), message);
    QVERIFY(!dialog->session()->config().configValid);
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    QCOMPARE(int(port->written.size()), requests);
    if (requests == 3)
        QCOMPARE(dialog->session()->config().totalModules, 0);
}

void TestConfig::switchingStrings()
{
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    dialog->TabWidgetBstringData->setCurrentIndex(1);
    dialog->SpinBoxStringID->setValue(1);

    QCOMPARE(dialog->currentString(), 1);
    QCOMPARE(dialog->TabWidgetBstringData->tabText(0), QStringLiteral("String #1  1-16"));
    QCOMPARE(dialog->TabWidgetBstringData->tabText(1), QStringLiteral("String #1  17-32"));
    QCOMPARE(dialog->TabWidgetBstringData->currentIndex(), 1);
    QCOMPARE(dialog->LineEditBtotalStr->text(), QStringLiteral("2"));
    QCOMPARE(dialog->LineEditBtotal->text(), QStringLiteral("3"));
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
    QCOMPARE(dialog->currentString(), 3);
    QCOMPARE(dialog->LineEditBtotalStr->text(), QStringLiteral("0"));
}

void TestConfig::markedModules()
{
    QVERIFY(node->setTable({{5, 1, 0}, {9, 0, 0}, {2, 1, 0}, {4, 0, 0x10}}));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);

    // String 0 is shown: 9 is fine, 4 is marked; the total is marked too.
    QCOMPARE(baseColour(dialog->grid().addressFields[0]), baseColour(dialog->LineEditAddr1_2));
    QCOMPARE(baseColour(dialog->grid().addressFields[1]), Yellow);
    QCOMPARE(baseColour(dialog->grid().zFields[1]), Yellow);
    QCOMPARE(baseColour(dialog->LineEditBtotal), Yellow);

    // String 2 is empty: row 1 stays yellow, disabled and empty, and so does the total.
    dialog->SpinBoxStringID->setValue(2);
    QCOMPARE(baseColour(dialog->grid().addressFields[1]), Yellow);
    QVERIFY(!dialog->grid().addressFields[1]->isEnabled());
    QVERIFY(dialog->grid().addressFields[1]->text().isEmpty());
    QCOMPARE(baseColour(dialog->LineEditBtotal), Yellow);

    // String 1 has a fine module in row 1: the normal look returns.
    dialog->SpinBoxStringID->setValue(1);
    QVERIFY(baseColour(dialog->grid().addressFields[1]) != Yellow);

    // With no marked module anywhere the total is normal again.
    QVERIFY(node->setTable(exampleModules()));
    dialog->readConfig();
    QVERIFY(baseColour(dialog->LineEditBtotal) != Yellow);
}

void TestConfig::switchingWithoutTable()
{
    auto dialog = fixture::makeDialog();
    dialog->SpinBoxStringID->setValue(2);
    QCOMPARE(dialog->TabWidgetBstringData->tabText(0), QStringLiteral("String #2  1-16"));
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    QVERIFY(dialog->LineEditBtotalStr->text().isEmpty());
    QVERIFY(!dialog->grid().addressFields[0]->isEnabled());
}

void TestConfig::gaussBox()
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
    QVERIFY(dialog->ComboBoxFullScale->isEnabled());
    // String 0 holds one module: only its Hall fields are cleared.
    QVERIFY(dialog->grid().xFields[0]->text().isEmpty());
    QVERIFY(dialog->grid().zFields[0]->text().isEmpty());
    QCOMPARE(dialog->grid().temperatureFields[0]->text(), QStringLiteral("21.00"));
    QCOMPARE(dialog->grid().addressFields[0]->text(), QStringLiteral("9"));
    QCOMPARE(dialog->grid().xFields[1]->text(), QStringLiteral("1"));

    dialog->grid().xFields[0]->setText(QStringLiteral("7"));
    emit dialog->ComboBoxFullScale->activated(2);
    QVERIFY(dialog->grid().xFields[0]->text().isEmpty());

    QTest::mouseClick(dialog->CheckBoxGauss, Qt::LeftButton);
    QVERIFY(!dialog->ComboBoxFullScale->isEnabled());
}

void TestConfig::nodeIdTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("nodeId");

    // 130 is out of range: the node keeps 13 from the keystroke before.
    QTest::newRow("130") << QStringLiteral("130") << 13;
    QTest::newRow("25") << QStringLiteral("25") << 25;
}

// Every keystroke in the node-ID entry reaches the dialog, also one that takes the number
// out of range; the box itself falls back to a value in range when the entry is taken over.
void TestConfig::nodeIdTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, nodeId);

    auto dialog = fixture::makeDialog();
    MySpinBox *box = dialog->nodeIdSpinBox;
    QSignalSpy texts(box, &MySpinBox::valueChanged);
    box->selectAll();
    QTest::keyClicks(box, typed.chopped(1));
    fixture::setTable(*dialog, {{5, 9}});
    dialog->displayConfig();
    dialog->LineEditFirmwareVersion->setText(QStringLiteral("MAVL.0130"));

    QTest::keyClick(box, typed.back().toLatin1());
    QCOMPARE(box->text(), typed);
    QCOMPARE(texts.constLast().at(0).toString(), typed);
    QCOMPARE(dialog->nodeHandle()->nodeID(), nodeId);
    QVERIFY(dialog->LineEditFirmwareVersion->text().isEmpty());
    QVERIFY(!dialog->session()->config().configValid);
    QVERIFY(dialog->LineEditBtotal->text().isEmpty());
    QVERIFY(!dialog->grid().addressFields[0]->isEnabled());

    box->interpretText();
    QCOMPARE(box->value(), nodeId);
    QCOMPARE(box->text(), QString::number(nodeId));
    QCOMPARE(dialog->nodeHandle()->nodeID(), nodeId);
}

void TestConfig::operationRequests_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("timeout");

    QTest::newRow("probe all") << true << false << QByteArray::fromHex("40005b0000000000") << 12000;
    QTest::newRow("probe 17") << false << false << QByteArray::fromHex("40015b1100000000") << 2000;
    QTest::newRow("remove 17") << false << true << QByteArray::fromHex("40025b1100000000") << 100;
}

void TestConfig::operationRequests()
{
    QFETCH(bool, all);
    QFETCH(bool, remove);
    QFETCH(QByteArray, request);
    QFETCH(int, timeout);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    if (!all) {
        QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
        QVERIFY(dialog->moduleAddressSpinBox->isEnabled());
        QVERIFY(dialog->PushButtonRemove->isEnabled());
        dialog->moduleAddressSpinBox->setValue(17);
    }
    QTest::mouseClick(remove ? dialog->PushButtonRemove : dialog->PushButtonProbe, Qt::LeftButton);
    QVERIFY(!port->written.empty());
    const CanMessage &sent = port->written.front();
    QCOMPARE(sent.id(), SdoRequestId);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sent.data()), sent.length()), request);
    QCOMPARE(port->waits.front().second, timeout);
    // The table read follows, without the version.
    QCOMPARE(port->written.size(), std::size_t(2));
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("###Failed to read B config (total)"));
}

void TestConfig::probeAllRediscovers()
{
    QVERIFY(node->call([](DtrxNode &n) {
        DtrxLayout layout = n.layout();
        layout.spares = {{17, 3, 0}, {40, 0, 0}};
        return n.setLayout(layout, nullptr);
    }));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    QCOMPARE(dialog->session()->config().totalModules, 3);
    dialog->clearDiagnostic();

    QTest::mouseClick(dialog->PushButtonProbe, Qt::LeftButton);
    QCOMPARE(messages(*dialog), (QStringList{"Start probe operation", "Probe operation finished",
                                             "B-sensor configuration read"}));
    QCOMPARE(dialog->session()->config().totalModules, 5);
    QCOMPARE(dialog->LineEditBtotal->text(), QStringLiteral("5"));
    QCOMPARE(dialog->LineEditBtotalStr->text(), QStringLiteral("2"));
}

void TestConfig::probeAndRemoveOne()
{
    QVERIFY(node->call([](DtrxNode &n) {
        DtrxLayout layout = n.layout();
        layout.spares = {{17, 0, 0}};
        return n.setLayout(layout, nullptr);
    }));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
    dialog->moduleAddressSpinBox->setValue(17);
    dialog->clearDiagnostic();

    QTest::mouseClick(dialog->PushButtonProbe, Qt::LeftButton);
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("B-sensor configuration read"));
    QCOMPARE(dialog->session()->config().moduleCount[0], 2);
    QCOMPARE(dialog->grid().addressFields[1]->text(), QStringLiteral("17"));

    dialog->moduleAddressSpinBox->setValue(9);
    dialog->clearDiagnostic();
    QTest::mouseClick(dialog->PushButtonRemove, Qt::LeftButton);
    QCOMPARE(messages(*dialog),
             (QStringList{"Start remove single B-sensor operation", "Remove operation finished",
                          "B-sensor configuration read"}));
    QCOMPARE(dialog->session()->config().moduleCount[0], 1);
    QCOMPARE(dialog->grid().addressFields[0]->text(), QStringLiteral("17"));
    QVERIFY(!dialog->grid().addressFields[1]->isEnabled());
}

void TestConfig::failedOperations_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("remove rejected")
        << true << 33 << false
        << QStringList{"Start remove single B-sensor operation", "###Error in B-sensor remove op",
                       "###while removing B-sensor addr 33", "Remove operation finished",
                       "B-sensor configuration read"};
    QTest::newRow("probe of absent address 0")
        << false << 0 << false
        << QStringList{"Start probe operation", "###Error in B-sensor probe op",
                       "Probe operation finished", "B-sensor configuration read"};
    QTest::newRow("probe on silent node")
        << false << 21 << true
        << QStringList{"Start probe operation", "###Time-out on B-sensor probe op",
                       "###while probing for B-sensor addr 21", "Probe operation finished",
                       "###Failed to read B config (total)"};
    QTest::newRow("remove on silent node")
        << true << 0 << true
        << QStringList{"Start remove single B-sensor operation",
                       "###Time-out on B-sensor remove op", "Remove operation finished",
                       "###Failed to read B config (total)"};
}

void TestConfig::failedOperations()
{
    QFETCH(bool, remove);
    QFETCH(int, address);
    QFETCH(bool, silent);
    QFETCH(QStringList, expected);

    auto dialog = fixture::makeDialog(silent ? fixture::silentNodeTimeouts()
                                             : fixture::simulatedNodeTimeouts());
    QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
    dialog->moduleAddressSpinBox->setValue(address);
    DtrxFaults faults;
    faults.silent = silent;
    QVERIFY(node->setFaults(faults));
    QTest::mouseClick(remove ? dialog->PushButtonRemove : dialog->PushButtonProbe, Qt::LeftButton);
    QCOMPARE(messages(*dialog), expected);
}

void TestConfig::resetWithBootup()
{
    auto dialog = fixture::makeDialog();
    QTest::mouseClick(dialog->PushButtonReset, Qt::LeftButton);
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.mid(0, 3), (QStringList{"Sent NMT-Reset", "Received BOOTUP message",
                                           "Read DTRX firmware version MAVL.0130, node 24"}));
    QCOMPARE(shown.constLast(), QStringLiteral("B-sensor configuration read"));
    QVERIFY(dialog->session()->config().configValid);
}

void TestConfig::resetWithoutBootup()
{
    DtrxFaults silent;
    silent.silent = true;
    QVERIFY(node->setFaults(silent));
    auto dialog = fixture::makeDialog(fixture::silentNodeTimeouts());
    dialog->resetNode();
    QCOMPARE(messages(*dialog),
             (QStringList{"Sent NMT-Reset", "###Failed to receive (proper) BOOTUP message",
                          "###Failed to read DTRX firmware version, node 24"}));
}

void TestConfig::resetNotSent()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    port->writeSucceeds = false;
    dialog->resetNode();
    QCOMPARE(messages(*dialog), (QStringList{"###Failed to send NMT-Reset",
                                             "###Failed to read DTRX firmware version, node 24"}));
    QVERIFY(port->waits.empty());
}

// A node that never answers: the reset waits the whole boot-up time-out, then reads on.
void TestConfig::resetWaitsForBootup()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    dialog->resetNode();
    QCOMPARE(messages(*dialog),
             (QStringList{"Sent NMT-Reset", "###Failed to receive (proper) BOOTUP message",
                          "###Failed to read DTRX firmware version, node 24"}));
    QVERIFY(!port->written.empty());
    const CanMessage &reset = port->written.front();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(reset.data()), reset.length()),
             QByteArray::fromHex("8118"));
    QVERIFY(!port->waits.empty());
    QCOMPARE(port->waits.front(), std::make_pair(0x718, 15000));
}

// Every wait of the operations, the node handle's own included, is the one the dialog was
// given.
void TestConfig::waitsComeFromTheTimeouts()
{
    OperationTimeouts timeouts;
    timeouts.sdoMs = 11;
    timeouts.firmwareVersionMs = 12;
    timeouts.probeAllMs = 13;
    timeouts.probeOneMs = 14;
    timeouts.removeMs = 15;
    timeouts.bootupMs = 16;
    timeouts.cycleGraceMs = 17;
    auto dialog = fixture::makeDialogOn(std::make_unique<ScriptedPort>(), timeouts);
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    QCOMPARE(dialog->nodeHandle()->timeouts().firmwareVersionMs, 12);
    const int interval = dialog->SpinBoxInterval->value();
    QCOMPARE(dialog->status().watchdogLimitMs, 3 * 1000 * interval + 17);
    // The program's own grace, when none is given.
    QCOMPARE(fixture::makeScriptedDialog()->status().watchdogLimitMs, 3 * 1000 * interval + 2000);

    dialog->resetNode();
    QTest::mouseClick(dialog->PushButtonProbe, Qt::LeftButton);
    QTest::mouseClick(dialog->CheckBoxProbeAll, Qt::LeftButton);
    QTest::mouseClick(dialog->PushButtonProbe, Qt::LeftButton);
    QTest::mouseClick(dialog->PushButtonRemove, Qt::LeftButton);
    QList<int> waited;
    for (const auto &wait : port->waits)
        waited << wait.second;
    QCOMPARE(waited, (QList<int>{16, 12, 13, 11, 14, 11, 15, 11}));
}

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
