/*
 * Table-driven checks that two stored JSON forms are read leniently and written back in one fixed
 * shape. Each row pairs a stored text with the exact text expected after reading and writing, so
 * key order and omitted keys are part of the contract. The network config turns unusable input
 * into defaults, while the exit node record can refuse it and yield no value. Both tests then read
 * the written form again and expect an equal object, so a second pass changes nothing.
 */
#include <gtest/gtest.h>

#include "proxy_chain/exit_node_record.h"
#include "proxy_chain/internal_network_config.h"

namespace quorvex {
namespace {

// What the stored text reads as, written back: the files on disk keep this
// form, odd values included.
struct StoredCase {
  const char* name;
  const char* stored;
  const char* written;  // empty when the stored text does not read
};

TEST(InternalNetworkConfigStored, ReadsAndWritesTheFileForm) {
  // Bad input costs only the part it touches: a non-text element is dropped from its list, whereas
  // a list of the wrong kind becomes empty. The flag is not coerced, so a stored 0 reads as the
  // default true, not as false.
  const StoredCase cases[] = {
      {"every key", R"({"domainSuffixes":["a.corp"],"cidrs":["10.0.0.0/8"],"useSystemDns":false})",
       R"({"domainSuffixes":["a.corp"],"cidrs":["10.0.0.0/8"],"useSystemDns":false})"},
      {"keys in another order and unknown keys",
       R"({"x":1,"useSystemDns":true,"cidrs":[],"domainSuffixes":["b"]})",
       R"({"domainSuffixes":["b"],"cidrs":[],"useSystemDns":true})"},
      {"empty object", "{}", R"({"domainSuffixes":[],"cidrs":[],"useSystemDns":true})"},
      {"nulls", R"({"domainSuffixes":null,"cidrs":null,"useSystemDns":null})",
       R"({"domainSuffixes":[],"cidrs":[],"useSystemDns":true})"},
      {"elements that are not text are skipped",
       R"({"domainSuffixes":["a",1,null,["b"],"c"],"cidrs":[{"x":1},"10.1.0.0/16"]})",
       R"({"domainSuffixes":["a","c"],"cidrs":["10.1.0.0/16"],"useSystemDns":true})"},
      {"lists and flag of the wrong kind",
       R"({"domainSuffixes":"a","cidrs":{"a":1},"useSystemDns":0})",
       R"({"domainSuffixes":[],"cidrs":[],"useSystemDns":true})"},
      {"text kept as written", R"({"domainSuffixes":[" 内网.example "],"cidrs":[""]})",
       R"({"domainSuffixes":[" 内网.example "],"cidrs":[""],"useSystemDns":true})"},
      {"not an object", "[1]", R"({"domainSuffixes":[],"cidrs":[],"useSystemDns":true})"},
      {"blank", "  ", R"({"domainSuffixes":[],"cidrs":[],"useSystemDns":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = InternalNetworkConfig::fromJsonText(QString::fromUtf8(c.stored));
    EXPECT_EQ(read.toJsonText(), QString::fromUtf8(c.written));
    // Goes through the JSON value instead of text, so toJson and fromJson must agree with each
    // other as well.
    EXPECT_EQ(InternalNetworkConfig::fromJson(read.toJson()), read);
  }
  // A bare string is a valid JSON value of the wrong kind, and must give the same result as a
  // default-constructed config.
  EXPECT_EQ(InternalNetworkConfig::fromJson(ConfigValue("text")), InternalNetworkConfig{});
}

TEST(ExitNodeRecordStored, ReadsAndWritesTheFileForm) {
  // Required keys decide whether a record exists: port 0, port 1.0 or a missing site rejects the
  // whole record. Optional keys never do: a time of 1.5 or a flag of "yes" is treated as absent
  // and left out on writing.
  const StoredCase cases[] = {
      {"every key",
       R"({"v":2,"site":"quorvex","displayName":"家","type":"ss","server":"h","port":8388,)"
       R"("rawProxyFields":{"cipher":"x","udp":true},"lastTestEpochMs":17,"allowUdpDirect":true})",
       R"({"v":2,"site":"quorvex","displayName":"家","type":"ss","server":"h","port":8388,)"
       R"("rawProxyFields":{"cipher":"x","udp":true},"lastTestEpochMs":17,"allowUdpDirect":true})"},
      {"keys in another order, optional keys left out",
       R"({"port":1,"rawProxyFields":{"b":1,"a":2},"server":"h","type":"http","site":"quorvex","v":2})",
       R"({"v":2,"site":"quorvex","displayName":"","type":"http","server":"h","port":1,)"
       R"("rawProxyFields":{"b":1,"a":2}})"},
      {"version one allows UDP direct and knows fewer types",
       R"({"v":1,"site":"quorvex","type":"vmess","server":"h","port":1,"rawProxyFields":{"a":1}})",
       R"({"v":2,"site":"quorvex","displayName":"","type":"vmess","server":"h","port":1,)"
       R"("rawProxyFields":{"a":1},"allowUdpDirect":true})"},
      {"odd values read as absent",
       R"({"v":2,"site":"quorvex","displayName":5,"type":"trojan","server":" h ","port":65535,)"
       R"("rawProxyFields":{"a":1},"lastTestEpochMs":1.5,"allowUdpDirect":"yes"})",
       R"({"v":2,"site":"quorvex","displayName":"","type":"trojan","server":"h","port":65535,)"
       R"("rawProxyFields":{"a":1}})"},
      {"false flag and null time",
       R"({"v":2,"site":"quorvex","type":"ss","server":"h","port":1,"rawProxyFields":{"a":1},)"
       R"("lastTestEpochMs":null,"allowUdpDirect":false})",
       R"({"v":2,"site":"quorvex","displayName":"","type":"ss","server":"h","port":1,)"
       R"("rawProxyFields":{"a":1}})"},
      {"real version",
       R"({"v":2.0,"site":"quorvex","type":"ss","server":"h","port":1,"rawProxyFields":{"a":1}})",
       ""},
      {"real port",
       R"({"v":2,"site":"quorvex","type":"ss","server":"h","port":1.0,"rawProxyFields":{"a":1}})",
       ""},
      {"no site", R"({"v":2,"type":"ss","server":"h","port":1,"rawProxyFields":{"a":1}})", ""},
      {"no type", R"({"v":2,"site":"quorvex","server":"h","port":1,"rawProxyFields":{"a":1}})", ""},
      {"type of version two under version one",
       R"({"v":1,"site":"quorvex","type":"http","server":"h","port":1,"rawProxyFields":{"a":1}})",
       ""},
      {"fields not a map",
       R"({"v":2,"site":"quorvex","type":"ss","server":"h","port":1,"rawProxyFields":[1]})", ""},
      {"port zero",
       R"({"v":2,"site":"quorvex","type":"ss","server":"h","port":0,"rawProxyFields":{"a":1}})",
       ""},
      {"not an object", "[1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The enabled state is not among the stored keys, so the caller supplies it as the second
    // argument.
    const auto read = ExitNodeRecord::fromStored(ConfigValue::parse(c.stored), true);
    // An empty written text marks a row that must be refused, as with port 0. A mismatch here ends
    // the test, leaving later rows unrun.
    ASSERT_EQ(read.has_value(), *c.written != '\0');
    if (!read) continue;
    EXPECT_TRUE(read->enabled);
    // A version one record comes back as version two with allowUdpDirect written out as true,
    // because under version two a missing key means false and the permission would be lost on the
    // next read.
    EXPECT_EQ(read->toStoredJson().dump(), c.written);
    EXPECT_EQ(ExitNodeRecord::fromStored(read->toStoredJson(), true), read);
  }
}

}  // namespace
}  // namespace quorvex
