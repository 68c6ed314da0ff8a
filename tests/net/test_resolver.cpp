/*
 * Stands in for getaddrinfo and freeaddrinfo. Names under SlowDomain are slow and not found. Names
 * given to AnswerName get lists built from their literal addresses, and all other names go on to
 * the C library. The heads of lists built here go into made, so freeaddrinfo frees only those
 * itself and hands any other list to the C library. answers and made are shared across threads
 * under lock.
 */
#include "test_resolver.h"

#include <QThread>
#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <set>
#include <string_view>

namespace {

std::mutex lock;
std::map<std::string, std::vector<std::string>> answers;
// The lists this resolver made, which its freeaddrinfo frees.
std::set<addrinfo *> made;

// One entry of a list: the entry and the address it points to, in one allocation.
struct Entry {
    addrinfo info{};
    sockaddr_storage address{};
};

addrinfo *NewEntry(const std::string &text, const addrinfo *hints)
{
    // The addrinfo is the first member of Entry, so the pointer returned below is also the Entry's
    // address, which FreeList casts back to delete.
    auto *entry = new Entry;
    auto &v4 = reinterpret_cast<sockaddr_in &>(entry->address);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(entry->address);
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        entry->info.ai_addrlen = sizeof v4;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        entry->info.ai_addrlen = sizeof v6;
    } else {
        delete entry;
        return nullptr;
    }
    const int family = entry->address.ss_family;
    // A family the hints rule out drops the entry; for example, an AF_INET hint drops "::1".
    if (hints && hints->ai_family != AF_UNSPEC && hints->ai_family != family) {
        delete entry;
        return nullptr;
    }
    entry->info.ai_family = family;
    // A socket type of 0 in the hints means any, and is answered as SOCK_STREAM.
    entry->info.ai_socktype = hints && hints->ai_socktype ? hints->ai_socktype : SOCK_STREAM;
    entry->info.ai_protocol = hints ? hints->ai_protocol : 0;
    entry->info.ai_addr = reinterpret_cast<sockaddr *>(&entry->address);
    return &entry->info;
}

void FreeList(addrinfo *list)
{
    while (list) {
        addrinfo *next = list->ai_next;
        delete reinterpret_cast<Entry *>(list);
        list = next;
    }
}

} // namespace

void AnswerName(const std::string &name, std::vector<std::string> addresses)
{
    const std::lock_guard guard(lock);
    answers[name] = std::move(addresses);
}

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **result)
{
    const std::string_view asked(name ? name : "");
    if (asked.ends_with(SlowDomain)) {
        QThread::msleep(SlowLookupMs);
        return EAI_NONAME;
    }
    {
        const std::lock_guard guard(lock);
        const auto answer = answers.find(std::string(asked));
        if (answer != answers.end()) {
            addrinfo *first = nullptr;
            // last points to the slot where the next entry goes, and it only moves past entries
            // that were made.
            addrinfo **last = &first;
            for (const std::string &address : answer->second) {
                if ((*last = NewEntry(address, hints)))
                    last = &(*last)->ai_next;
            }
            // When every address was dropped, nothing was allocated and the name is reported as
            // missing.
            if (!first)
                return EAI_NONAME;
            made.insert(first);
            *result = first;
            return 0;
        }
    }
    using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(name, service, hints, result);
}

extern "C" void freeaddrinfo(addrinfo *list) noexcept
{
    {
        const std::lock_guard guard(lock);
        // erase returns 1 only for a list this resolver made; a list that came from the C library
        // goes back to the C library.
        if (made.erase(list) != 0) {
            FreeList(list);
            return;
        }
    }
    using Free = void (*)(addrinfo *);
    static const auto next = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "freeaddrinfo"));
    next(list);
}
