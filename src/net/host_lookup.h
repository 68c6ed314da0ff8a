#pragma once

#include "address.h"
#include "cancellation.h"

#include <QDeadlineTimer>
#include <QHostAddress>

// The address to connect to for a target: "localhost" and an IP literal at once, any other
// name by the platform's lookup (IPv4, IPv6 for a bracketed host; an international name in its
// ASCII form), waited for in slices until the deadline. Raises TransferError (host not found,
// connect timed out) or ThrowCancelled(). Safe to call from several threads at once.
QHostAddress ResolveHost(const ConnectionTarget &target, QDeadlineTimer deadline, const Cancellation &cancel);
