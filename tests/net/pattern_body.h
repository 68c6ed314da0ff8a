#pragma once

#include <QByteArray>

// A body whose bytes differ from their neighbours' and from those of another seed, so that
// a byte out of place shows.
inline QByteArray Pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}
