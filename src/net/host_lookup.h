#pragma once

#include "address.h"
#include "cancellation.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <vector>

// A name with more addresses is tried on its first ones: each further one would only lengthen
// a connect that fails, and the attempts under way at once stay within what one wait of the
// system's takes on every platform.
constexpr size_t MostAddresses = 32;

// The addresses to connect to for a target, in the resolver's order of preference:
// "localhost" and an IP literal at once, any other name by the platform's lookup (both
// families, IPv6 alone for a bracketed host; an international name in its ASCII form), waited
// for in slices until the deadline. Never empty, at most MostAddresses. Raises TransferError (host not found,
// connect timed out) or ThrowCancelled(). Safe to call from several threads at once.
std::vector<QHostAddress> ResolveHost(const ConnectionTarget &target, QDeadlineTimer deadline,
                                      const Cancellation &cancel);
