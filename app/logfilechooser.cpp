/*
 * Asks the operator in two steps where the data log goes: a save dialog picks the name, and only
 * when that file already exists a warning box asks whether to overwrite or append. choose fills
 * fileName and opening and returns false on any cancel. askOpening is called only from choose.
 */
#include "logfilechooser.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

bool LogFileChooser::choose(QWidget *parent, const QFileInfo &last, QString *fileName,
                            LogFileWriter::Opening *opening)
{
    QFileDialog fileDialog(parent, QStringLiteral("Select file for data logging"), last.filePath(),
                           QStringLiteral("All Files (*.*)"));
    fileDialog.setObjectName(QString::fromLatin1(DialogObjectName));
    fileDialog.setAcceptMode(QFileDialog::AcceptSave);
    fileDialog.setFileMode(QFileDialog::AnyFile);
    // The question below asks what to do with an existing file.
    fileDialog.setOption(QFileDialog::DontConfirmOverwrite);
    // With no previous file nothing is preselected; otherwise the last log's absolute path is
    // offered again.
    if (!last.filePath().isEmpty())
        fileDialog.selectFile(last.absoluteFilePath());
    if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty())
        return false;
    *fileName = fileDialog.selectedFiles().constFirst();
    if (fileName->isEmpty())
        return false;
    *opening = LogFileWriter::Opening::Overwrite;
    return !QFileInfo::exists(*fileName) || askOpening(parent, opening);
}

bool LogFileChooser::askOpening(QWidget *parent, LogFileWriter::Opening *opening)
{
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Data file"),
                         QStringLiteral("File exists, what would you like to do?"),
                         QMessageBox::NoButton, parent);
    QPushButton *overwrite = question.addButton(QStringLiteral("Overwrite"), QMessageBox::ActionRole);
    QPushButton *append = question.addButton(QStringLiteral("Append"), QMessageBox::ActionRole);
    question.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    // Append is the default button, so pressing Enter keeps the existing file's contents.
    question.setDefaultButton(append);
    question.exec();
    // Closing the box without a choice counts as Cancel.
    if (question.clickedButton() == overwrite)
        *opening = LogFileWriter::Opening::Overwrite;
    else if (question.clickedButton() == append)
        *opening = LogFileWriter::Opening::Append;
    else
        return false;
    return true;
}
