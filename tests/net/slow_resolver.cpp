/*
 * Takes the place of getaddrinfo: names ending in SlowDomain sleep SlowLookupMs and then report
 * EAI_NONAME, and any other name goes on to the next getaddrinfo that dlsym finds.
 */
#include "slow_resolver.h"

#include <QThread>
#include <dlfcn.h>
#include <netdb.h>
#include <string_view>

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **result)
{
    if (std::string_view(name ? name : "").ends_with(SlowDomain)) {
        QThread::msleep(SlowLookupMs);
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(name, service, hints, result);
}
