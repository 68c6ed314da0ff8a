#pragma once

#include "transfer_error.h"

#include <QHostAddress>
#include <optional>
#include <vector>

// The system's non-blocking connect, on which connect_race.h runs several attempts at once and
// waits for them together in slices. Qt's own connect can only be waited for whole, or in an
// event loop that may take the first notifications of the new connection (a reset among them)
// away from the reads that follow.

// Begins a connect on a new socket and gives its descriptor. Raises TransferError when it
// fails at once (no route, no such family on this machine).
qintptr BeginConnect(const QHostAddress &address, quint16 port);

struct ConnectStatus {
    bool finished = false;
    std::optional<TransferError> failure; // when it finished without a connection
};

// Waits up to waitMs until one of the connects begun has finished, and gives the status of
// each, in the order given.
std::vector<ConnectStatus> WaitForConnects(const std::vector<qintptr> &descriptors, int waitMs);

// Closes a descriptor BeginConnect gave that was not taken over.
void CloseSocket(qintptr descriptor);
