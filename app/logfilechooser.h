#ifndef LOGFILECHOOSER_H
#define LOGFILECHOOSER_H

#include "logfilewriter.h"

#include <QFileInfo>

class QWidget;

// Asks the operator for the data log's file and, when it exists, whether to overwrite it or
// append to it.
class LogFileChooser
{
public:
    static constexpr const char *DialogObjectName = "logfiledialog";

    // False when the operator cancelled either question.
    static bool choose(QWidget *parent, const QFileInfo &last, QString *fileName,
                       LogFileWriter::Opening *opening);

private:
    static bool askOpening(QWidget *parent, LogFileWriter::Opening *opening);
};

#endif
