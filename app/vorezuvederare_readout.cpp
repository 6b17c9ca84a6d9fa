// The read-out's button, its runs as the timers make them, and the entries it holds still.
#include "vorezuvederare.h"

#include "myspinbox.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

void VorezuveDerare::startStopReadout()
{
    // The button has already toggled when this runs, so checked means a start was asked for. A
    // stop from here is attributed to the operator through the text passed, which the plain
    // stopReadout() does not give.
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
    // The session learns whether the read-out button is being held down at this moment before it
    // looks at the node.
    m_session->setWatchHeld(PushButtonStartStopReadout->isDown());
    m_session->watchNode();
}

void VorezuveDerare::showReadoutState(bool running)
{
    PushButtonStartStopReadout->setChecked(running);
    PushButtonStartStopReadout->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // While the read-out runs, these six controls stay disabled. The log, reset and probe buttons,
    // the all-modules box, the node id and the interval come back only when
    // showReadoutState(false) is called.
    for (QWidget *widget :
         {static_cast<QWidget *>(PushButtonStartStopLog), static_cast<QWidget *>(PushButtonReset),
          static_cast<QWidget *>(PushButtonProbe), static_cast<QWidget *>(CheckBoxProbeAll),
          static_cast<QWidget *>(nodeIdSpinBox), static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(!running);
}
