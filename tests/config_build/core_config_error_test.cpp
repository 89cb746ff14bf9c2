/*
 * Checks how the text of a rejection by the core becomes a typed error. translateCoreConfigError
 * takes the message, an owner number, an optional proof of where the final rules came from and an
 * optional profile id; an empty result means the message was not recognised. With a proof, a rule
 * message can be traced to a local rule or to the profile's own, and without one its source stays
 * unknown. DNS and hosts messages get a dnsKind instead.
 */
#include "config_build/core_config_error.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Builds a proof in which the first localOrigins lines of finals are local rules and the rest are
// the profile's, so both parts together cover finalRules in order. localOrigins must not exceed
// finals.size(), since neither the index nor the iterator offset is checked. The local rule at
// index 1 is special: it has the kind legacyDb and the id 77.
LocalRulesSourceProof proofWith(size_t localOrigins, std::vector<std::string> finals) {
  LocalRulesSourceProof p;
  for (size_t i = 0; i < localOrigins; ++i)
    p.state.origins.push_back(
        {finals[i], i == 1 ? LocalRuleFailureKind::legacyDb : LocalRuleFailureKind::normal,
         i == 1 ? std::optional<int64_t>(77) : std::nullopt});
  p.state.profileRules =
      std::vector<std::string>(finals.begin() + static_cast<long>(localOrigins), finals.end());
  // Moved only now, because the loop and the range copy above still read finals.
  p.finalRules = std::move(finals);
  return p;
}

// The tests point at index 3, DOMAIN,d.com,P. With two local rules it belongs to the profile, with
// four it is the last local one.
const std::vector<std::string> kFinals = {"DOMAIN,a.com,X", "DOMAIN,b.com,DIRECT", "DOMAIN,c.com,P",
                                          "DOMAIN,d.com,P", "MATCH,DIRECT"};

TEST(CoreConfigError, ProvenRulePositionTellsLocalFromBase) {
  const std::string msg = "rules[3] [DOMAIN,d.com,P] error: proxy [P] not found";
  auto twoLocal = proofWith(2, kFinals);
  // Local rules fill indexes 0 and 1, so index 3 is a base rule. The reported ruleIndex stays the
  // position in the final list and is not counted anew from the start of the profile's part.
  auto base = translateCoreConfigError(msg, 9, &twoLocal, 5);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->error().source, RuleFailureOrigin::base);
  EXPECT_EQ(base->error().ruleIndex, 3);
  EXPECT_EQ(base->error().ruleText, "DOMAIN,d.com,P");
  EXPECT_FALSE(base->error().originKind);

  auto fourLocal = proofWith(4, kFinals);
  auto local = translateCoreConfigError(msg, 9, &fourLocal, 5);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->error().source, RuleFailureOrigin::local);
  EXPECT_EQ(local->error().originKind, LocalRuleFailureKind::normal);
  EXPECT_EQ(local->error().originText, "DOMAIN,d.com,P");
  EXPECT_EQ(local->error().authOwner, 9);
  EXPECT_EQ(local->error().profileId, 5);
  // The exception text is the core's message, unchanged.
  EXPECT_EQ(std::string(local->what()), msg);

  // Index 1 leads to the legacyDb origin that proofWith sets up, so its id 77 must come through.
  auto legacy = translateCoreConfigError("rules[1] [DOMAIN,b.com,DIRECT] error: format invalid", 1,
                                         &fourLocal, 5);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->error().originKind, LocalRuleFailureKind::legacyDb);
  EXPECT_EQ(legacy->error().originId, 77);

  // A different line at the position: not proven, still a rejection.
  auto unproven = translateCoreConfigError("rules[3] [DOMAIN,zzz,P] error: proxy [P] not found", 9,
                                           &fourLocal, 5);
  ASSERT_TRUE(unproven);
  EXPECT_EQ(unproven->error().source, RuleFailureOrigin::unknown);
  // The proof has DOMAIN,d.com,P at index 3 and the message quotes DOMAIN,zzz,P, so the position
  // is withheld along with the source.
  EXPECT_FALSE(unproven->error().ruleIndex);
}

// A row may leave out dns and detail; they are then empty, which for a recognised message asserts
// that it is not a DNS error. For an unrecognised one they are not looked at.
struct MessageCase {
  const char* message;
  bool recognised;
  std::optional<CoreDnsErrorKind> dns;
  std::optional<std::string> detail;
};

class CoreMessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CoreMessageTable, Classifies) {
  const auto& c = GetParam();
  auto e = translateCoreConfigError(c.message, 1, nullptr, std::nullopt);
  ASSERT_EQ(bool(e), c.recognised) << c.message;
  if (!e) return;
  EXPECT_EQ(e->error().dnsKind, c.dns) << c.message;
  EXPECT_EQ(e->isDns(), c.dns.has_value());
  EXPECT_EQ(e->error().dnsDetail, c.detail) << c.message;
  // No proof is passed in this test, so even a message that names a rule position cannot be
  // assigned to local or base.
  EXPECT_EQ(e->error().source, RuleFailureOrigin::unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreMessageTable,
    ::testing::Values(
        MessageCase{"rules[0] [X] error: something new", false},
        MessageCase{"rules[0] [X] error: format invalid", true},
        MessageCase{"rules[2] [IP-CIDR,a,b] error: unknown type: FOO", true},
        MessageCase{"sub-rules[s1][0] [X] error: proxy [P] not found", true},
        MessageCase{"rules[0] [X] error: error parsing regexp: missing ) in `(a`", true},
        MessageCase{
            "rules[0] [X] error: error parsing regexp: regexp/syntax: internal error in `a`",
            false},
        MessageCase{"yaml: line 3: did not find expected key", true},
        MessageCase{"sub-rule name is empty", true}, MessageCase{"sub-rule name is empty.", false},
        MessageCase{"sub-rule[1:x] error: bad", true}, MessageCase{"proxy 3: missing type", true},
        MessageCase{"proxy group[2]: bad", true}, MessageCase{"proxy group 4: missing name", true},
        MessageCase{"proxy HK 01 is the duplicate name", true},
        MessageCase{"ProxyGroup G: duplicate group name", true},
        MessageCase{"nothing we know", false},
        MessageCase{"default nameserver should be pure IP", true, CoreDnsErrorKind::dns},
        MessageCase{"parse failed: DNS NameServer[0] format error", true, CoreDnsErrorKind::dns},
        MessageCase{"if \xE2\x80\x9Crespect-rules\xE2\x80\x9D is turned on, x", true,
                    CoreDnsErrorKind::dns},
        MessageCase{"dns.nameserver-policy[2]: invalid domain \"a..b\"", true,
                    CoreDnsErrorKind::dns},
        MessageCase{"dns.proxy-server-nameserver-policy[0]: invalid domain \"x\"", true,
                    CoreDnsErrorKind::dns},
        MessageCase{"netip.ParsePrefix(\"10.0.0.0\\u002f33\"): bad bits", true,
                    CoreDnsErrorKind::dnsPrefix, "10.0.0.0/33"},
        MessageCase{"netip.ParsePrefix(\"10.0.0.0\\x\"): bad", false},
        MessageCase{"netip.ParsePrefix(\"a\\x\"): host a is not a valid value", true,
                    CoreDnsErrorKind::hosts},
        MessageCase{"anything is not a valid value", true, CoreDnsErrorKind::hosts},
        MessageCase{"a.lan, there is a cycle in domain name mapping", true,
                    CoreDnsErrorKind::hosts}));

TEST(CoreConfigError, UnescapeQuotedText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // One bad escape fails the whole text; no partial result is given. The failing rows are a lone
  // backslash at the end, the unsupported \x, the surrogate D800, a code point above 10FFFF, too
  // few hex digits, and a character that is not a hex digit. The emoji row expects four UTF-8
  // bytes.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\\\\b\\\"c", "a\\b\"c"},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"\\u002f", "/"},
      {"\\U0001F600", "\xF0\x9F\x98\x80"},
      {"end\\", std::nullopt},
      {"\\x41", std::nullopt},
      {"\\uD800", std::nullopt},
      {"\\U00110000", std::nullopt},
      {"\\u12", std::nullopt},
      {"\\u12g4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeQuotedText(c.in), c.out) << c.in;
}

TEST(CoreConfigError, HugeMessagesAreNotClassifiedButNeverCrash) {
  // The same sentence with a short proxy name is recognised in the table above; at this length the
  // answer is empty, and the call must still return normally.
  std::string huge = "proxy " + std::string(200000, 'x') + " is the duplicate name";
  EXPECT_FALSE(translateCoreConfigError(huge, 1, nullptr, std::nullopt));
  // Shapes told by their plain text hold at any length.
  const std::string filler(200000, 'x');
  // The yaml form is known by how it begins and the hosts form below by how it ends, so the filler
  // is placed after the one and before the other.
  auto yaml = translateCoreConfigError("yaml: line 2: " + filler, 1, nullptr, std::nullopt);
  ASSERT_TRUE(yaml);
  EXPECT_FALSE(yaml->isDns());
  auto hosts = translateCoreConfigError(filler + " is not a valid value", 1, nullptr, 3);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(hosts->error().dnsKind, CoreDnsErrorKind::hosts);
}

}  // namespace
}  // namespace quorvex
