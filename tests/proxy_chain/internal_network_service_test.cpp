#include <gtest/gtest.h>

#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

class InternalNetworkTest : public test::TempHomeTest {
 protected:
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  InternalNetworkConfig stored() {
    return InternalNetworkConfig::fromJsonText(prefs().getString(kInternalNetworkKey).value_or(QString()));
  }
};

TEST_F(InternalNetworkTest, EntriesAreCheckedAndKeptInTheirCanonicalForm) {
  struct Case {
    const char* input;
    bool suffix;
    bool added;
    const char* kept;  // the list's last entry afterwards
  };
  const std::vector<Case> cases = {
      {"  Corp.Example.COM ", true, true, "corp.example.com"},
      {"CORP.example.com", true, false, "corp.example.com"},  // the same, in capitals
      {"", true, false, "corp.example.com"},
      {"a.example,DIRECT", true, false, "corp.example.com"},
      {"evil.example\nMATCH", true, false, "corp.example.com"},
      {"key: value", true, false, "corp.example.com"},
      {" 10.0.0.0/8 ", false, true, "10.0.0.0/8"},
      {"10.0.0.0/8", false, false, "10.0.0.0/8"},
      {"fd00::/8", false, true, "fd00::/8"},
      {"10.1.2.3", false, false, "fd00::/8"},  // a bare address is no range
      {"10.0.0.0/33", false, false, "fd00::/8"},
      {"10.0.0.0/8,DIRECT", false, false, "fd00::/8"},
  };
  InternalNetworkService network(prefs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const bool added = waitRethrow(c.suffix ? network.addDomainSuffix(c.input) : network.addCidr(c.input));
    EXPECT_EQ(added, c.added);
    const QStringList& list = c.suffix ? network.current().domainSuffixes : network.current().cidrs;
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.last(), c.kept);
  }
  EXPECT_EQ(stored(), network.current());
}

TEST_F(InternalNetworkTest, TheSixtyFifthRangeIsRefusedUntilOneGoes) {
  InternalNetworkService network(prefs());
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(waitRethrow(network.addCidr(QStringLiteral("10.%1.0.0/16").arg(i))));
  EXPECT_FALSE(waitRethrow(network.addCidr("10.200.0.0/16")));
  EXPECT_TRUE(waitRethrow(network.removeCidr("10.3.0.0/16")));
  EXPECT_TRUE(waitRethrow(network.addCidr("10.200.0.0/16")));
  EXPECT_FALSE(waitRethrow(network.removeDomainSuffix("absent.example")));
  waitRethrow(network.setUseSystemDns(false));
  waitRethrow(network.clearAll());
  EXPECT_TRUE(network.current().isEmpty());
  EXPECT_TRUE(network.current().useSystemDns);
}

TEST_F(InternalNetworkTest, HostileStoredEntriesAreDroppedOnLoadAndNotLogged) {
  waitRethrow(prefs().open());
  const QString text = QString::fromUtf8(
      R"({"domainSuffixes":["corp.example","a.example,DIRECT","b.example\nMATCH,REJECT","x: {y: 1}"],)"
      R"("cidrs":["10.0.0.0/8","10.0.0.0/8,DIRECT","1.2.3.4"],"useSystemDns":false})");
  ASSERT_TRUE(waitRethrow(prefs().setString(kInternalNetworkKey, text)));
  test::LogCapture log;
  InternalNetworkService network(prefs());
  waitRethrow(network.ensureLoaded());
  EXPECT_EQ(network.current().domainSuffixes, QStringList{"corp.example"});
  EXPECT_EQ(network.current().cidrs, QStringList{"10.0.0.0/8"});
  EXPECT_FALSE(network.current().useSystemDns);
  EXPECT_TRUE(log.contains("dropped 3 stored suffix entries"));
  EXPECT_TRUE(log.contains("dropped 2 stored range entries"));
  EXPECT_FALSE(log.contains("a.example"));
}

TEST_F(InternalNetworkTest, NotAnObjectOrAPendingScopeSwitchLoadsTheDefault) {
  waitRethrow(prefs().open());
  for (const QString& text : {QStringLiteral("[]"), QStringLiteral("not json"), QStringLiteral("")}) {
    SCOPED_TRACE(text.toStdString());
    ASSERT_TRUE(waitRethrow(prefs().setString(kInternalNetworkKey, text)));
    InternalNetworkService network(prefs());
    waitRethrow(network.ensureLoaded());
    EXPECT_EQ(network.current(), InternalNetworkConfig{});
  }
  ASSERT_TRUE(waitRethrow(prefs().setString(kInternalNetworkKey, R"({"cidrs":["10.0.0.0/8"]})")));
  ASSERT_TRUE(waitRethrow(prefs().setString("client_account_scope_switch_pending_v1", "a>b")));
  InternalNetworkService network(prefs());
  waitRethrow(network.ensureLoaded());
  EXPECT_TRUE(network.current().isEmpty());
}

}  // namespace
}  // namespace quorvex
