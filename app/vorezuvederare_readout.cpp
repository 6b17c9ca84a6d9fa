// The periodic read-out: starting and stopping it on the node, taking the measurement and
// emergency frames, showing the values, closing each cycle; and the watch for emergency and
// boot-up frames that runs all the time.
#include "vorezuvederare.h"

#include "canopennode.h"
#include "canport.h"
#include "myspinbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace {
// Object 0x1803: communication parameters of the fourth transmit PDO, which carries the
// measurements.
constexpr int TxPdo4IndexHigh = 0x18;
constexpr int TxPdo4IndexLow = 0x03;
constexpr int TransmissionTypeSub = 2;
constexpr int EventTimerSub = 5;
constexpr int AsyncTransmissionType = 255;
constexpr int StopTimeoutMs = 50;
constexpr int PollIntervalMs = 1;
// Often enough for an eye; a cycle's end refreshes the fields at once anyway.
constexpr qint64 DisplayRefreshMs = 40;
constexpr int WatchIntervalMs = 1500;

constexpr int MeasurementLength = 6;
constexpr int TemperatureChannel = 3;
constexpr int FullScaleDivisor = 0x7FFFFF;
constexpr double MilliDegree = 0.001;

constexpr int ModuleEmergencyCode = 0x5000;
constexpr int ModuleEmergencyNotMarking = 0x55;
constexpr int ModuleEmergencyFirst = 0x51;
constexpr int ModuleEmergencyLast = 0x57;
constexpr int CanDataSize = 8;
constexpr int BootupLength = 1;

int decodeValue(const unsigned char *data)
{
    // 24-bit two's complement, least significant byte first.
    const std::uint32_t raw = std::uint32_t(data[3]) | (std::uint32_t(data[4]) << 8)
                              | (std::uint32_t(data[5]) << 16);
    return (raw & 0x800000u) ? static_cast<int>(raw) - 0x1000000 : static_cast<int>(raw);
}

int emergencyCode(const unsigned char *data)
{
    return data[0] + 256 * data[1];
}

bool namesModule(const unsigned char *data)
{
    return emergencyCode(data) == ModuleEmergencyCode && data[3] >= ModuleEmergencyFirst
           && data[3] <= ModuleEmergencyLast && data[3] != ModuleEmergencyNotMarking;
}
} // namespace

void VorezuveDerare::startStopReadout()
{
    if (PushButtonStartStopReadout->isChecked())
        startReadout();
    else
        stopReadout();
}

