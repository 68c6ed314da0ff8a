// Steps on a file that something else holds for a while.
#include "cancellation.h"
#include "failure.h"
#include "held_file.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

// Short names so that the table's outcome lists read in a line.
constexpr StepOutcome Done = StepOutcome::Done, Held = StepOutcome::Held, Failed = StepOutcome::Failed;

struct RetryCase {
    const char *name;
    // The wait lambda is never told which try it follows; only the count of waits is checked.
    QList<StepOutcome> outcomes; // of the tries in turn; the last one repeats
    bool done;
    int tries;
};

class RetryWhileHeldTest : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryWhileHeldTest, TriesAgainOnlyWhileHeld)
{
    const RetryCase &c = GetParam();
    int tries = 0;
    QList<int> waits;
    // Each try returns outcomes[min(tries, size - 1)] and then counts itself, so the last outcome
    // repeats; for {Held, Held, Done} the tries return Held, Held, Done. The wait only records its
    // milliseconds.
    const bool done = RetryWhileHeld([&] { return c.outcomes[qMin(tries++, int(c.outcomes.size()) - 1)]; },
                                     [&](int ms) { waits.append(ms); });
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(tries, c.tries);
    // A run of n tries waits n - 1 times, each for HeldFileWaitMs, and never after the last try.
    EXPECT_EQ(waits, QList<int>(c.tries - 1, HeldFileWaitMs)); // a wait between each two tries
}

INSTANTIATE_TEST_SUITE_P(HeldFile, RetryWhileHeldTest,
                         testing::Values(RetryCase{"doneAtOnce", {Done}, true, 1},
                                         RetryCase{"failsAtOnce", {Failed}, false, 1},
                                         RetryCase{"heldTwiceThenDone", {Held, Held, Done}, true, 3},
                                         RetryCase{"heldThenFails", {Held, Failed}, false, 2},
                                         RetryCase{"heldToTheLastTry", {Held}, false, HeldFileTries},
                                         RetryCase{"doneAtTheLastTry",
                                                   QList<StepOutcome>(HeldFileTries - 1, Held) << Done, true,
                                                   HeldFileTries}),
                         [](const auto &info) { return std::string(info.param.name); });

// A close of the window during a wait ends the step without another try.
TEST(HeldFile, ACancelledWaitEndsTheRetries)
{
    Cancellation cancel;
    int tries = 0;
    // The wait cancels and then throws at once, so the Abort leaves RetryWhileHeld from inside its
    // first wait.
    const auto wait = [&](int) {
        cancel.Cancel();
        cancel.ThrowIfCancelled();
    };
    try {
        RetryWhileHeld([&] { return ++tries, Held; }, wait);
        FAIL() << "the cancel did not end the retries";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Abort);
    }
    // The throw came after the first try, so no second try was made.
    EXPECT_EQ(tries, 1);
}

} // namespace
