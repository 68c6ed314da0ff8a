/*
 * Never returns one static built on first use; through its const reference, Cancel cannot be
 * called on it.
 */
#include "cancellation.h"

#include "failure.h"

void Cancellation::ThrowIfCancelled() const
{
    if (IsCancelled())
        ThrowCancelled();
}

const Cancellation &Cancellation::Never()
{
    static const Cancellation never;
    return never;
}

void ThrowCancelled()
{
    throw Failure(FailureKind::Abort, QStringLiteral("Operation aborted"));
}
