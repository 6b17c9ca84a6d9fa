// The trend views of the modules, with the archive's history.
#include "vorezuvederare.h"

#include "trendlauncher.h"

void VorezuveDerare::setArchiveFile(const QString &fileName)
{
    m_trends->setArchiveFile(fileName);
}

QString VorezuveDerare::archiveFile() const
{
    return m_trends->archiveFile();
}

TrendView *VorezuveDerare::openTrend(const QList<int> &addresses)
{
    return m_trends->open(addresses, gaussScale());
}
