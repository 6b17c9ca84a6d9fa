/*
 * Records, in one pass over the raw JSON text, the byte offset of each object key and each array
 * element under its slash-joined path. A stack of open containers builds these paths. lineOf turns
 * a stored offset into a line number, falling back to the enclosing path when the exact one was
 * not recorded.
 */
#include "jsonkeylocator.h"

#include <vector>

namespace {

struct Container
{
    bool object = false;
    QString path;
    int index = 0;
    QString key;
    // True until a member's key has been read; a comma inside an object sets it again.
    bool expectKey = true;
};

QString join(const QString &parent, const QString &part)
{
    return parent.isEmpty() ? part : parent + QLatin1Char('/') + part;
}

bool endsLiteral(char c)
{
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

JsonKeyLocator::JsonKeyLocator(const QByteArray &text) : m_text(text)
{
    scan();
}

void JsonKeyLocator::scan()
{
    std::vector<Container> stack;
    const auto childPath = [&stack] {
        const Container &c = stack.back();
        return join(c.path, c.object ? c.key : QString::number(c.index));
    };
    // Only array elements are recorded here; an object member's position is its key's, stored when
    // the key is read.
    const auto valueAt = [&](int offset) {
        if (!stack.empty() && !stack.back().object)
            m_offsets.insert(childPath(), offset);
    };
    const int size = m_text.size();
    for (int i = 0; i < size;) {
        const char c = m_text.at(i);
        if (c == '"') {
            const int start = i++;
            QByteArray raw;
            for (; i < size && m_text.at(i) != '"'; ++i) {
                // A backslash skips the next character, so an escaped quote does not end the
                // string.
                if (m_text.at(i) == '\\' && i + 1 < size)
                    ++i;
                raw += m_text.at(i);
            }
            ++i;
            if (!stack.empty() && stack.back().object && stack.back().expectKey) {
                stack.back().key = QString::fromUtf8(raw);
                stack.back().expectKey = false;
                m_offsets.insert(childPath(), start);
            } else {
                valueAt(start);
            }
        } else if (c == '{' || c == '[') {
            valueAt(i);
            // The top-level container has an empty path, so its members are "rules" or "0" rather
            // than "/rules".
            const QString path = stack.empty() ? QString() : childPath();
            stack.push_back({c == '{', path, 0, QString(), true});
            ++i;
        } else if (c == '}' || c == ']') {
            if (!stack.empty())
                stack.pop_back();
            ++i;
        } else if (c == ',') {
            if (!stack.empty() && stack.back().object)
                stack.back().expectKey = true;
            else if (!stack.empty())
                ++stack.back().index;
            ++i;
        } else if (c == ':' || endsLiteral(c)) {
            ++i;
        } else {
            valueAt(i);
            while (i < size && !endsLiteral(m_text.at(i)))
                ++i;
        }
    }
}

int JsonKeyLocator::lineOf(const QString &path) const
{
    QString at = path;
    while (!at.isEmpty()) {
        const auto found = m_offsets.constFind(at);
        if (found != m_offsets.constEnd())
            return lineAt(m_text, found.value());
        const int cut = at.lastIndexOf(QLatin1Char('/'));
        at = cut < 0 ? QString() : at.left(cut);
    }
    return 1;
}

int JsonKeyLocator::lineAt(const QByteArray &text, int offset)
{
    return 1 + int(text.left(offset).count('\n'));
}
