#ifndef SHORTTEXT_H
#define SHORTTEXT_H

#include <QString>

// Messages quote what the operator gave them; a file or an argument can hold a text of any
// length, and a message that repeats 100,000 characters hides what it says.
constexpr int ShortTextLength = 40;

inline QString shortText(const QString &text)
{
    if (text.size() <= ShortTextLength)
        return text;
    return text.left(ShortTextLength) + QStringLiteral("...");
}

#endif
