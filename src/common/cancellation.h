#pragma once

#include <atomic>

// The one way a run is cancelled: the window's close sets it, and every wait, transfer,
// signature check and extraction is handed it and looks at it between slices of its work.
// A step that sees it ends with the Abort failure, which the caller handles in one place.
// Safe to set and read from any thread.
class Cancellation {
public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Raises Failure(FailureKind::Abort, "Operation aborted") once cancelled.
    void ThrowIfCancelled() const;

    // For callers that can not be cancelled (the tools, tests): never set.
    static const Cancellation &Never();

private:
    std::atomic<bool> cancelled_{false};
};

// The failure a cancelled step ends with.
[[noreturn]] void ThrowCancelled();
