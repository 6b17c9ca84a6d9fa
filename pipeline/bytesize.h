#ifndef BYTESIZE_H
#define BYTESIZE_H

#include <QString>

// Sizes as the outputs' options take them: a whole number of bytes, or with one of the suffixes
// K, M, G, T (powers of 1024, either case), such as "500M".
namespace ByteSize {

// The size in bytes; -1 for a text that is none or that does not fit.
qint64 parse(const QString &text);

} // namespace ByteSize

#endif
