#ifndef TRENDLAUNCHER_H
#define TRENDLAUNCHER_H

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class CyclePipeline;
class QWidget;
class TrendView;

// Opens the window's trend views: one per set of modules, with the archive's history when
// there is one, fed with the cycles and events as the pipeline publishes them.
class TrendLauncher : public QObject
{
    Q_OBJECT

public:
    using Say = std::function<void(const QString &line)>;

    // The views are the window's children; say tells the operator what went wrong.
    TrendLauncher(QWidget *window, CyclePipeline *pipeline, Say say);

    // Empty: the views start with the cycles that arrive while they are open.
    void setArchiveFile(const QString &fileName) { m_archiveFile = fileName; }
    QString archiveFile() const { return m_archiveFile; }
    // Opens the trend of the modules, or raises the view that shows them already.
    TrendView *open(const QList<int> &addresses, int fullScaleGauss);
    // The full scale the open views convert with (0: raw values).
    void setFullScaleGauss(int gauss);

private:
    QWidget *m_window;
    CyclePipeline *m_pipeline;
    Say m_say;
    QString m_archiveFile;
};

#endif
