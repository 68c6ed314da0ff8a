/*
 * Fetches a whole body into memory and decodes it as text; FetchText wraps FetchBytes and turns
 * every failure into the empty text.
 */
#include "text_fetcher.h"

#include "http_client.h"
#include "text.h"

#include <QBuffer>

QByteArray FetchBytes(const QString &address, const Cancellation &cancel, const TransferLog &log)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    // The sink refuses any body longer than LongestFetchedBody, which is 32 MiB.
    sink.MaxSize = LongestFetchedBody;
    HttpClient client;
    client.Log = log;
    client.Get(address, sink, cancel);
    client.Disconnect();
    return buffer.data();
}

QString FetchText(const QString &address, CodePage codePage, const Cancellation &cancel,
                  const TransferLog &log)
{
    // A missing GBK decoder is the one failure that is raised rather than swallowed, because it is
    // thrown before the try.
    if (codePage == CodePage::Gbk && !GbkAvailable())
        throw Failure(FailureKind::EncodingError, QStringLiteral("Invalid code page"));
    try {
        const QByteArray body = FetchBytes(address, cancel, log);
        if (codePage == CodePage::Gbk)
            return DecodeGbk(body);
        return DecodeUtf8Strict(body).value_or(QString());
    } catch (...) {
        return {};
    }
}
