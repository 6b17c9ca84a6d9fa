// The read-out on screen: its button, the values of the string on display, the marks of
// modules an emergency named.
#include "vorezuvederare.h"

#include "measurement.h"
#include "myspinbox.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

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
        m_grid.dropPending();
        const int rows = m_session->config().configValid
                             ? m_session->config().storedCount(currentString)
                             : 0;
        for (int j = 0; j < rows; ++j)
            m_grid.clearValues(j);
    } else {
        m_grid.showPending();
    }
    PushButtonStartStopReadout->setChecked(running);
    PushButtonStartStopReadout->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    for (QWidget *widget :
         {static_cast<QWidget *>(PushButtonStartStopLog), static_cast<QWidget *>(PushButtonReset),
          static_cast<QWidget *>(PushButtonProbe), static_cast<QWidget *>(CheckBoxProbeAll),
          static_cast<QWidget *>(nodeIdSpinBox), static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(!running);
}

void VorezuveDerare::takeMeasurement(int string, int slot, int channel, int value)
{
    if (string != currentString)
        return;
    const int fullScaleGauss = m_session->fullScaleGauss();
    m_grid.store(slot, channel,
                 channel == Measurement::TemperatureChannel || fullScaleGauss == 0
                     ? qint64(value)
                     : Measurement::toGauss(value, fullScaleGauss));
}

void VorezuveDerare::markModuleRow(int string, int slot)
{
    if (string == currentString)
        m_grid.markRow(slot);
    LineEditBtotal->setPalette(markedPalette);
}
