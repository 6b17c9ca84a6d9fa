// The data log's button: the file dialog, the question about an existing file, and the
// file's name on screen.
#include "vorezuvederare.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {
const char *const LogDialogObjectName = "logfiledialog";
} // namespace

void VorezuveDerare::startStopLogging()
{
    if (!PushButtonStartStopLog->isChecked()) {
        closeLogFile();
        return;
    }

    QFileDialog fileDialog(this, QStringLiteral("Select file for data logging"),
                           m_session->logFile()->lastFile().filePath(), QStringLiteral("All Files (*.*)"));
    fileDialog.setObjectName(QString::fromLatin1(LogDialogObjectName));
    fileDialog.setAcceptMode(QFileDialog::AcceptSave);
    fileDialog.setFileMode(QFileDialog::AnyFile);
    // The question below asks what to do with an existing file.
    fileDialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!m_session->logFile()->lastFile().filePath().isEmpty())
        fileDialog.selectFile(m_session->logFile()->lastFile().absoluteFilePath());
    QString fileName;
    if (fileDialog.exec() == QDialog::Accepted && !fileDialog.selectedFiles().isEmpty())
        fileName = fileDialog.selectedFiles().constFirst();
    if (fileName.isEmpty()) {
        PushButtonStartStopLog->setChecked(false);
        return;
    }

    LogFileWriter::Opening opening = LogFileWriter::Opening::Overwrite;
    if (QFileInfo::exists(fileName)) {
        QMessageBox question(QMessageBox::Warning, QStringLiteral("Data file"),
                             QStringLiteral("File exists, what would you like to do?"),
                             QMessageBox::NoButton, this);
        QPushButton *overwrite = question.addButton(QStringLiteral("Overwrite"),
                                                    QMessageBox::ActionRole);
        QPushButton *append = question.addButton(QStringLiteral("Append"), QMessageBox::ActionRole);
        question.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
        question.setDefaultButton(append);
        question.exec();
        // Closing the box without a choice counts as Cancel.
        if (question.clickedButton() == overwrite) {
            opening = LogFileWriter::Opening::Overwrite;
        } else if (question.clickedButton() == append) {
            opening = LogFileWriter::Opening::Append;
        } else {
            PushButtonStartStopLog->setChecked(false);
            return;
        }
    }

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
    if (open) {
        LineEditLogFileName->setText(m_session->logFile()->lastFile().fileName());
        LineEditLogFileName->setEnabled(true);
        PushButtonStartStopLog->setChecked(true);
        PushButtonStartStopLog->setText(QStringLiteral("Stop Log"));
        return;
    }
    LineEditLogFileName->setEnabled(false);
    PushButtonStartStopLog->setChecked(false);
    PushButtonStartStopLog->setText(QStringLiteral("Start Log"));
}
