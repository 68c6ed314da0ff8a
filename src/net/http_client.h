#pragma once

#include "address.h"
#include "byte_sink.h"
#include "cancellation.h"
#include "proxy_rules.h"
#include "reply_head.h"
#include "transfer_error.h"
#include "transfer_log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class Connection;
class CookieStore;
class Transport;

enum TWorkMode : int { wmRead, wmWrite };

// A blocking HTTP/1.1 GET client: one object per transfer, driven as create, Get,
// Disconnect, destroy. It may run on any thread, several at once; one object is used by one
// thread at a time. Progress callbacks run on the caller's thread inside Get and may raise;
// their errors end Get unchanged.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    bool HandleRedirects = false;
    int RedirectMaximum = 15;
    bool AllowCookies = true;
    int MaxHeaderLines = 255;   // 0 or less: no cap
    int ConnectTimeout = 30000; // ms; 0 or less: no limit
    int ReadTimeout = 60000;    // ms of silence while a reply is awaited or read

    std::function<void(HttpClient &sender, TWorkMode mode, qint64 workCountMax)> OnWorkBegin;
    std::function<void(HttpClient &sender, TWorkMode mode, qint64 workCount)> OnWork;
    std::function<void(HttpClient &sender, TWorkMode mode)> OnWorkEnd;
    // Every request head, just before it is sent.
    std::function<void(HttpClient &sender, const QByteArray &head)> OnRequestHead;
    // Every final reply head (interim 1xx replies aside), before its body is read; may
    // raise to end Get.
    std::function<void(HttpClient &sender, const ReplyHead &reply)> OnReplyHead;

    // Opens the transport of every new connection; unset, a socket to the target or its
    // proxy. Set, replies can be played from memory (memory_transport.h).
    std::function<std::unique_ptr<Transport>()> OpenTransport;

    // Header lines ("Name: value") sent on every hop after the User-Agent line; none by
    // default. A resumed download sends its Range here.
    QStringList ExtraHeaders;

    // Told every request's address and every reply's status line.
    TransferLog Log;

    // Writes the final reply's body into the sink from its current position. Raises
    // TransferError, or the sink's or a callback's error. Once the cancellation is set, from
    // any thread, Get ends within about a slice with ThrowCancelled(); set before Get, it ends
    // Get before any connect.
    void Get(const QString &address, BodySink &sink, const Cancellation &cancel);
    void Disconnect();

private:
    struct Counter {
        int level = 0;
        qint64 count = 0;
    };
    enum class BodyUse { Keep, Discard, DiscardRedirect };

    void RunHops(const QString &address, BodySink &sink, const Cancellation &cancel);
    void Exchange(const ConnectionTarget &target, const QByteArray &head, const Cancellation &cancel);
    // True when an open connection is kept for the hop.
    bool PrepareConnection(const ConnectionTarget &target, const Cancellation &cancel);
    void OpenTunnel(const Cancellation &cancel);
    ReplyHead ReadHead(const Cancellation &cancel);
    QByteArray RequestHead();
    // scheme://host[:port]/path?query, as a proxy that forwards the request needs it.
    QString AbsoluteTarget() const;
    void ReadReplyHead(const Cancellation &cancel);
    void ReadFinalReplyHead(const Cancellation &cancel);
    void ReadBody(BodySink *sink, BodyUse use, const Cancellation &cancel);
    void ReadBodyAside(BodyUse use, const Cancellation &cancel);
    void ReadKnownLength(BodySink *sink, qint64 length, const Cancellation &cancel);
    void ReadChunked(BodySink *sink, const Cancellation &cancel);
    void ReadMultipart(BodySink *sink, const Cancellation &cancel);
    void ReadUntilClose(BodySink *sink, bool counted, const Cancellation &cancel);
    void TakeCookies();
    bool Reusable();
    void CloseUnlessReusable();

    template <typename Body>
    void WithReadUnit(qint64 workCountMax, Body body);
    void BeginWork(TWorkMode mode, qint64 workCountMax);
    void DoWork(TWorkMode mode, qint64 count);
    void EndWork(TWorkMode mode);

    Address current_;
    std::optional<ProxyServer> proxy_; // of the current hop
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<CookieStore> cookies_;
    ReplyHead reply_;
    Counter counters_[2];
};
