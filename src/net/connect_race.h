#pragma once

#include "address.h"
#include "cancellation.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <vector>

// How long an attempt has alone before the next address is tried beside it (RFC 8305).
constexpr int AttemptDelayMs = 250;

// The addresses in the order they are tried: the families take turns, IPv6 first, each
// keeping its own order.
std::vector<QHostAddress> InterleaveFamilies(const std::vector<QHostAddress> &addresses);

// Connects to one of the addresses (not empty) and gives the descriptor of the system's socket
// (native_connect.h). Attempts start in the order of InterleaveFamilies: the next one once the
// last has failed or has had AttemptDelayMs alone, so that several may be under way; the first
// to connect wins and every other is closed. Waits in slices until the deadline. Raises the
// failure of the first address in that order once all have failed, TransferError "Connect
// timed out." at the deadline, or ThrowCancelled().
qintptr ConnectToAny(const std::vector<QHostAddress> &addresses, quint16 port, QDeadlineTimer deadline,
                     const Cancellation &cancel);

// The name lookup and ConnectToAny under one deadline.
qintptr ConnectToTarget(const ConnectionTarget &target, QDeadlineTimer deadline, const Cancellation &cancel);
