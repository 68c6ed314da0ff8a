#pragma once

#include "body_sink.h"

#include <QIODevice>

#include <functional>

// The caller's output for a body: an open, seekable file (QFileDevice) or memory buffer
// (QBuffer). The caller owns the device; the sink never closes it. Every failure of the
// device is raised as a Failure of the stream kinds.
class ByteSink : public BodySink {
public:
    explicit ByteSink(QIODevice &device);

    // Told of each write once it is done, with the position it began at.
    std::function<void(qint64 position, QByteArrayView bytes)> OnWritten;
    // The most the sink may hold, or -1; a body that would make it larger fails before it does.
    qint64 MaxSize = -1;

    qint64 Position() const override;
    qint64 Size() const override;
    void Seek(qint64 position) override;
    void SetSize(qint64 size) override;
    void Write(QByteArrayView bytes) override;
    // What was written is on the disk (a file's) or needs no more (memory); raises when the
    // system refuses. On the thread that writes.
    void SyncToDisk();
    // The file's descriptor (QFileDevice::handle()), -1 for memory: for syncing it to disk from
    // another thread while this one goes on writing (SyncDescriptorToDisk). Each write hands its
    // bytes to the system before it returns.
    int Descriptor() const;

private:
    void CheckRoomFor(qint64 size) const;

    QIODevice &device_;
};
