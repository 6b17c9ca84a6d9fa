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
    if (options.nodeId != CommandLineOptions::NotGiven) {
        // Setting the entry's value reports no typing, so the node is told as typing would.
        nodeIdSpinBox->setValue(options.nodeId);
        setNodeID(options.nodeId);
    }
    if (options.interval != CommandLineOptions::NotGiven)
        SpinBoxInterval->setValue(options.interval);
    if (options.fullScaleIndex != CommandLineOptions::NotGiven) {
        CheckBoxGauss->setChecked(true);
        ComboBoxFullScale->setCurrentIndex(options.fullScaleIndex);
        checkBoxGaussChanged();
    }
    if (options.push)
        CheckBoxPullMode->setChecked(false);
    if (!options.logFile.isEmpty()
        && !m_session->openLog(options.logFile, options.overwriteLog
                                                    ? LogFileWriter::Opening::Overwrite
                                                    : LogFileWriter::Opening::Append)) {
        *error = QStringLiteral("--log: cannot open %1: %2")
                     .arg(options.logFile, m_session->logFile()->errorString());
        return false;
    }
    if (options.start) {
        m_session->setReadoutExpected(true);
        // Once the event loop runs, that is once the window is up; the Start button reads
        // the module table first when there is no valid one.
        QTimer::singleShot(0, this, [this] {
            if (!PushButtonStartStopReadout->isChecked())
                PushButtonStartStopReadout->click();
        });
    }
    return true;
}
