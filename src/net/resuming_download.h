#pragma once

#include "byte_sink.h"
#include "http_client.h"
#include "resume_record.h"
#include "retry_policy.h"

#include <QList>
#include <functional>

// A download that survives dropped connections: a Get that fails on the way to the server
// (a close, a reset, a time-out, a cut-short body) or with a status that says "later"
// (408, 429, 500, 502, 503, 504) is tried again after a wait. When the reply that began
// the bytes already written offered byte ranges ("Accept-Ranges: bytes") and named a
// validator (a strong ETag, else Last-Modified), a new try asks only for the rest
// ("Range: bytes=N-" with "If-Range") and appends a 206 that starts at N; any other reply
// starts the body over. So on one connection the sink always holds a prefix of the body.
//
// With Connections above 1, a first reply that offers ranges for a body of at least
// SplitThreshold bytes is not read on: the body is fetched in ranges over that many
// connections at once, each on a thread of its own, each range written at its place and
// retried and resumed on its own. A reply that is not the part of the same body that was
// asked for (a 200, a 416, another validator, another length) ends that and starts the
// body over on one connection, so two versions are never mixed. A connection the server
// refuses before it brought a byte (503, 429, a reset, a refused connect) is given up while
// another one goes on, leaving its range to the others.
class ResumingDownload {
public:
    // Failures in a row that are tried again: a try that brought bytes starts the count
    // again. Below 0: no cap, only StallLimitMs ends the download.
    int Retries = 0;
    // The waits before each retry in a row; the last one repeats.
    QList<int> RetryWaitsMs = {1000, 2000, 4000, 8000, 15000, 30000};
    // Above 0: no retry once that long went by without a byte of the body.
    int StallLimitMs = 0;
    bool HandleRedirects = true;
    int Connections = 1;
    qint64 SplitThreshold = 8 << 20;
    // Over several connections the body goes in pieces, the lowest piece nobody has to the
    // next free connection, so that the body is whole from its start as far as can be while it
    // comes and a reader following that front (the hash of a signed archive) has little left
    // at the end: about the pieces in flight. Each piece costs its connection a round trip (the
    // first reply's, from its request to its head), so there are as many as pay for that, about
    // sqrt(left / (FrontReadBytesPerMs x round trip)) per connection, none below MinimumPiece;
    // a body resumed from a record goes in one range per connection.
    qint64 MinimumPiece = 4 << 20;
    qint64 FrontReadBytesPerMs = 300'000;
    // Where the record of the download in progress is kept (resume_record.h), beside the
    // sink's file; empty: none. Set, a record there for the same address whose bytes the
    // sink holds lets Get go on from them (If-Range); any other is removed and the body
    // starts over, as it does when the server's validator or length changed. The record is
    // brought up to date about every RecordEveryMs while bytes come (each time costs a flush
    // of the file to disk), left as it stands when Get fails or is cancelled, and removed once
    // the body is complete or starts over.
    QString RecordPath;
    int RecordEveryMs = 1000;

    // As HttpClient's, but counted over the whole body: a resumed try reports the bytes
    // already written as done and the whole length as its maximum. Over several
    // connections, one Begin with the body's length, then the bytes written by them all.
    std::function<void(HttpClient &sender, TWorkMode mode, qint64 workCountMax)> OnWorkBegin;
    std::function<void(HttpClient &sender, TWorkMode mode, qint64 workCount)> OnWork;
    std::function<void(HttpClient &sender, TWorkMode mode)> OnWorkEnd;
    std::function<void(HttpClient &sender, const QByteArray &head)> OnRequestHead;
    // Before the wait for retry number `retry` (from 1, counted over the whole download and
    // all its connections), with the failure that caused it.
    std::function<void(int retry, const QString &reason, int waitMs)> OnRetry;
    // Told what each try's client logs, and every retry, resumption and new start; over
    // several connections, each connection's lines with its number.
    TransferLog Log;

    // Writes the body into the sink from its current position. Raises the last try's
    // failure, or at once a failure that no retry can mend. Ends with ThrowCancelled() within
    // about a slice once the cancellation is set, during a try or the wait before one. Every
    // callback and log line comes on the calling thread.
    void Get(const QString &address, ByteSink &sink, const Cancellation &cancel);
    // The same body at several addresses (mirrors), the first tried first. A try that brings
    // no byte (a network fault, a reply other than 200 or 206) goes on to the next address at
    // once, and starts the body over there; once every address failed in a row, the retry
    // wait comes and the next round begins with the first. A try that brought bytes is
    // retried, and resumed, at its own address. With more than one address the log names the
    // one the body came from.
    void Get(const QStringList &addresses, ByteSink &sink, const Cancellation &cancel);

    RetryPolicy Policy() const { return {Retries, RetryWaitsMs, StallLimitMs}; }

private:
    // The download on one connection at a time. With splitAllowed, it may end with the first
    // reply that may be split instead of the body written.
    struct OneConnectionEnd {
        QString address;                     // the address that answered last
        std::optional<ReplyHead> splitOffer; // set: nothing of its body was read
        qint64 roundTripMs = 0;              // of the split offer: from its request to its head
    };
    OneConnectionEnd GetOnOneConnection(const QStringList &addresses, ByteSink &sink,
                                        const Cancellation &cancel, bool splitAllowed);
    // The record at RecordPath when the download can go on from it; any other is removed.
    std::optional<ResumeRecord> UsableRecord(const QStringList &addresses, const ByteSink &sink) const;
};

// Whether a failed try may succeed when repeated.
bool WorthRetrying(const TransferError &error);
// The log's line for a retry.
QString RetryLine(int retry, int waitMs, const QString &reason);
