// Routes, repairs and the bypass upgrade of the settings migration.
#include <gtest/gtest.h>

#include "models/config.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

// Feeds tables of stored settings to the migration's decision and repair functions and compares
// the results. The first two tests call plain functions on JSON. The fixture further down adds a
// temporary home, because damaged members are reported to a notice board kept in its context.
// Recovery first drops what cannot be read, and the repairs after it act on the paths of the
// notices, so a path must name exactly what was reset.
TEST(MigrationRoutes, StoredVersionAndMapPickTheRoute) {
  struct Case {
    const char* name;
    std::optional<const char*> map;
    qint64 version;
    std::optional<bool> strict;  // none: the predicate must not be asked
    MigrationRoute route;
  };
  // Version 2 is the only one here that asks whether the settings read. The layout matters for
  // version 0 and for a damaged version 2, where a "proxiesStyle" key marks the oldest one.
  // Version 1 with the same empty map goes to the retry route without either question.
  const Case cases[] = {
      {"nothing stored", std::nullopt, 0, std::nullopt, MigrationRoute::freshDefaults},
      {"version 1 without a map", std::nullopt, 1, std::nullopt, MigrationRoute::freshDefaults},
      {"version 1 with any map", "{}", 1, std::nullopt, MigrationRoute::migratedRetry},
      {"a negative version", "{}", -1, std::nullopt, MigrationRoute::migratedRetry},
      {"version 0 in the current layout", R"({"appSettingProps": {}})", 0, std::nullopt,
       MigrationRoute::migratedRetry},
      {"version 0 in the oldest layout", R"({"proxiesStyle": {}})", 0, std::nullopt,
       MigrationRoute::v0Transform},
      {"version 2 that reads", "{}", 2, true, MigrationRoute::v2Fast},
      {"version 2 without a map", std::nullopt, 2, true, MigrationRoute::v2Fast},
      {"version 2 damaged", R"({"overrideDns": 1})", 2, false, MigrationRoute::v2Damaged},
      {"version 2 damaged in the oldest layout", R"({"proxiesStyle": {}})", 2, false,
       MigrationRoute::v2DamagedV0Retry},
      {"a newer client's settings", R"({"x": 1})", 3, std::nullopt, MigrationRoute::futureVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> map;
    if (c.map) map = Json::parse(*c.map);
    bool asked = false;
    const MigrationRoute route = classifyMigrationRoute(
        map,
        [&] {
          asked = true;
          // Where the predicate must not be asked, it still returns false if it is. The mistake
          // then shows in the check of "asked" below, not as a crash on an empty optional.
          return c.strict.value_or(false);
        },
        c.version);
    EXPECT_EQ(route, c.route);
    EXPECT_EQ(asked, c.strict.has_value());
  }
}

TEST(BypassUpgrade, StoredListsGainTheLocalNetworkPatternsOnce) {
  struct Case {
    const char* name;
    const char* map;
    std::optional<QList<QString>> expected;  // none: the map stays as it was
  };
  // In the first row " A " is trimmed and matches "a" without regard to case, so it is dropped, as
  // is the empty entry. "169.254.*" is already there, and only "*.lan" and "*.home.arpa" are
  // appended. In the second row "*.HOME.arpa" counts as present and keeps its stored spelling.
  const Case cases[] = {
      {"trimmed, folded, empty and known entries",
       R"({"networkProps": {"bypassDomain": ["a", " A ", "", "169.254.*"]}})",
       QList<QString>{"a", "169.254.*", "*.lan", "*.home.arpa"}},
      {"a list that has them keeps its order",
       R"({"networkProps": {"bypassDomain": ["*.HOME.arpa", "x", "*.lan", "169.254.*"]}})",
       QList<QString>{"*.HOME.arpa", "x", "*.lan", "169.254.*"}},
      {"not a list: the legacy defaults and the additions",
       R"({"networkProps": {"bypassDomain": "nope"}})", defaultBypassDomains()},
      {"no list at all", R"({"networkProps": {}})", defaultBypassDomains()},
      {"network settings that are not an object", R"({"networkProps": 5})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MigrationData data;
    data.configMap = Json::parse(c.map);
    // The rule is there to show that the upgrade touches the map alone and passes the records
    // through.
    data.rules = {Rule{1, "r", {}}};
    const MigrationData out = upgradeBypassDomains(data);
    EXPECT_EQ(out.rules, data.rules);
    if (!c.expected) {
      EXPECT_EQ(out.configMap, data.configMap);
      continue;
    }
    QList<QString> got;
    for (const Json& item : (*out.configMap)["networkProps"]["bypassDomain"])
      got.append(QString::fromStdString(item.get<std::string>()));
    EXPECT_EQ(got, *c.expected);
  }
  // Data without a map comes back unchanged; no map is created just to hold the defaults.
  EXPECT_EQ(upgradeBypassDomains(MigrationData{}), MigrationData{});
  // The limit on an entry is 512 characters: one of 513 is dropped whole, not shortened, and one
  // of 512 is kept.
  const QString longEntry(513, u'x');
  EXPECT_EQ(mergeBypassDomainLists({{longEntry, QString(512, u'y')}}),
            QList<QString>{QString(512, u'y')});
  // The difference of three matches the three patterns the upgrade adds: "169.254.*", "*.lan" and
  // "*.home.arpa".
  EXPECT_EQ(defaultBypassDomains().size(), 20);
  EXPECT_EQ(legacyDefaultBypassDomains().size(), 17);
}

class RecoveryReadTest : public test::TempHomeTest {
 protected:
  // Fetched from the context at each call, so an expectation sees the notices reported up to that
  // moment.
  const RecoveryNoticeState& board() {
    return home_.context().service<RecoveryNoticeBoard>().state();
  }
};

TEST_F(RecoveryReadTest, DamagedMembersAreDroppedWithNoticesAndTakeTheirDefaults) {
  // The damage is of different kinds: text where a number belongs, an unknown enum name, and a
  // number inside each of two lists. Sound neighbours such as "autoRun" and "home" must come
  // through.
  const Json map = Json::parse(R"({
    "overrideDns": true,
    "currentProfileId": "seven",
    "appSettingProps": {"autoRun": true, "restoreStrategy": "merge"},
    "excludeSSIDs": ["home", 3],
    "vpnProps": {"accessControlProps": {"enable": true, "acceptList": ["a", 5]}}
  })");
  test::LogCapture logs;
  const Config config = recoverDamagedSettings(map);
  EXPECT_TRUE(config.overrideDns);
  EXPECT_EQ(config.currentProfileId, std::nullopt);
  EXPECT_TRUE(config.appSettingProps.autoRun);
  EXPECT_EQ(config.appSettingProps.restoreStrategy, RestoreStrategy::compatible);
  EXPECT_EQ(config.excludeSSIDs, QList<QString>{"home"});
  // Unlike the list of excluded networks, which loses just its bad element, the access settings
  // are reset as a whole. The stored "enable": true goes with them, so a list that was only partly
  // read is not put into force.
  EXPECT_EQ(config.vpnProps.accessControlProps, AccessControlProps{})
      << "a partly read access list starts over";
  const QStringList paths = board().paths.values();
  EXPECT_TRUE(paths.contains("currentProfileId")) << paths.join(", ").toStdString();
  EXPECT_TRUE(paths.contains("appSettingProps.restoreStrategy"));
  EXPECT_TRUE(paths.contains("excludeSSIDs[1]"));
  EXPECT_TRUE(paths.contains("vpnProps.accessControlProps.acceptList"));
  // Two notices come from one bad element: the read reports the list, and the rule applied
  // afterwards reports the parent it resets.
  EXPECT_TRUE(paths.contains("vpnProps.accessControlProps"));
  EXPECT_TRUE(board().touchesAccessControl);
  EXPECT_TRUE(
      logs.contains("[settings-recovery] post-rule path=vpnProps.accessControlProps applied"));
}

TEST_F(RecoveryReadTest, PostReadRepairsFollowTheNoticesThatCoverThem) {
  struct Case {
    const char* name;
    QList<RecoveryNotice> notices;
    bool accessReset;
    bool systemProxyOn;
    bool deviceSet;
  };
  // A notice covers everything below its path, so "vpnProps" resets the access settings and the
  // empty path triggers all three repairs. The sort order does not affect who gets access, so a
  // notice for it alone leaves the settings as they are.
  const Case cases[] = {
      {"nothing reset", {}, false, false, false},
      {"the access mode", {{"vpnProps.accessControlProps.mode", true}}, true, false, false},
      {"vpn settings as a whole", {{"vpnProps", true}}, true, false, false},
      {"only the access sort order",
       {{"vpnProps.accessControlProps.sort", true}},
       false,
       false,
       false},
      {"the TUN switch", {{"patchClashConfig.tun.enable", true}}, false, true, false},
      {"the TUN device", {{"patchClashConfig.tun.device", true}}, false, false, true},
      {"the whole object", {{"", true}}, true, true, true},
  };
  // The three values start out different from their repaired state, so a repair that runs and one
  // that does not can be told apart.
  Config damaged;
  damaged.vpnProps.accessControlProps.enable = true;
  damaged.networkProps.systemProxy = false;
  damaged.patchClashConfig.tun.device = QStringLiteral("stale");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No raw map is passed, which keeps the probe for a lost device out of play. Only the notices
    // decide here.
    const Config out = applyPostReadRepairs(damaged, c.notices, std::nullopt);
    EXPECT_EQ(out.vpnProps.accessControlProps.enable, !c.accessReset);
    EXPECT_EQ(out.networkProps.systemProxy, c.systemProxyOn);
    EXPECT_EQ(out.patchClashConfig.tun.device, c.deviceSet ? "Quorvex" : "stale");
  }
}

