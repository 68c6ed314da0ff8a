#pragma once

#include <string>
#include <vector>

// The test program resolves names with a getaddrinfo of its own (test_resolver.cpp), which takes
// the place of the C library's for Qt's lookups too: a name under SlowDomain takes SlowLookupMs
// to be found missing, like a name whose resolver does not answer; a name given to AnswerName
// has the addresses given there; any other goes on to the C library.
constexpr char SlowDomain[] = ".slow.test";
constexpr int SlowLookupMs = 800;

// From now on the name has these numeric addresses (IPv4 and IPv6 alike), in this order.
void AnswerName(const std::string &name, std::vector<std::string> addresses);
