#pragma once

#include "cancellation.h"

#include <QDeadlineTimer>

// Every wait that a close must end (a transfer's name lookup, connect, TLS handshake, send and
// receive, the pause before a retry, the wait for a file a virus scanner holds) runs in slices
// of at most WaitSliceMs and looks at the cancellation between them, so a Cancel() from another
// thread ends it within about a slice.
constexpr int WaitSliceMs = 40;

// Waits until the deadline in slices. Raises ThrowCancelled() once cancelled.
void SleepInSlices(QDeadlineTimer deadline, const Cancellation &cancel);

// The time left to the deadline, capped to one slice of sliceMs; never negative.
int SliceOf(const QDeadlineTimer &deadline, int sliceMs = WaitSliceMs);
