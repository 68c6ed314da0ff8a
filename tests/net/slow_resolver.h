#pragma once

// The test program resolves names with a getaddrinfo of its own (slow_resolver.cpp), which takes
// the place of the C library's for Qt's lookups too: a name under SlowDomain takes SlowLookupMs
// to be found missing, like a name whose resolver does not answer; any other goes on to the C
// library.
constexpr char SlowDomain[] = ".slow.test";
constexpr int SlowLookupMs = 800;
