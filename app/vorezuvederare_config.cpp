// Module table of the node: reading it, showing it one string at a time, choosing the
// node, and the operations that change the node's table (probe, remove, reset).
#include "vorezuvederare.h"

#include "canopennode.h"
#include "canport.h"
#include "myspinbox.h"
#include "objectindex.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {
constexpr int HallChannels = 3; // x, y and z; the temperature is channel 3
constexpr int AddressMask = 0xFF;
// A node listing more modules than the table holds is talking nonsense; reading on would
// only keep the dialog busy with thousands of uploads.
constexpr int MaxTotalModules = MaxStrings * MaxModulesPerString;

// Beyond this the typed node number is out of range however it goes on; holding it here
// keeps the digit-by-digit sum from overflowing.
constexpr qint64 TypedNodeIdLimit = 1000000;

class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
} // namespace

bool VorezuveDerare::readConfig()
{
    clearDisplay();
    if (!readFirmwareVersion() || !readBsensorConfig()) {
        publishConfigRead(false);
        return false;
    }
    displayConfig();
    publishConfigRead(true);
    return true;
}

bool VorezuveDerare::readFirmwareVersion()
{
    if (!node)
        return false;
    char version[CanOpenNode::FirmwareVersionBufferSize] = {};
    if (node->firmwareVersion(version)) {
        LineEditFirmwareVersion->setText(QString::fromLatin1(version));
        appendDiagnostic(QStringLiteral("Read DTRX firmware version ")
                         + LineEditFirmwareVersion->text() + QStringLiteral(", node ")
                         + QString::number(node->nodeID()));
        return true;
    }
    LineEditFirmwareVersion->setText(QStringLiteral("????"));
    appendDiagnostic(QStringLiteral("###Failed to read DTRX firmware version, node ")
                     + QString::number(node->nodeID()));
    return false;
}

bool VorezuveDerare::readBsensorConfig()
{
    config.configValid = false;
    config.totalModules = 0;
    for (auto &string : config.moduleAddress)
        for (int &address : string)
            address = -1;
    if (!node || !readModuleTotal() || !readModuleStrings() || !readModuleStatus())
        return false;
    appendDiagnostic("B-sensor configuration read");
    config.configValid = true;
    return true;
}

bool VorezuveDerare::readModuleTotal()
{
    int size = 0;
    int value = 0;
    if (!node->sdoUpload(ObjectIndex::ModuleTable, 0, size, value, timeouts.sdoMs)) {
        appendDiagnostic("###Failed to read B config (total)");
        return false;
    }
    if (value < 0 || value > MaxTotalModules) {
        appendDiagnostic(
            QStringLiteral("###Failed to read B config (total): %1 modules, at most %2")
                .arg(value)
                .arg(MaxTotalModules));
        return false;
    }
    config.totalModules = value;
    return true;
}

// Each listed address and the string it is on; false also when the strings do not add up to
// the total.
bool VorezuveDerare::readModuleStrings()
{
    for (int &count : config.moduleCount)
        count = 0;
    config.highestAddress = -1;
    int size = 0;
    int value = 0;
    for (int i = 1; i <= config.totalModules; ++i) {
        if (!node->sdoUpload(ObjectIndex::ModuleTable, i, size, value, timeouts.sdoMs)) {
            appendDiagnostic("###Failed to read B config (addr)");
            return false;
        }
        const int address = value;
        if (address > config.highestAddress)
            config.highestAddress = address;
        if (!node->sdoUpload(ObjectIndex::ModuleString, address & AddressMask, size, value,
                             timeouts.sdoMs)) {
            appendDiagnostic("###Failed to read B config (str)");
            return false;
        }
        const int string = value;
        if (string >= 0 && string < MaxStrings) {
            if (config.moduleCount[string] < MaxModulesPerString)
                config.moduleAddress[string][config.moduleCount[string]] = address;
            ++config.moduleCount[string];
        }
    }

    int counted = 0;
    for (int count : config.moduleCount)
        counted += count;
    if (counted != config.totalModules) {
        appendDiagnostic("###Mismatch in total number of modules found ");
        return false;
    }
    return true;
}

bool VorezuveDerare::readModuleStatus()
{
    int size = 0;
    int value = 0;
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.moduleCount[s]; ++j) {
            if (j >= MaxModulesPerString) {
                appendDiagnostic("###Too many B-modules in config: can't read stat");
                continue;
            }
            const auto statusIndex = quint16(ObjectIndex::ModuleStatusBase
                                             + (config.moduleAddress[s][j] & AddressMask));
            if (!node->sdoUpload(statusIndex, 0, size, value, timeouts.sdoMs)) {
                appendDiagnostic("###Failed to read B config (stat)");
                return false;
            }
            config.moduleStatus[s][j] = value;
        }
    }
    return true;
}

void VorezuveDerare::clearDisplay()
{
    dropPendingValues();
    LineEditBtotal->clear();
    LineEditBtotalStr->clear();
    for (const auto *group : {&addressFields, &temperatureFields, &xFields, &yFields, &zFields}) {
        for (QLineEdit *field : *group) {
            field->clear();
            field->setEnabled(false);
        }
    }
}

