#include "host_lookup.h"

#include "sliced_wait.h"
#include "socket_errors.h"
#include "transfer_error.h"

#include <QHostInfo>
#include <QThreadPool>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Lookups that hang in the resolver keep their threads until it gives up (half a minute or
// so); past this many at once, further lookups wait for a thread and may run into their
// connect deadline.
constexpr int MostLookupsAtOnce = 64;

// The platform's lookup cannot be interrupted, so it runs on a thread of this pool while the
// transfer waits in slices, and a lookup given up on ends there on its own. The threads are
// QThreads: the first lookup makes Qt's lookup cache, a Qt object, on its thread. The pool is
// never destroyed, so that nothing waits at exit for a lookup still in the resolver.
QThreadPool &LookupThreads()
{
    static QThreadPool *const threads = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(MostLookupsAtOnce);
        return pool;
    }();
    return *threads;
}

QHostInfo LookUpHost(const QString &name, QDeadlineTimer deadline, const Cancellation &cancel)
{
    // Shared with the lookup, which may outlive this wait.
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        std::optional<QHostInfo> info;
    };
    const auto pending = std::make_shared<Pending>();
    LookupThreads().start([pending, name] {
        QHostInfo info = QHostInfo::fromName(name);
        const std::lock_guard<std::mutex> locked(pending->lock);
        pending->info = std::move(info);
        pending->done.notify_all();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> locked(pending->lock);
            pending->done.wait_for(locked, std::chrono::milliseconds(SliceOf(deadline)),
                                   [&] { return pending->info.has_value(); });
            if (pending->info)
                return *pending->info;
        }
        cancel.ThrowIfCancelled();
        if (deadline.hasExpired())
            throw TransferError::NetworkFault(QStringLiteral("Connect timed out."));
    }
}

} // namespace

std::vector<QHostAddress> ResolveHost(const ConnectionTarget &target, QDeadlineTimer deadline,
                                      const Cancellation &cancel)
{
    if (target.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return {QHostAddress(QHostAddress::LocalHost)};
    // A bracketed host is IPv6 whether a literal or a name.
    const auto allowed = [&target](const QHostAddress &address) {
        return address.protocol() == QAbstractSocket::IPv6Protocol ||
               (address.protocol() == QAbstractSocket::IPv4Protocol && !target.ipv6);
    };
    QHostAddress literal;
    if (literal.setAddress(target.host) && allowed(literal))
        return {literal};
    const QHostInfo info = LookUpHost(AsciiHost(target.host), deadline, cancel);
    std::vector<QHostAddress> found;
    for (const QHostAddress &address : info.addresses()) {
        if (allowed(address) && found.size() < MostAddresses)
            found.push_back(address);
    }
    if (found.empty())
        throw TransferError(SocketErrorMessage(SocketErrorCode::HostNotFound));
    return found;
}
