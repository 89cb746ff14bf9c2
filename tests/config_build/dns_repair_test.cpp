// Which repair a refused DNS or hosts setting gets, from the core's own
// message as the classifier reads it.
#include "config_build/dns_repair.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Goes through the real classifier, so these tests also notice when a message is no longer
// recognised. In that case the EXPECT marks the test as failed and an empty error is returned,
// which lets the caller carry on without reading an empty result.
CoreConfigError refused(const std::string& message) {
  auto rejected = translateCoreConfigError(message, 1, nullptr, 7);
  EXPECT_TRUE(rejected) << message;
  return rejected ? rejected->error() : CoreConfigError{};
}

TEST(DnsRepair, RendersHostsValuesAsTheCorePrintsThem) {
  // Two or more parts are shown in brackets with single spaces between them, and empty parts are
  // dropped: the semicolon at the end of the second row adds nothing, nor does the double comma in
  // the third.
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"192.0.2.1, 192.0.2.2;", "[192.0.2.1 192.0.2.2]"},
      {"192.0.2.1 ;192.0.2.2,,192.0.2.3", "[192.0.2.1 192.0.2.2 192.0.2.3]"},
      {" 192.0.2.1 ", " 192.0.2.1 "},  // one part: the value unchanged
      {"lan", "lan"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(renderHostsValueForError(value), shown) << value;
}

TEST(DnsRepair, ComputedFromTheErrorAndTheSettings) {
  ClashConfig overrides;
  // The entries cover the ways a message can point at hosts: a single address, a list written with
  // separators, one value shared by two names, and a name mapped to itself.
  overrides.hosts.insert("a.test", "192.0.2.1");
  overrides.hosts.insert("pair.test", "192.0.2.1, 192.0.2.2;");
  overrides.hosts.insert("router.test", "lan");
  overrides.hosts.insert("router2.test", "lan");
  overrides.hosts.insert("loop.test", "loop.test");
  ClashConfig tunRoutesRange = overrides;
  // Here the fake-IP range is a TUN route as well, so a message quoting that prefix no longer
  // points to the DNS settings alone, and no repair is expected.
  tunRoutesRange.tun.routeAddress = {overrides.dns.fakeIpRange};
  // Built from the setting itself, so the row keeps matching if the default range changes.
  const std::string prefixMessage =
      "netip.ParsePrefix(\"" + overrides.dns.fakeIpRange.toStdString() + "\"): bad prefix";

  struct Case {
    const char* name;
    std::string message;
    const ClashConfig* settings;
    bool overrideDns;
    std::optional<DnsRepairKind> kind;
    QStringList keys;
  };
  const Case cases[] = {
      {"dns, switch on", "DNS NameServer[0] format error: x", &overrides, true, DnsRepairKind::disableDns, {}},
      {"dns, switch already off", "DNS NameServer[0] format error: x", &overrides, false, std::nullopt, {}},
      {"fake-ip range", prefixMessage, &overrides, true, DnsRepairKind::disableDns, {}},
      {"fake-ip range TUN routes too", prefixMessage, &tunRoutesRange, true, std::nullopt, {}},
      {"another prefix", "netip.ParsePrefix(\"10.0.0.0/99\"): bad", &overrides, true, std::nullopt, {}},
      {"lan, every entry holding it", "lan is not a valid value", &overrides, false, DnsRepairKind::removeHosts,
       {"router.test", "router2.test"}},
      {"two addresses", "[192.0.2.1 192.0.2.2] is not a valid value", &overrides, true,
       DnsRepairKind::removeHosts, {"pair.test"}},
      {"single address unchanged", "192.0.2.1 is not a valid value", &overrides, true, DnsRepairKind::removeHosts,
       {"a.test"}},
      {"cycle", "loop.test, there is a cycle in domain name mapping", &overrides, true, DnsRepairKind::removeHosts,
       {"loop.test"}},
      {"value no entry holds", "198.51.100.9 is not a valid value", &overrides, true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto repair = computeDnsRepair(refused(c.message), *c.settings, c.overrideDns);
    // Stops the test on a mismatch, so the lines below never read an empty repair or an empty
    // expected kind.
    ASSERT_EQ(repair.has_value(), c.kind.has_value()) << c.name;
    if (!repair) continue;
    EXPECT_EQ(repair->kind, *c.kind) << c.name;
    // List equality includes the order, so the expected keys must be written in the order the
    // entries return them.
    EXPECT_EQ(repair->entries.keys(), c.keys) << c.name;
  }
  // A rule rejection is recognised but carries no dnsKind, so there is nothing to repair even with
  // the override on.
  CoreConfigError rule = refused("rules[0] [DOMAIN,x] error: proxy [p] not found");
  EXPECT_FALSE(computeDnsRepair(rule, overrides, true)) << "no dns kind";
}

TEST(DnsRepair, RemovesOnlyTheRefusedEntriesAndComparesRepairs) {
  ClashConfig overrides;
  overrides.hosts.insert("a.test", "192.0.2.1");
  overrides.hosts.insert("router.test", "lan");
  // Sets a field outside hosts, so the comparison of the whole record also covers something the
  // repair must leave alone.
  overrides.dns.nameserver = {"223.5.5.5"};
  const auto repair = computeDnsRepair(refused("lan is not a valid value"), overrides, true);
  ASSERT_TRUE(repair);
  const ClashConfig repaired = withoutRepairedHosts(overrides, *repair);
  EXPECT_EQ(repaired.hosts.keys(), QStringList{"a.test"});
  // Copied from overrides after the call, which therefore must have left its argument unchanged
  // and returned a separate record.
  ClashConfig expected = overrides;
  expected.hosts.remove("router.test");
  EXPECT_EQ(repaired, expected) << "every other field carried over";

  // Two repairs are the same only if their entries agree in names and values: a new value under
  // the same name or one more name makes them different, and so does having no repair to compare
  // with.
  EXPECT_TRUE(isSameDnsRepair(*repair, repair));
  EXPECT_FALSE(isSameDnsRepair(*repair, std::nullopt));
  DnsRepair changedValue = *repair;
  changedValue.entries.insert("router.test", "192.0.2.9");
  EXPECT_FALSE(isSameDnsRepair(*repair, changedValue));
  DnsRepair more = *repair;
  more.entries.insert("b.test", "lan");
  EXPECT_FALSE(isSameDnsRepair(*repair, more));
  EXPECT_FALSE(isSameDnsRepair(DnsRepair{}, *repair)) << "kinds differ";
  EXPECT_TRUE(isLanHostsRefusal(refused("lan is not a valid value")));
  // The refused value has to be exactly lan; a list that merely contains it does not count.
  EXPECT_FALSE(isLanHostsRefusal(refused("[lan 192.0.2.1] is not a valid value")));
}

}  // namespace
}  // namespace quorvex
