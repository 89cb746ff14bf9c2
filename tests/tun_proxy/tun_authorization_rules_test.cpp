// The TUN authorization's small decisions and gates.
#include "tun_proxy/tun_authorization_rules.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(TunAuthorizationRulesTest, StatLinesAndTheSetUidCoreTest) {
  struct Case {
    const char* line;
    bool parses;
    bool setUidCore;
  };
  const Case cases[] = {
      {"0:0:8ded", true, true},        {"0:0:81ed", true, false},  // 0755 without set-uid/gid
      {"1000:1000:8ded", true, false}, {"0:0:8dxd", false, false},
      {"0:0:18ded", false, false},  // more than four digits
      {"0:0", false, false},           {"0:0:8ded:12", true, true},
      {"0:0:8ded:x", false, false},    {"-1:0:8ded", false, false},
  };
  for (const Case& c : cases) {
    const auto stat = parseStatLine(QString::fromLatin1(c.line));
    EXPECT_EQ(stat.has_value(), c.parses) << c.line;
    if (stat) {
      EXPECT_EQ(isSetUidCore(*stat), c.setUidCore) << c.line;
    }
  }
}

TEST(TunAuthorizationRulesTest, LinuxAuthorizationNotices) {
  using K = TunAuthorizeFailureKind;
  using S = TunAuthorizationResult;
  LinuxAuthorizationInput in;
  in.tunEnabled = true;
  struct Case {
    S status;
    bool appImage;
    std::optional<AuthorizationNotice> notice;
  };
  for (const Case& c :
       {Case{S::authorized, false, std::nullopt},
        Case{S::unknown, false, AuthorizationNotice{K::linuxProbeUnknown}},
        Case{S::notAuthorized, true, AuthorizationNotice{K::linuxUnsupportedLocation}},
        Case{S::notAuthorized, false, AuthorizationNotice{K::linuxNeedsAuthorization}}}) {
    in.status = c.status;
    in.runningFromAppImage = c.appImage;
    EXPECT_EQ(classifyLinuxAuthorization(in), c.notice) << enumText(c.status).toStdString();
  }
  in.tunEnabled = false;
  EXPECT_EQ(classifyLinuxAuthorization(in), AuthorizationNotice{});  // due, without a kind
  in.route = TunAuthorizationRoute::interactive;
  in.status = S::error;
  EXPECT_EQ(classifyLinuxAuthorization(in), AuthorizationNotice{K::linuxNotCompleted});
}

TEST(TunAuthorizationRulesTest, PredicatesAndGates) {
  using B = std::optional<bool>;
  EXPECT_FALSE(bothAllowed([] { return B(false); }, [] { return B(true); }));
  EXPECT_TRUE(bothAllowed([] { return B(); }, [] { return B(); }));
  EXPECT_FALSE(bothAllowed([] { return B(true); }, [] { return B(false); }));

  using O = LinuxAuthorizationRequestOutcome;
  EXPECT_EQ(flightDecision({.contextLost = true}), O::contextLost);
  EXPECT_EQ(flightDecision({.isOwner = true, .newerExists = true}), O::apply);
  EXPECT_EQ(flightDecision({.newerExists = true}), O::superseded);
  EXPECT_EQ(flightDecision({.joinedAnother = true}), O::joined);

  ClashConfig patch;
  patch.tun.device = QStringLiteral("Quorvex");
  const ClashConfig on = withTunEnabled(patch, true);
  EXPECT_TRUE(on.tun.enable);
  EXPECT_EQ(withTunEnabled(on, false), patch);

  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  OncePerWindow gate(&clock);
  EXPECT_TRUE(gate.allow(QStringLiteral("k")));
  clock.advance(29min);
  EXPECT_FALSE(gate.allow(QStringLiteral("k")));
  EXPECT_TRUE(gate.allow(QStringLiteral("other")));
  clock.advance(1min);
  EXPECT_TRUE(gate.allow(QStringLiteral("k")));
}

}  // namespace
}  // namespace quorvex::test
