#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// Adds CA certificates that TLS connections of this process trust besides the system's
// store. Meant for tests that serve TLS with a certificate made on the spot.
void AddTrustedCaCertificates(const QList<QSslCertificate> &certificates);

// The settings of a new TLS connection: TLS 1.2 or later, the server's certificate checked
// against the system's store and the certificates added above. Both calls are safe from any
// thread.
QSslConfiguration TlsConfiguration();
