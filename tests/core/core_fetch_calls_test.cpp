// The reads of what the running configuration produced, against the
// development core: its proxy groups (order, types, selections, sorting) and
// its external providers.
#ifdef QUORVEX_DEVCORE_PATH
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/call_probe.h"
#include "core/core_config_calls.h"
#include "core/core_test_support.h"
#include "support/devcore/dev_core.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Zulu, Alpha, Mike is neither alphabetical nor the order of the delays used below, so each sort
// setting gives a different result. The providers are inline, so their contents come from this
// text alone, with nothing to download.
constexpr const char* kConfig = R"(mixed-port: 0
proxies:
  - {name: Zulu, type: socks5, server: 127.0.0.1, port: 1}
  - {name: Alpha, type: socks5, server: 127.0.0.1, port: 2}
  - {name: Mike, type: socks5, server: 127.0.0.1, port: 3}
proxy-groups:
  - {name: Main, type: select, proxies: [Zulu, Alpha, Mike, DIRECT]}
  - {name: Auto, type: url-test, proxies: [Mike, Alpha], url: "http://auto.test/generate_204"}
  - {name: Balance, type: load-balance, proxies: [Alpha, Zulu], hidden: true}
proxy-providers:
  extra:
    type: inline
    payload:
      - {name: Extra1, type: socks5, server: 127.0.0.1, port: 4}
      - {name: Extra2, type: socks5, server: 127.0.0.1, port: 5}
rule-providers:
  blocked:
    type: inline
    behavior: domain
    payload: [ads.test, tracker.test, spam.test]
rules:
  - MATCH,Main
)";

