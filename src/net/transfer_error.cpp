/*
 * Builds the transfer errors: a non-zero status code picks the HTTP-protocol failure kind and 0
 * picks the plain one, while NetworkFault only sets the flag.
 */
#include "transfer_error.h"

TransferError::TransferError(QString message, int statusCode)
    : Failure(statusCode != 0 ? FailureKind::IdHTTPProtocolException : FailureKind::IdException,
              std::move(message)),
      statusCode_(statusCode)
{
}

TransferError TransferError::NetworkFault(QString message)
{
    TransferError error(std::move(message));
    error.networkFault_ = true;
    return error;
}

ProxyAuthenticationRequired::ProxyAuthenticationRequired(const QString &proxyName)
    : TransferError(QStringLiteral("Proxy authentication required by %1").arg(proxyName), 407)
{
}

// The graceful-close error is a network fault that carries status 0.
ConnectionClosedGracefully::ConnectionClosedGracefully()
    : TransferError(NetworkFault(QStringLiteral("Connection Closed Gracefully.")))
{
}
