#include "trusted_authorities.h"

#include <QMutex>
#include <QSslSocket>

namespace {

QMutex trustLock;
QList<QSslCertificate> extraAuthorities;

} // namespace

void AddTrustedCaCertificates(const QList<QSslCertificate> &certificates)
{
    const QMutexLocker locker(&trustLock);
    extraAuthorities += certificates;
}

QSslConfiguration TlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QMutexLocker locker(&trustLock);
    // Setting authorities turns off the on-demand use of the system store, so the system's
    // certificates are listed explicitly when extra ones are trusted.
    if (!extraAuthorities.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraAuthorities);
    return configuration;
}
