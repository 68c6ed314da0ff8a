// A resolver that takes its time: the lookup of a host name is waited for in slices like any
// other wait on the network, ends at the connect deadline, and a lookup given up on may finish
// later without harm. (A cancellation during a lookup: cancellation_test.cpp.)
#include "fetch_helper.h"
#include "qt_print.h"
#include "slow_resolver.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString HostNotFound = QStringLiteral("Socket Error # 11001\r\nHost not found.");

TEST(SlowLookup, TheAnswerIsWaitedFor)
{
    HttpClient client;
    client.ConnectTimeout = 5000;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Fetch(client, u"http://answers.slow.test/"_qs).error, HostNotFound);
    EXPECT_GE(clock.elapsed(), SlowLookupMs);
}

TEST(SlowLookup, EndsAtTheConnectDeadlineAndAgainWhileAnEarlierOneIsStillRunning)
{
    HttpClient client;
    client.ConnectTimeout = 200;
    // The second begins while the first is still in the resolver; the third after it has left.
    for (const int pauseBefore : {0, 0, SlowLookupMs}) {
        QThread::msleep(pauseBefore);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Fetch(client, u"http://deadline.slow.test/"_qs).error, u"Connect timed out."_qs);
        EXPECT_LT(clock.elapsed(), 200 + 150);
    }
    // Names the resolver answers at once are still looked up.
    EXPECT_EQ(Fetch(client, u"http://no-such-host.invalid/"_qs).error, HostNotFound);
}

TEST(SlowLookup, TransfersOnSeveralThreadsLookUpAtOnce)
{
    constexpr int Transfers = 4;
    QString errors[Transfers];
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Transfers; ++i) {
        threads.emplace_back(QThread::create([&errors, i] {
            HttpClient client;
            client.ConnectTimeout = 5000;
            errors[i] =
                Fetch(client, QStringLiteral("http://thread%1").arg(i) + QLatin1String(SlowDomain)).error;
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        thread->wait();
    for (const QString &error : errors)
        EXPECT_EQ(error, HostNotFound);
    // One after the other they would take four lookups' time.
    EXPECT_LT(clock.elapsed(), 2 * SlowLookupMs);
}

} // namespace
