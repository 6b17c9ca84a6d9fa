// The data log file: one text record per completed read-out cycle.
#include "vorezuvederare.h"

#include "logrecord.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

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
                           logFileInfo.filePath(), QStringLiteral("All Files (*.*)"));
    fileDialog.setObjectName(QString::fromLatin1(LogDialogObjectName));
    fileDialog.setAcceptMode(QFileDialog::AcceptSave);
    fileDialog.setFileMode(QFileDialog::AnyFile);
    // The question below asks what to do with an existing file.
    fileDialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!logFileInfo.filePath().isEmpty())
        fileDialog.selectFile(logFileInfo.absoluteFilePath());
    QString fileName;
    if (fileDialog.exec() == QDialog::Accepted && !fileDialog.selectedFiles().isEmpty())
        fileName = fileDialog.selectedFiles().constFirst();
    if (fileName.isEmpty()) {
        PushButtonStartStopLog->setChecked(false);
        return;
    }

    LogOpening opening = LogOpening::Overwrite;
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
            opening = LogOpening::Overwrite;
        } else if (question.clickedButton() == append) {
            opening = LogOpening::Append;
        } else {
            PushButtonStartStopLog->setChecked(false);
            return;
        }
    }

    if (!openLogFile(fileName, opening))
        QMessageBox::critical(this, QStringLiteral("Opening data file"),
                              QStringLiteral("Failed to open file"), QMessageBox::Ok);
}

bool VorezuveDerare::openLogFile(const QString &fileName, LogOpening opening)
{
    logFile.setFileName(fileName);
    // Unbuffered: every record goes to the operating system as it is written, and a failed
    // write can be undone before the next one. A file that does not exist yet is created
    // either way.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= opening == LogOpening::Append ? QIODevice::Append : QIODevice::Truncate;
    if (!logFile.open(mode)) {
        PushButtonStartStopLog->setChecked(false);
        return false;
    }

    logFileInfo.setFile(fileName);
    logWriteFailed = false;
    appendDiagnostic(QStringLiteral("Opened data file: ") + fileName);
    LineEditLogFileName->setText(logFileInfo.fileName());
    LineEditLogFileName->setEnabled(true);
    PushButtonStartStopLog->setChecked(true);
    PushButtonStartStopLog->setText(QStringLiteral("Stop Log"));
    readings = ReadingTable();
    return true;
}

void VorezuveDerare::closeLogFile()
{
    if (logFile.isOpen()) {
        logFile.flush();
        logFile.close();
        appendDiagnostic(QStringLiteral("Closed data file: ") + logFile.fileName());
    }
    LineEditLogFileName->setEnabled(false);
    PushButtonStartStopLog->setText(QStringLiteral("Start Log"));
}

void VorezuveDerare::reopenLogFile()
{
    if (!logFile.isOpen())
        return;
    const QString fileName = logFile.fileName();
    // Tried first, so that a name that cannot be opened leaves the records where they went.
    QFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
        appendDiagnostic(QStringLiteral("###Failed to reopen data file ") + fileName
                         + QStringLiteral(": ") + probe.errorString());
        return;
    }
    probe.close();
    logFile.close();
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append)) {
        appendDiagnostic(QStringLiteral("###Failed to reopen data file ") + fileName
                         + QStringLiteral(": ") + logFile.errorString());
        closeLogFile();
        PushButtonStartStopLog->setChecked(false);
        return;
    }
    logWriteFailed = false;
    appendDiagnostic(QStringLiteral("Reopened data file: ") + fileName);
}

QString VorezuveDerare::logRecord(const QDateTime &now) const
{
    return LogRecord::line(completedCycle(), now);
}

void VorezuveDerare::writeLogRecord()
{
    if (logFile.isOpen())
        writeLogRecord(completedCycle());
}

void VorezuveDerare::writeLogRecord(const CompletedCycle &cycle)
{
    if (!logFile.isOpen())
        return;

    // One clock reading for date and time, so a record written at midnight is consistent.
    const QString line = LogRecord::line(cycle, QDateTime::currentDateTime());

    const QByteArray record = line.toLatin1();
    const bool regularFile = !logFile.isSequential();
    const qint64 sizeBefore = regularFile ? logFile.size() : 0;
    qint64 written = logFile.write(record);
    if (written >= 0 && written < record.size()) {
        // A short write sets no error: the rest, written once more, either completes the
        // record or fails with the system's reason (a full disk, a size limit).
        const qint64 rest = logFile.write(record.constData() + written, record.size() - written);
        if (rest > 0)
            written += rest;
    }
    if (written == record.size()) {
        ++readoutCounters.logRecords;
        logWriteFailed = false;
        return;
    }
    const QString reason = logFile.error() != QFileDevice::NoError
                               ? logFile.errorString()
                               : QStringLiteral("only %1 of %2 bytes written")
                                     .arg(std::max<qint64>(written, 0))
                                     .arg(record.size());
    ++readoutCounters.logWriteFailures;
    // Take back a partial record so the file keeps whole lines for its readers.
    if (regularFile)
        logFile.resize(sizeBefore);
    if (!logWriteFailed)
        appendDiagnostic(QStringLiteral("###Failed to write data file ") + logFile.fileName()
                         + QStringLiteral(": ") + reason);
    logWriteFailed = true;
}
