#pragma once

#include "address.h"

#include <QString>
#include <QStringList>
#include <optional>

// An HTTP proxy a request goes through, with the credentials its address carried.
struct ProxyServer {
    QString host;
    quint16 port = 0;
    QString user;     // percent-decoded
    QString password; // percent-decoded

    // "host:port", for messages and the log: never the credentials.
    QString Name() const;
    // The "Proxy-Authorization" value; empty without credentials.
    QString Authorization() const;
    bool operator==(const ProxyServer &other) const = default;
};

// Which proxy each request address goes through. On every system the variables curl and most
// tools follow come first: http_proxy (lower case only: web servers set HTTP_PROXY from a
// request header), https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY, and no_proxy or
// NO_PROXY. Without any of them, on Windows and macOS the system's own settings decide (Qt's
// system lookup, PAC files where Qt reads them); elsewhere the connection is direct.
class ProxyRules {
public:
    // The variables of this process's environment, else the system's settings.
    static ProxyRules System();
    // One proxy for every address (an empty one: none) but those the list exempts, as
    // httpfetch's --proxy and --noproxy give them.
    static ProxyRules Fixed(const QString &proxy, const QString &noProxy);
    // These rules with another no_proxy list, as httpfetch's --noproxy gives it.
    ProxyRules Exempting(const QString &noProxy) const;

    // Nothing for a direct connection. Raises TransferError, naming the proxy, for a proxy
    // address that cannot be used.
    std::optional<ProxyServer> For(const Address &address) const;

private:
    enum class Source { Variables, Qt };
    Source source_ = Source::Variables;
    QString httpProxy_;
    QString httpsProxy_;
    QString noProxy_;
};

// The rules every client of this process follows; System() unless set.
ProxyRules ProcessProxyRules();
void SetProcessProxyRules(const ProxyRules &rules);

// Whether a no_proxy list (comma-separated host names, domain suffixes with or without a
// leading dot, IP addresses or IP/bits ranges, "*"; ports ignored) exempts the host.
bool ProxyExempts(const QString &noProxy, const QString &host);

// A proxy address as the variables hold it ("proxy:3128", "http://user:pass@proxy:3128/").
// Raises TransferError for one that is no http address with a host.
ProxyServer ParseProxyAddress(const QString &text);