// Runs the event loop while it waits, because answers are delivered through it; a plain sleep
// would hold them back. The condition is asked once more at the end, so one that came true in the
// last pass still counts.
bool settles(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

QStringList names(const QList<Proxy>& members) {
  QStringList out;
  for (const Proxy& p : members) out << p.name;
  return out;
}

class CoreFetchCallsTest : public LiveCoreLinkTest {
 protected:
  QList<Group> groups(ProxiesSortType sort = ProxiesSortType::none, DelayTable delays = {},
                      SelectionMap selected = {}) {
    return waitRethrow(fetchProxyGroups(connection_, sort, std::move(delays),
                                        QStringLiteral("http://default.test"), std::move(selected)));
  }
};

TEST_F(CoreFetchCallsTest, GroupsComeInTheCoresOrderWithTheirMembersAndChoices) {
  initWithConfig(kConfig);
  // The parameters travel as JSON text inside a JSON string, and an empty string is the answer on
  // success.
  ASSERT_EQ(call(CoreAction::changeProxy,
                 Json(ChangeProxyParams{"Main", "Alpha", std::nullopt}.toJson().dump())),
            Json(""));
  const QList<Group> built = groups();
  QStringList groupNames;
  for (const Group& g : built) groupNames << g.name;
  // The order of the configuration, with the core's own GLOBAL behind it. The indexes below rely
  // on this check.
  ASSERT_EQ(groupNames, (QStringList{"Main", "Auto", "Balance", "GLOBAL"}));

  const Group& main = built[0];
  EXPECT_EQ(main.type, GroupType::Selector);
  EXPECT_EQ(names(main.all), (QStringList{"Zulu", "Alpha", "Mike", "DIRECT"}));
  EXPECT_EQ(main.now, QString("Alpha"));  // the choice made through changeProxy
  EXPECT_EQ(built[1].type, GroupType::URLTest);
  // Auto keeps its own URL and not the default passed to the fetch.
  EXPECT_EQ(built[1].testUrl, QString("http://auto.test/generate_204"));
  EXPECT_EQ(built[2].type, GroupType::LoadBalance);
  EXPECT_TRUE(built[2].hidden.value_or(false));
}

// An answer large enough to be decoded on a worker is read straight into
// records; the groups and the whole map are what the tree of it gives.
TEST_F(CoreFetchCallsTest, LargeAnswerGivesTheGroupsAndMapOfItsTree) {
  // Builds a configuration with 600 nodes, each listed in two groups, so that the answer is large.
  // The names are not ASCII, so their encoding has to survive the decoding too.
  std::string yaml = "mixed-port: 0\nproxies:\n";
  std::string members;
  for (int n = 0; n < 600; ++n) {
    const std::string name = "节点 " + std::to_string(n);
    yaml += "  - {name: \"" + name + "\", type: socks5, server: 127.0.0.1, port: " +
            std::to_string(1000 + n) + "}\n";
    // The first name gets no comma before it, which keeps the list valid YAML.
    members += (n ? ", \"" : "\"") + name + "\"";
  }
  yaml += "proxy-groups:\n  - {name: Main, type: select, proxies: [" + members + "]}\n" +
          "  - {name: Auto, type: url-test, proxies: [" + members + "], url: \"http://a.test\"}\n" +
          "rules:\n  - MATCH,Main\n";
  initWithConfig(yaml);
  auto probe = startInvoke(connection_, CoreAction::getProxies, nullptr, CoreInvokeOptions{10s});
  // The wait is longer than the call's own 10 s, so a slow core shows as a finished call without
  // an answer rather than as a wait cut short.
  ASSERT_TRUE(settles([&] { return probe->done; }, 15000));
  ASSERT_TRUE(probe->answer.has_value());
  // Without this check the comparison below could pass with both sides built from a plain tree,
  // leaving the record path untested.
  EXPECT_TRUE(std::holds_alternative<ProxiesAnswerPtr>(*probe->answer)) << "read as records";
  const Json whole = probe->data();
  ASSERT_TRUE(whole.is_object());
  EXPECT_EQ(whole["proxies"].size(), 605u);  // 600 nodes, 2 groups, GLOBAL, DIRECT, REJECT
  EXPECT_TRUE(whole["proxies"]["节点 7"].contains("history"));

  // Only one node has a delay, stored under Auto's URL, so sorting must lift it from tenth place
  // to the front of that group.
  const DelayTable delays{{QStringLiteral("http://a.test"), {{QStringLiteral("节点 9"), 5}}}};
  const QList<Group> fromTree = buildProxyGroups(whole, ProxiesSortType::delay, delays, {},
                                                 QStringLiteral("http://default.test"));
  // A second fetch with the same sorting and delays as fromTree, so any difference comes from how
  // the answer was read.
  const QList<Group> built = groups(ProxiesSortType::delay, delays);
  EXPECT_EQ(built, fromTree);
  // Main, Auto and GLOBAL; this also guards the indexes below.
  ASSERT_EQ(built.size(), 3);
  EXPECT_EQ(built[1].all.size(), 600);
  EXPECT_EQ(built[1].all.front().name, QString("节点 9"));
}

TEST_F(CoreFetchCallsTest, GroupMembersFollowTheSortSetting) {
  initWithConfig(kConfig);
  // Zulu answers fastest, Alpha slowest, DIRECT never tested.
  DelayTable delays;
  // Main has no URL in the configuration, so its delays are looked up under the default one.
  delays["http://default.test"] = {{"Zulu", 40}, {"Alpha", 300}, {"Mike", 120}};
  struct Case {
    ProxiesSortType sort;
    QStringList expected;
  };
  // By delay the order is 40, 120, 300, and DIRECT, which has no entry, goes last instead of
  // counting as zero. By name DIRECT falls between Alpha and Mike.
  for (const Case& c : {Case{ProxiesSortType::none, {"Zulu", "Alpha", "Mike", "DIRECT"}},
                        Case{ProxiesSortType::name, {"Alpha", "DIRECT", "Mike", "Zulu"}},
                        Case{ProxiesSortType::delay, {"Zulu", "Mike", "Alpha", "DIRECT"}}}) {
    SCOPED_TRACE(int(c.sort));
    const QList<Group> built = groups(c.sort, delays);
    // Fatal, because the next line reads the first group.
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(names(built[0].all), c.expected);
  }
}

TEST_F(CoreFetchCallsTest, ProvidersOfBothKindsAsRecords) {
  initWithConfig(kConfig);
  const QList<ExternalProvider> providers = waitRethrow(fetchExternalProviders(connection_));
  ASSERT_EQ(providers.size(), 2);
  // Proxy providers come before rule providers. The counts are the payload entries: two proxies
  // here, three domains in the other.
  EXPECT_EQ(providers[0].name, QString("extra"));
  EXPECT_EQ(providers[0].type, QString("Proxy"));
  EXPECT_EQ(providers[0].count, 2);
  EXPECT_EQ(providers[0].vehicleType, QString("Inline"));
  EXPECT_EQ(providers[1].name, QString("blocked"));
  EXPECT_EQ(providers[1].type, QString("Rule"));
  EXPECT_EQ(providers[1].count, 3);
}

TEST_F(CoreFetchCallsTest, NothingConfiguredOrNoLinkGivesEmptyLists) {
  // Before any configuration the core lists no providers, and its only group
  // is its built-in GLOBAL.
  EXPECT_TRUE(waitRethrow(fetchExternalProviders(connection_)).isEmpty());
  // Succeeds although nothing was configured, so callers must expect GLOBAL alone and not an empty
  // list while the link is up.
  const QList<Group> bare = groups();
  ASSERT_EQ(bare.size(), 1);
  EXPECT_EQ(bare[0].name, QString("GLOBAL"));

  // No link at all: no answer, so nothing to show rather than a failure.
  std::weak_ptr<CoreConnection> gone;
  EXPECT_TRUE(waitRethrow(fetchExternalProviders(gone)).isEmpty());
  EXPECT_TRUE(waitRethrow(fetchProxyGroups(gone, ProxiesSortType::none, {}, {}, {})).isEmpty());
}

}  // namespace
}  // namespace quorvex::test
#endif
