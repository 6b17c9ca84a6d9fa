// The data log's button and the file's name on screen.
#include "vorezuvederare.h"

#include "logfilechooser.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

void VorezuveDerare::startStopLogging()
{
    // The button's checked state is the request: unchecked closes the log.
    if (!PushButtonStartStopLog->isChecked()) {
        closeLogFile();
        return;
    }
    QString fileName;
    LogFileWriter::Opening opening = LogFileWriter::Opening::Overwrite;
    // The chooser starts from the last file and may change the default Overwrite; on cancel the
    // button is unchecked again.
    if (!LogFileChooser::choose(this, m_session->logFile()->lastFile(), &fileName, &opening)) {
        PushButtonStartStopLog->setChecked(false);
        return;
    }
    // A failed open also unchecks the button before the message box.
    if (!m_session->openLog(fileName, opening)) {
        PushButtonStartStopLog->setChecked(false);
        QMessageBox::critical(this, QStringLiteral("Opening data file"),
                              QStringLiteral("Failed to open file"), QMessageBox::Ok);
    }
}

void VorezuveDerare::closeLogFile()
{
    m_session->closeLog();
}

void VorezuveDerare::showLogState(bool open)
{
    // The name field keeps the last name while disabled.
    if (open) {
        LineEditLogFileName->setText(m_session->logFile()->lastFile().fileName());
        LineEditLogFileName->setEnabled(true);
    } else {
        LineEditLogFileName->setEnabled(false);
    }
    // Follows the writer's openChanged, so the button stays in step however the log was opened or
    // closed.
    PushButtonStartStopLog->setChecked(open);
    PushButtonStartStopLog->setText(open ? QStringLiteral("Stop Log") : QStringLiteral("Start Log"));
}
