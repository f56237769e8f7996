/*
 * Checks IsLoopbackHost and IsLoopbackName. A loopback name followed by this service's port passes
 * the Host check, and a bare loopback name passes only IsLoopbackName.
 */
#include "http/loopback_host.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(LoopbackHost, OnlyThisServiceOnTheLoopbackAddress) {
  struct Case {
    const char* host;
    bool allowed;
  };
  // The refused cases are wrong ports, other names, names that only begin with localhost, other
  // loopback-looking addresses and empty hosts.
  const Case cases[] = {
      {"127.0.0.1:4040", true},
      {"localhost:4040", true},
      {"LocalHost:4040", true},
      {"[::1]:4040", true},
      {"127.0.0.1", false},              // no port: not this service
      {"127.0.0.1:4041", false},         // another service
      {"127.0.0.1:40400", false},
      {"attacker.example:4040", false},  // a rebinding domain
      {"localhost.attacker.example:4040", false},
      {"127.0.0.2:4040", false},
      {"[::2]:4040", false},
      {":4040", false},
      {"", false},
  };
  // Each failing host is streamed with the expectation, so the table entry that broke can be told
  // apart.
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host, 4040), c.allowed) << c.host;
}

TEST(LoopbackHost, ANameWithoutPortIsOnlyALoopbackName) {
  for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST", "[::1]"}) EXPECT_TRUE(IsLoopbackName(host)) << host;
  // A name with a port, a trailing dot or another address is no bare loopback name.
  for (const char* host : {"127.0.0.1:4040", "attacker.example", "localhost.", "127.0.0.2", ""}) {
    EXPECT_FALSE(IsLoopbackName(host)) << host;
  }
}

}  // namespace
}  // namespace tarvo