void VorezuveDerare::displayConfig()
{
    if (!config.configValid)
        return;
    LineEditBtotal->setText(QString::number(config.totalModules));
    LineEditBtotalStr->setText(QString::number(config.moduleCount[currentString]));

    const int rows = config.storedCount(currentString);
    for (int j = 0; j < rows; ++j) {
        addressFields[j]->setEnabled(true);
        addressFields[j]->setText(QString::number(config.moduleAddress[currentString][j]));
        const QPalette &look = config.moduleStatus[currentString][j] != 0 ? markedPalette
                                                                          : normalPalette;
        for (QLineEdit *field :
             {addressFields[j], temperatureFields[j], xFields[j], yFields[j], zFields[j]}) {
            field->setEnabled(true);
            field->setPalette(look);
        }
    }
    showAlarmMarks();

    LineEditBtotal->setPalette(normalPalette);
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.moduleCount[s]; ++j) {
            if (j >= MaxModulesPerString || config.moduleStatus[s][j] != 0) {
                LineEditBtotal->setPalette(markedPalette);
                return;
            }
        }
    }
}

void VorezuveDerare::setStringID(int string)
{
    const int shownPage = TabWidgetBstringData->currentIndex();
    TabWidgetBstringData->setTabText(0, QStringLiteral("String #") + QString::number(string)
                                            + QStringLiteral("  1-16"));
    TabWidgetBstringData->setTabText(1, QStringLiteral("String #") + QString::number(string)
                                            + QStringLiteral("  17-32"));
    TabWidgetBstringData->setCurrentIndex(shownPage);

    // The spin box keeps to 0..3; anything else would index past the table.
    if (string < 0 || string >= MaxStrings)
        return;
    currentString = string;
    clearDisplay();
    displayConfig();
}

void VorezuveDerare::setNodeID(const QString &text)
{
    qint64 number = 0;
    for (const QChar ch : text) {
        number = number * 10 + (static_cast<unsigned char>(ch.toLatin1()) - '0');
        if (number > TypedNodeIdLimit)
            number = TypedNodeIdLimit;
        else if (number < -TypedNodeIdLimit)
            number = -TypedNodeIdLimit;
    }
    setNodeID(static_cast<int>(number));
}

void VorezuveDerare::setNodeID(int nodeID)
{
    LineEditFirmwareVersion->clear();
    if (!node)
        return;
    node->setNodeID(nodeID);
    config.configValid = false;
    clearDisplay();
}

void VorezuveDerare::checkBoxGaussChanged()
{
    ComboBoxFullScale->setEnabled(CheckBoxGauss->isChecked());
    // Values waiting for the display were scaled the old way.
    const int rows = config.storedCount(currentString);
    for (int j = 0; j < rows; ++j) {
        for (int channel = 0; channel < HallChannels; ++channel)
            pendingValues[j][channel].set = false;
        xFields[j]->clear();
        yFields[j]->clear();
        zFields[j]->clear();
    }
}

void VorezuveDerare::checkBoxProbeAllChanged()
{
    const bool single = !CheckBoxProbeAll->isChecked();
    moduleAddressSpinBox->setEnabled(single);
    PushButtonRemove->setEnabled(single);
}

void VorezuveDerare::probeForBsensors()
{
    clearDisplay();
    appendDiagnostic("Start probe operation");
    {
        WaitCursor waitCursor;
        const bool all = CheckBoxProbeAll->isChecked();
        const int address = all ? 0 : moduleAddressSpinBox->value();
        int size = 0;
        int value = 0;
        const bool answered = node
                              && (all ? node->sdoUpload(ObjectIndex::ProbeAll, 0, size, value,
                                                        timeouts.probeAllMs)
                                      : node->sdoUpload(ObjectIndex::ProbeOne, address, size, value,
                                                        timeouts.probeOneMs));
        if (!answered) {
            if (node && node->lastSdoCommand() == CanOpenNode::SdoNoReply)
                appendDiagnostic("###Time-out on B-sensor probe op");
            else
                appendDiagnostic("###Error in B-sensor probe op");
            if (!all && address != 0)
                appendDiagnostic(QStringLiteral("###while probing for B-sensor addr ")
                                 + QString::number(address));
        }
    }
    appendDiagnostic("Probe operation finished");
    const bool ok = readBsensorConfig();
    if (ok)
        displayConfig();
    publishConfigRead(ok);
}

void VorezuveDerare::removeBsensor()
{
    if (CheckBoxProbeAll->isChecked())
        return;
    clearDisplay();
    appendDiagnostic("Start remove single B-sensor operation");
    {
        WaitCursor waitCursor;
        const int address = moduleAddressSpinBox->value();
        int size = 0;
        int value = 0;
        const bool answered =
            node && node->sdoUpload(ObjectIndex::Remove, address, size, value, timeouts.removeMs);
        if (!answered) {
            if (node && node->lastSdoCommand() == CanOpenNode::SdoNoReply)
                appendDiagnostic("###Time-out on B-sensor remove op");
            else
                appendDiagnostic("###Error in B-sensor remove op");
            if (address != 0)
                appendDiagnostic(QStringLiteral("###while removing B-sensor addr ")
                                 + QString::number(address));
        }
    }
    appendDiagnostic("Remove operation finished");
    const bool ok = readBsensorConfig();
    if (ok)
        displayConfig();
    publishConfigRead(ok);
}

void VorezuveDerare::resetNode()
{
    if (!node)
        return;
    canPort->flushTxQueue();
    if (!node->sendNmt(CanOpenNode::NmtResetNode)) {
        appendDiagnostic("###Failed to send NMT-Reset");
    } else {
        WaitCursor waitCursor;
        appendDiagnostic("Sent NMT-Reset");
        if (node->waitBootup(timeouts.bootupMs))
            appendDiagnostic("Received BOOTUP message");
        else
            appendDiagnostic("###Failed to receive (proper) BOOTUP message");
    }
    readConfig();
}
