#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Where HttpClient writes a body: a position that writes advance, and a size that the client
// sets to the announced length before the bytes come and cuts back to the position when
// fewer came. Failures are raised.
class BodySink {
public:
    virtual ~BodySink() = default;

    virtual qint64 Position() const = 0;
    virtual qint64 Size() const = 0;
    virtual void Seek(qint64 position) = 0;
    virtual void SetSize(qint64 size) = 0;
    virtual void Write(QByteArrayView bytes) = 0;
};
