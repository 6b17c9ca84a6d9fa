// The read-out on screen: its button, the values of the string on display, the marks of
// modules an emergency named.
#include "vorezuvederare.h"

#include "measurement.h"
#include "myspinbox.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {
// Often enough for an eye; a cycle's end refreshes the fields at once anyway.
constexpr qint64 DisplayRefreshMs = 40;
} // namespace

void VorezuveDerare::startStopReadout()
{
    if (PushButtonStartStopReadout->isChecked())
        startReadout();
    else
        m_session->stopReadout(QStringLiteral("the operator"));
}

void VorezuveDerare::startReadout()
{
    m_session->startReadout();
}

void VorezuveDerare::stopReadout()
{
    m_session->stopReadout();
}

void VorezuveDerare::getData()
{
    m_session->pollReadout();
}

void VorezuveDerare::getUnexpectedMessages()
{
    m_session->setWatchHeld(PushButtonStartStopReadout->isDown());
    m_session->watchNode();
}

void VorezuveDerare::showReadoutState(bool running)
{
    if (running) {
        dropPendingValues();
        const int rows = m_session->config().configValid
                             ? m_session->config().storedCount(currentString)
                             : 0;
        for (int j = 0; j < rows; ++j)
            clearValueFields(j);
    } else {
        showPendingValues();
    }
    PushButtonStartStopReadout->setChecked(running);
    PushButtonStartStopReadout->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    for (QWidget *widget :
         {static_cast<QWidget *>(PushButtonStartStopLog), static_cast<QWidget *>(PushButtonReset),
          static_cast<QWidget *>(PushButtonProbe), static_cast<QWidget *>(CheckBoxProbeAll),
          static_cast<QWidget *>(nodeIdSpinBox), static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(!running);
}

void VorezuveDerare::clearValueFields(int row)
{
    temperatureFields[row]->clear();
    xFields[row]->clear();
    yFields[row]->clear();
    zFields[row]->clear();
}

void VorezuveDerare::takeMeasurement(int string, int slot, int channel, int value)
{
    if (string != currentString)
        return;
    const int fullScaleGauss = m_session->fullScaleGauss();
    PendingValue &pending = pendingValues[slot][channel];
    pending.shown = channel == Measurement::TemperatureChannel || fullScaleGauss == 0
                        ? qint64(value)
                        : Measurement::toGauss(value, fullScaleGauss);
    pending.set = true;
    valuesPending = true;
}

void VorezuveDerare::refreshDisplay(bool cycleEnded)
{
    // The last run after a stop refreshes too: no later run would.
    if (valuesPending
        && (cycleEnded || !m_session->readoutRunning() || !sinceDisplayRefresh.isValid()
            || sinceDisplayRefresh.hasExpired(DisplayRefreshMs)))
        showPendingValues();
}

void VorezuveDerare::markModuleRow(int string, int slot)
{
    if (string == currentString) {
        dropPendingValues(slot);
        clearValueFields(slot);
        for (QLineEdit *field : {addressFields[slot], temperatureFields[slot], xFields[slot],
                                 yFields[slot], zFields[slot]})
            field->setPalette(markedPalette);
    }
    LineEditBtotal->setPalette(markedPalette);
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
            fields[channel]->setText(
                channel == Measurement::TemperatureChannel ? QString::number(
                    pending.shown * Measurement::DegreesPerTemperatureUnit, 'f', 2)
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
