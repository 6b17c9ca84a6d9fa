// The settings of the command line, put into the window as its entries and buttons would.
#include "vorezuvederare.h"

#include "commandlineoptions.h"
#include "myspinbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

bool VorezuveDerare::applyOptions(const CommandLineOptions &options, QString *error)
{
    if (!m_session->applyOptions(options, error))
        return false;
    // The entries show what the session took; setting them tells it nothing new.
    if (options.nodeId != CommandLineOptions::NotGiven)
        nodeIdSpinBox->setValue(options.nodeId);
    if (options.fullScaleIndex != CommandLineOptions::NotGiven) {
        CheckBoxGauss->setChecked(true);
        ComboBoxFullScale->setCurrentIndex(options.fullScaleIndex);
        checkBoxGaussChanged();
    }
    if (options.push)
        CheckBoxPullMode->setChecked(false);
    if (options.start) {
        // Once the event loop runs, that is once the window is up; the Start button reads
        // the module table first when there is no valid one.
        QTimer::singleShot(0, this, [this] {
            if (!PushButtonStartStopReadout->isChecked())
                PushButtonStartStopReadout->click();
        });
    }
    return true;
}
