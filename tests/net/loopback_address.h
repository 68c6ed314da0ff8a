#pragma once

#include "socket_address.h"

// The loopback address of a family: 127.0.0.1, or ::1.
inline QHostAddress LoopbackAddress(bool ipv6)
{
    return QHostAddress(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
}

// The port of an address as the system's socket calls give it.
inline quint16 PortOf(const sockaddr_storage &storage)
{
    return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(storage).sin6_port
                                               : reinterpret_cast<const sockaddr_in &>(storage).sin_port);
}
