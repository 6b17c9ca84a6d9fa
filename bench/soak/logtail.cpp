/*
 * Each update reads on from where the open file last stopped, in fixed pieces, and cuts the bytes
 * at line feeds. A line split across reads or across updates waits in m_line until its line feed
 * comes, and only then is it judged by how many module labels it holds.
 */
#include "logtail.h"

#include <cstring>

namespace {
// Read in pieces, so that following a large file does not show up as memory growth.
constexpr qint64 ChunkBytes = 64 * 1024;
const QByteArray ModuleLabel(" Addr ");
} // namespace

LogTail::LogTail(const QString &fileName, int modules) : m_file(fileName), m_modules(modules) { }

bool LogTail::update()
{
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
        return false;
    char chunk[ChunkBytes];
    for (;;) {
        const qint64 got = m_file.read(chunk, ChunkBytes);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        m_bytesRead += got;
        const char *begin = chunk;
        const char *end = chunk + got;
        while (begin < end) {
            const char *feed = static_cast<const char *>(
                std::memchr(begin, '\n', std::size_t(end - begin)));
            if (!feed) {
                m_line.append(begin, end - begin);
                break;
            }
            m_line.append(begin, feed - begin);
            endOfLine();
            begin = feed + 1;
        }
    }
}

void LogTail::endOfLine()
{
    // An empty line counts as bad unless m_modules is zero.
    if (m_line.count(ModuleLabel) == m_modules)
        ++m_records;
    else
        ++m_badRecords;
    m_line.clear();
}
