#include "host_lookup.h"

#include "network_wait.h"
#include "socket_errors.h"
#include "transfer_error.h"

#include <QHostInfo>
#include <QScopeGuard>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Threads of lookups given up on. A resolver cannot be interrupted, so each such thread is
// deleted by a later give-up once it has ended; those still in the resolver at exit are left
// to it (the list is never destroyed, so nothing waits for them).
void KeepUntilEnded(QThread *abandoned)
{
    static std::mutex lock;
    static auto *const running = new std::vector<QThread *>;
    const std::lock_guard<std::mutex> locked(lock);
    std::erase_if(*running, [](QThread *thread) {
        if (!thread->isFinished())
            return false;
        thread->wait();
        delete thread;
        return true;
    });
    running->push_back(abandoned);
}

// The platform's lookup blocks for as long as its resolver likes, so it runs on a thread
// of its own while this one waits in slices. That is a QThread, for the reason TEntryPool's
// workers are ones: the first lookup makes Qt's lookup cache, a Qt object, on it.
QHostInfo LookUpHost(const QString &name, QDeadlineTimer deadline)
{
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        std::optional<QHostInfo> info;
    };
    const auto pending = std::make_shared<Pending>();
    QThread *const lookup = QThread::create([pending, name] {
        QHostInfo info = QHostInfo::fromName(name);
        const std::lock_guard<std::mutex> locked(pending->lock);
        pending->info = std::move(info);
        pending->done.notify_all();
    });
    lookup->start();
    // However this thread leaves (answered, timed out, or the window closed), a lookup that has
    // answered is waited for, as only its return is left; one that has not is given up on.
    const auto settle = qScopeGuard([&] {
        const bool answered = [&] {
            const std::lock_guard<std::mutex> locked(pending->lock);
            return pending->info.has_value();
        }();
        if (answered) {
            lookup->wait();
            delete lookup;
        } else {
            KeepUntilEnded(lookup);
        }
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> locked(pending->lock);
            pending->done.wait_for(locked, std::chrono::milliseconds(SliceOf(deadline)),
                                   [&] { return pending->info.has_value(); });
            if (pending->info)
                return *pending->info;
        }
        if (deadline.hasExpired())
            throw TransferError::Network(QStringLiteral("Connect timed out."));
        CallWaitHook();
    }
}

} // namespace

QHostAddress ResolveHost(const ConnectionTarget &target, QDeadlineTimer deadline)
{
    if (target.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress literal;
    const auto wanted = target.ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
    if (literal.setAddress(target.host) && literal.protocol() == wanted)
        return literal;
    const QHostInfo info = LookUpHost(AsciiHost(target.host), deadline);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == wanted)
            return address;
    }
    throw TransferError(SocketErrorMessage(SocketErrorCode::HostNotFound));
}
