#pragma once

#include <QString>

class QAbstractSocket;

// Socket failures are reported in Windows Sockets numbering, the way users of this program
// know them: "Socket Error # N" CR LF and the text for N (empty for a number without one).
namespace SocketErrorCode {
constexpr int ConnectionRefused = 10061;
constexpr int ConnectionReset = 10054;
constexpr int TimedOut = 10060;
constexpr int HostNotFound = 11001;
constexpr int NetworkUnreachable = 10051;
constexpr int HostUnreachable = 10065;
} // namespace SocketErrorCode

QString SocketErrorText(int number);
QString SocketErrorMessage(int number);

// The number for the failure Qt last reported on the socket; 0 when none fits.
int SocketErrorNumber(const QAbstractSocket &socket);

#ifndef _WIN32
// The number for a system error (errno) of a socket call; 0 when none fits. Winsock's own
// numbers are the ones above.
int SystemSocketErrorNumber(int error);
#endif
