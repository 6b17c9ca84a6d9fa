#ifndef JSONKEYLOCATOR_H
#define JSONKEYLOCATOR_H

#include <QByteArray>
#include <QHash>
#include <QString>

// Where the keys and elements of a JSON text stand, for messages that name a line:
// QJsonDocument parses, but keeps no positions. A path names a member by its key and an
// element by its index, joined by "/" (e.g. "rules/2/unit"). Only for a text that
// QJsonDocument accepted.
class JsonKeyLocator
{
public:
    explicit JsonKeyLocator(const QByteArray &text);

    // The line (from 1) of the key or element at path, or of the nearest enclosing one.
    int lineOf(const QString &path) const;
    static int lineAt(const QByteArray &text, int offset);

private:
    void scan();

    QByteArray m_text;
    QHash<QString, int> m_offsets;
};

#endif
