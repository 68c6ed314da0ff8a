/*
 * Turns socket failures into Windows Sockets numbers and the messages users see. Texts pairs each
 * known number with its text, and SocketErrorMessage builds "Socket Error # N", CR LF and that
 * text. SocketErrorNumber maps Qt's error for a socket, and SystemSocketErrorNumber maps an errno
 * value on builds other than Windows. Both give 0 when no number fits, and the caller then falls
 * back to other text.
 */
#include "socket_errors.h"

#include <QAbstractSocket>
#include <cerrno>
#include <utility>

namespace {
// Searched front to back with the first match winning, so the order here matters only if a number
// were listed twice.
const std::pair<int, const char *> Texts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};
}

QString SocketErrorText(int number)
{
    for (const auto &[n, text] : Texts) {
        if (n == number)
            return QString::fromLatin1(text);
    }
    // An unlisted number gives the empty text, so its message ends right after CR LF.
    return {};
}

QString SocketErrorMessage(int number)
{
    // For 10061 this gives "Socket Error # 10061", CR LF, then "Connection refused.".
    return QStringLiteral("Socket Error # %1\r\n%2").arg(number).arg(SocketErrorText(number));
}

int SocketErrorNumber(const QAbstractSocket &socket)
{
    // Only Qt errors with a clear counterpart get a number; every other value falls to the default
    // and gives 0.
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketErrorCode::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
        return SocketErrorCode::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    case QAbstractSocket::NetworkError: {
        // Qt folds several system errors into this one; its text tells them apart.
        const QString text = socket.errorString();
        // The phrases are tried in this order, so a text naming both an unreachable network and an
        // unreachable host gives NetworkUnreachable.
        if (text.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return SocketErrorCode::NetworkUnreachable;
        if (text.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive))
            return SocketErrorCode::HostUnreachable;
        if (text.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return SocketErrorCode::TimedOut;
        // A network error whose text matches none of the phrases is reported as 10050, "Network is
        // down.".
        return 10050;
    }
    default:
        return 0;
    }
}

#ifndef _WIN32
int SystemSocketErrorNumber(int error)
{
    // EACCES and EPERM share 10013, and EMFILE and ENFILE share 10024; any errno not listed gives
    // 0.
    switch (error) {
    case ECONNREFUSED:
        return SocketErrorCode::ConnectionRefused;
    case ENETUNREACH:
        return SocketErrorCode::NetworkUnreachable;
    case EHOSTUNREACH:
        return SocketErrorCode::HostUnreachable;
    case ETIMEDOUT:
        return SocketErrorCode::TimedOut;
    case ECONNRESET:
        return SocketErrorCode::ConnectionReset;
    case EACCES:
    case EPERM:
        return 10013;
    case EMFILE:
    case ENFILE:
        return 10024;
    case ENOBUFS:
        return 10055;
    case EADDRNOTAVAIL:
        return 10049;
    case EAFNOSUPPORT:
        return 10047;
    default:
        return 0;
    }
}
#endif