// The device is repaired when a notice lies under the TUN settings, the TUN settings read equal
// the defaults, and the stored map has a TUN object without a device. Each negative check below
// takes one sign away.
TEST_F(RecoveryReadTest, TheLostDeviceProbeNeedsAllThreeSigns) {
  const std::optional<Json> tunWithoutDevice = Json::parse(R"({"patchClashConfig": {"tun": {}}})");
  const std::optional<Json> tunWithDevice =
      Json::parse(R"({"patchClashConfig": {"tun": {"device": "x"}}})");
  const QList<RecoveryNotice> tunNotice{{"patchClashConfig.tun.stack", true}};
  const Config defaults;
  Config changedTun;
  changedTun.patchClashConfig.tun.enable = true;
  EXPECT_TRUE(tunDeviceNeedsRepair(defaults, tunNotice, tunWithoutDevice));
  EXPECT_FALSE(tunDeviceNeedsRepair(defaults, tunNotice, tunWithDevice));
  EXPECT_FALSE(tunDeviceNeedsRepair(changedTun, tunNotice, tunWithoutDevice));
  // "tunx" begins with the same letters as "tun" but is a different member, so a path has to match
  // up to a dot, not just as a text prefix.
  EXPECT_FALSE(tunDeviceNeedsRepair(defaults, {{"patchClashConfig.tunx", true}}, tunWithoutDevice));
  EXPECT_FALSE(tunDeviceNeedsRepair(defaults, tunNotice, std::nullopt));
}

TEST_F(RecoveryReadTest, NoticesOfAFailedReadAreStillHandedOn) {
  // The callback reports a notice and then fails, since a number is no value for a flag. The
  // exception must reach the caller, and the notice collected before it must not be lost.
  EXPECT_THROW(readConfigWithRecovery(
                   [] {
                     reportSettingsRecovery("appSettingProps.locale");
                     return Config::fromJson(Json::parse(R"({"overrideDns": 1})"));
                   },
                   std::nullopt),
               JsonReadError);
  EXPECT_EQ(board().paths.values(), QStringList{"appSettingProps.locale"});
  // And the collector is gone again: a later notice reaches the board at once.
  reportSettingsRecovery("x");
  EXPECT_EQ(board().paths.size(), 2);
}

}  // namespace
}  // namespace quorvex
