/*
 * Runs one HttpClient Get into an in-memory QBuffer and collects the result in a Fetched value, so
 * a test can compare body, buffer size, error text, status code and progress log in one place.
 * RecordProgress installs lambdas that capture the event list by reference, so that list must stay
 * alive for as long as the client can call them.
 */
#pragma once

#include "http_client.h"

#include <QBuffer>
#include <QStringList>

// Runs one Get into a memory buffer and records everything a test looks at.
struct Fetched {
    QByteArray body;
    qint64 sinkSize = 0;
    QString error;      // empty on success
    int statusCode = 0; // of a TransferError
    QStringList events; // "begin N", "work N", "end"
};

inline void RecordProgress(HttpClient &client, QStringList &events)
{
    client.OnWorkBegin = [&events](HttpClient &, TWorkMode mode, qint64 max) {
        // A read logs as "begin 5", and any other mode inserts " write", as in "begin write 5".
        events << QStringLiteral("begin%1 %2").arg(mode == wmRead ? "" : " write").arg(max);
    };
    client.OnWork = [&events](HttpClient &, TWorkMode mode, qint64 count) {
        events << QStringLiteral("work%1 %2").arg(mode == wmRead ? "" : " write").arg(count);
    };
    client.OnWorkEnd = [&events](HttpClient &, TWorkMode mode) {
        events << QStringLiteral("end%1").arg(mode == wmRead ? "" : " write");
    };
}

inline Fetched Fetch(HttpClient &client, const QString &address,
                     const Cancellation &cancel = Cancellation::Never())
{
    Fetched fetched;
    RecordProgress(client, fetched.events);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    // Only TransferError is caught here, so any other exception leaves Fetch and reaches the test.
    try {
        client.Get(address, sink, cancel);
    } catch (const TransferError &error) {
        fetched.error = error.Message();
        fetched.statusCode = error.StatusCode();
    }
    fetched.body = buffer.data();
    fetched.sinkSize = buffer.size();
    return fetched;
}

inline Fetched Fetch(const QString &address)
{
    HttpClient client;
    return Fetch(client, address);
}
