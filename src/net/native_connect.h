#pragma once

#include "cancellation.h"

#include <QDeadlineTimer>
#include <QHostAddress>

// Opens a TCP connection with the system's sockets, waiting in slices (network_wait.h), and
// gives its descriptor. Qt's own connect can only be waited for whole, or in an event loop
// that may take the first notifications of the new connection (a reset among them) away
// from the reads that follow. Raises TransferError (refused, unreachable, timed out) or
// ThrowCancelled().
qintptr ConnectSocket(const QHostAddress &address, quint16 port, QDeadlineTimer deadline,
                      const Cancellation &cancel);

// Closes a descriptor ConnectSocket gave that was not taken over.
void CloseSocket(qintptr descriptor);