void VorezuveDerare::startReadout()
{
    dropPendingValues();
    if (config.configValid) {
        const int rows = config.storedCount(currentString);
        for (int j = 0; j < rows; ++j) {
            temperatureFields[j]->clear();
            xFields[j]->clear();
            yFields[j]->clear();
            zFields[j]->clear();
        }
    } else {
        readConfig();
    }
    PushButtonStartStopReadout->setText(QStringLiteral("Stop"));
    for (QWidget *widget : {static_cast<QWidget *>(PushButtonStartStopLog),
                            static_cast<QWidget *>(PushButtonReset),
                            static_cast<QWidget *>(PushButtonProbe),
                            static_cast<QWidget *>(CheckBoxProbeAll),
                            static_cast<QWidget *>(nodeIdSpinBox),
                            static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(false);
    if (node) {
        node->sdoDownload(TxPdo4IndexHigh, TxPdo4IndexLow, TransmissionTypeSub, 1,
                          AsyncTransmissionType, SdoTimeoutMs);
        node->sdoDownload(TxPdo4IndexHigh, TxPdo4IndexLow, EventTimerSub, 2,
                          SpinBoxInterval->value(), SdoTimeoutMs);
    }
    canPort->setSkipMode(false);
    appendDiagnostic("Start read-out");
    readoutTimer->start(PollIntervalMs);
}

void VorezuveDerare::stopReadout()
{
    if (node)
        node->sdoDownload(TxPdo4IndexHigh, TxPdo4IndexLow, EventTimerSub, 2, 0, StopTimeoutMs);
    canPort->setSkipMode(true);
    showPendingValues();
    appendDiagnostic("Stop read-out");
    PushButtonStartStopReadout->setText(QStringLiteral("Start"));
    for (QWidget *widget : {static_cast<QWidget *>(PushButtonStartStopLog),
                            static_cast<QWidget *>(PushButtonReset),
                            static_cast<QWidget *>(PushButtonProbe),
                            static_cast<QWidget *>(CheckBoxProbeAll),
                            static_cast<QWidget *>(nodeIdSpinBox),
                            static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(true);
}

int VorezuveDerare::fullScale() const
{
    const QString text = ComboBoxFullScale->currentText();
    if (text == QLatin1String("4.5T"))
        return 45000;
    if (text == QLatin1String("2.5T"))
        return 25000;
    return 14000;
}

void VorezuveDerare::getData()
{
    if (!node)
        return;
    unsigned char data[CanDataSize];
    int length = 0;

    const bool gauss = CheckBoxGauss->isChecked();
    const qint64 scale = gauss ? fullScale() : 0;
    bool cycleEnded = false;
    for (;;) {
        std::fill(std::begin(data), std::end(data), 0);
        if (!node->receive(CanOpenNode::CobIdTxPdo4, length, data))
            break;
        if (length != MeasurementLength)
            continue;
        const int address = data[0];
        const int channel = data[1];
        const int value = decodeValue(data);

        // A channel outside the four of a module is never stored: it would land in
        // another module's readings.
        if (channel < ChannelsPerModule) {
            int foundString = -1;
            int foundSlot = -1;
            for (int s = 0; s < MaxStrings && foundString < 0; ++s) {
                const int storedSlots = config.storedCount(s);
                for (int j = 0; j < storedSlots; ++j) {
                    if (config.moduleAddress[s][j] == address) {
                        foundString = s;
                        foundSlot = j;
                        break;
                    }
                }
            }
            if (foundString >= 0) {
                readings.collecting[foundString][foundSlot][channel] = value;
                if (foundString == currentString) {
                    PendingValue &pending = pendingValues[foundSlot][channel];
                    pending.shown = channel == TemperatureChannel || !gauss
                                        ? qint64(value)
                                        : qint64(value) * scale / FullScaleDivisor;
                    pending.set = true;
                    valuesPending = true;
                }
            }
        }

        if (address == config.highestAddress && channel == TemperatureChannel) {
            for (int s = 0; s < MaxStrings; ++s) {
                const int storedSlots = config.storedCount(s);
                for (int j = 0; j < storedSlots; ++j)
                    std::copy(std::begin(readings.collecting[s][j]),
                              std::end(readings.collecting[s][j]),
                              std::begin(readings.completed[s][j]));
            }
            if (!CheckBoxPullMode->isChecked())
                sendDataFrame();
            writeLogRecord();
            for (int s = 0; s < MaxStrings; ++s) {
                const int storedSlots = config.storedCount(s);
                for (int j = 0; j < storedSlots; ++j)
                    std::fill(std::begin(readings.collecting[s][j]),
                              std::end(readings.collecting[s][j]), 0);
            }
            cycleEnded = true;
            emit cycleCompleted();
        }
    }

    // The last run after a stop refreshes too: no later run would.
    if (valuesPending
        && (cycleEnded || !PushButtonStartStopReadout->isChecked()
            || !sinceDisplayRefresh.isValid() || sinceDisplayRefresh.hasExpired(DisplayRefreshMs)))
        showPendingValues();

    for (;;) {
        // Cleared for every frame so that a short frame never shows an earlier frame's bytes.
        std::fill(std::begin(data), std::end(data), 0);
        if (!node->receive(CanOpenNode::CobIdEmergency, length, data))
            break;
        if (namesModule(data)) {
            const int address = data[4];
            for (int s = 0; s < MaxStrings; ++s) {
                const int storedSlots = config.storedCount(s);
                for (int j = 0; j < storedSlots; ++j) {
                    if (config.moduleAddress[s][j] != address)
                        continue;
                    config.moduleStatus[s][j] |= 1;
                    if (s == currentString) {
                        dropPendingValues(j);
                        temperatureFields[j]->clear();
                        xFields[j]->clear();
                        yFields[j]->clear();
                        zFields[j]->clear();
                        for (QLineEdit *field : {addressFields[j], temperatureFields[j],
                                                 xFields[j], yFields[j], zFields[j]})
                            field->setPalette(markedPalette);
                    }
                    LineEditBtotal->setPalette(markedPalette);
                    break;
                }
            }
        }
        QString text = QStringLiteral("###EMERGENCY message received: code ")
                       + QString::number(emergencyCode(data), 16).toUpper()
                       + QStringLiteral(", data ");
        for (int i = 3; i < CanDataSize; ++i) {
            if (i > 3)
                text += QStringLiteral(", ");
            text += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
        }
        appendDiagnostic(text);
    }

    if (PushButtonStartStopReadout->isChecked())
        readoutTimer->start(PollIntervalMs);
}

void VorezuveDerare::showPendingValues()
{
    sinceDisplayRefresh.start();
    if (!valuesPending)
        return;
    valuesPending = false;
    for (int row = 0; row < RowCount; ++row) {
        QLineEdit *const fields[ChannelsPerModule] = {xFields[row], yFields[row], zFields[row],
                                                      temperatureFields[row]};
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            PendingValue &pending = pendingValues[row][channel];
            if (!pending.set)
                continue;
            pending.set = false;
            fields[channel]->setText(channel == TemperatureChannel
                                         ? QString::number(pending.shown * MilliDegree, 'f', 2)
                                         : QString::number(pending.shown));
        }
    }
}

void VorezuveDerare::dropPendingValues()
{
    for (int row = 0; row < RowCount; ++row)
        dropPendingValues(row);
    valuesPending = false;
}

void VorezuveDerare::dropPendingValues(int row)
{
    for (PendingValue &pending : pendingValues[row])
        pending.set = false;
}

void VorezuveDerare::getUnexpectedMessages()
{
    if (!PushButtonStartStopReadout->isDown() && node) {
        unsigned char data[CanDataSize];
        int length = 0;
        for (;;) {
            std::fill(std::begin(data), std::end(data), 0);
            if (!node->receive(CanOpenNode::CobIdEmergency, length, data))
                break;
            QString text = QStringLiteral("###EMERGENCY message received: code ")
                           + QString::number(emergencyCode(data), 16).toUpper()
                           + QStringLiteral(", data ");
            for (int i = 3; i < CanDataSize; ++i) {
                if (i > 3)
                    text += QStringLiteral(", ");
                text += QString::number(data[i], 16).toUpper();
            }
            appendDiagnostic(text);
        }
        std::fill(std::begin(data), std::end(data), 0);
        if (node->receive(CanOpenNode::CobIdBootup, length, data) && length == BootupLength
            && data[0] == 0) {
            appendDiagnostic("###BOOTUP message received");
            readConfig();
        }
    }
    watchTimer->start(WatchIntervalMs);
}
