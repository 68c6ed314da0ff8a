/*
 * Races TCP connects to a host's addresses: they are put in alternating family order, started one
 * by one with a delay, and waited on together until one connects. Attempts owns the pending
 * sockets and closes them on every exit, so only the winner leaves; FirstFailure keeps the error
 * of the failed address earliest in that order.
 */
#include "connect_race.h"

#include "host_lookup.h"
#include "native_connect.h"
#include "sliced_wait.h"

#include <algorithm>
#include <optional>

namespace {

// The connects under way; those still here at the end are closed.
class Attempts {
public:
    Attempts() = default;
    Attempts(const Attempts &) = delete;
    Attempts &operator=(const Attempts &) = delete;
    ~Attempts()
    {
        for (const qintptr descriptor : descriptors_)
            CloseSocket(descriptor);
    }

    bool Empty() const { return descriptors_.empty(); }
    const std::vector<qintptr> &Descriptors() const { return descriptors_; }
    // The index in the address order of each attempt.
    size_t OrderOf(size_t attempt) const { return order_[attempt]; }

    void Add(qintptr descriptor, size_t order)
    {
        descriptors_.push_back(descriptor);
        order_.push_back(order);
    }
    // Takes the attempt out, to be handed on.
    qintptr Take(size_t attempt)
    {
        const qintptr descriptor = descriptors_[attempt];
        // descriptors_ and order_ stay parallel; later attempts move down one place, which is why
        // failures below are taken from the back.
        descriptors_.erase(descriptors_.begin() + qsizetype(attempt));
        order_.erase(order_.begin() + qsizetype(attempt));
        return descriptor;
    }

private:
    std::vector<qintptr> descriptors_;
    std::vector<size_t> order_;
};

// The failure reported when every attempt fails: that of the most preferred address.
class FirstFailure {
public:
    void Note(size_t order, const TransferError &failure)
    {
        // Keeps the lowest order: with failures at orders 2, then 0, then 1, the one at 0 is
        // raised.
        if (!failure_ || order < order_) {
            failure_ = failure;
            order_ = order;
        }
    }
    [[noreturn]] void Raise() const { throw *failure_; }

private:
    std::optional<TransferError> failure_;
    size_t order_ = 0;
};

} // namespace

std::vector<QHostAddress> InterleaveFamilies(const std::vector<QHostAddress> &addresses)
{
    std::vector<QHostAddress> ipv6;
    std::vector<QHostAddress> ipv4;
    for (const QHostAddress &address : addresses)
        (address.protocol() == QAbstractSocket::IPv6Protocol ? ipv6 : ipv4).push_back(address);
    std::vector<QHostAddress> ordered;
    for (size_t i = 0; i < std::max(ipv6.size(), ipv4.size()); ++i) {
        if (i < ipv6.size())
            ordered.push_back(ipv6[i]);
        if (i < ipv4.size())
            ordered.push_back(ipv4[i]);
    }
    return ordered;
}

qintptr ConnectToAny(const std::vector<QHostAddress> &addresses, quint16 port, QDeadlineTimer deadline,
                     const Cancellation &cancel)
{
    cancel.ThrowIfCancelled();
    const std::vector<QHostAddress> ordered = InterleaveFamilies(addresses);
    Attempts attempts;
    FirstFailure failure;
    size_t next = 0;
    // Already expired, so the first address starts at once.
    QDeadlineTimer nextStart(0);
    for (;;) {
        // One attempt starts per pass. The continue rechecks, so an address that fails to begin is
        // followed at once by the next when nothing else is pending.
        if (next < ordered.size() && (attempts.Empty() || nextStart.hasExpired())) {
            try {
                attempts.Add(BeginConnect(ordered[next], port), next);
                nextStart = QDeadlineTimer(AttemptDelayMs);
            } catch (const TransferError &error) {
                failure.Note(next, error);
            }
            ++next;
            continue;
        }
        if (attempts.Empty())
            failure.Raise();
        const int waitMs =
            next < ordered.size() ? std::min(SliceOf(deadline), SliceOf(nextStart)) : SliceOf(deadline);
        const std::vector<ConnectStatus> statuses = WaitForConnects(attempts.Descriptors(), waitMs);
        for (size_t i = 0; i < statuses.size(); ++i) {
            // Statuses follow the attempts' start order, so when several connect in one wait the
            // most preferred wins; Take removes it, so the destructor leaves it open.
            if (statuses[i].finished && !statuses[i].failure)
                return attempts.Take(i);
        }
        for (size_t i = statuses.size(); i-- > 0;) {
            if (!statuses[i].finished)
                continue;
            failure.Note(attempts.OrderOf(i), *statuses[i].failure);
            CloseSocket(attempts.Take(i));
            // A failure lets the next address start at once.
            nextStart = QDeadlineTimer(0);
        }
        // Checked after the statuses, so a connect that completes in the last wait still wins.
        if (deadline.hasExpired())
            throw TransferError::NetworkFault(QStringLiteral("Connect timed out."));
        cancel.ThrowIfCancelled();
    }
}

qintptr ConnectToTarget(const ConnectionTarget &target, QDeadlineTimer deadline, const Cancellation &cancel)
{
    // The lookup and the connects share one deadline, so time the lookup takes is lost to the
    // connects.
    return ConnectToAny(ResolveHost(target, deadline, cancel), target.port, deadline, cancel);
}
