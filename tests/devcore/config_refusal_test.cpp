// The development core refuses DNS and hosts settings in the real core's
// message forms, so the client's repair of them can run end to end.
#include <gtest/gtest.h>

#include "config.h"

namespace devcore {
namespace {

TEST(DevcoreConfig, RefusesBadNameserversAndTheLanHostsValue) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"plain hosts", "hosts:\n  a.test: 192.0.2.1\n  b.test: [192.0.2.1, 192.0.2.2]\n", ""},
      {"lan alone", "hosts:\n  a.test: 192.0.2.1\n  router.test: lan\n", "lan is not a valid value"},
      {"lan as a one-item list", "hosts:\n  router.test: [lan]\n", "lan is not a valid value"},
      {"lan in a list", "hosts:\n  router.test: [192.0.2.1, lan]\n", "[192.0.2.1 lan] is not a valid value"},
      {"good nameservers", "dns:\n  enable: true\n  nameserver: [223.5.5.5, 'https://doh.pub/dns-query']\n", ""},
      {"bad scheme", "dns:\n  enable: true\n  nameserver: [223.5.5.5, 'htps://x']\n",
       "DNS NameServer[1] format error: invalid address htps://x"},
      {"dns off is not read", "dns:\n  enable: false\n  nameserver: ['htps://x']\n", ""},
  };
  for (const Case& c : cases) {
    const ConfigResult result = parseConfig(c.yaml);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.config.has_value(), std::string(c.error).empty()) << c.name;
  }
}

}  // namespace
}  // namespace devcore
