// Converting the oldest settings layout: key renames, records under new
// ids, script texts and profile files in a real support folder.
#include "settings/oldest_layout.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "models/config.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

// Feeds small JSON documents in the oldest layout to the converter and compares what comes back
// with the current types. The key renames are checked by parsing the renamed JSON into Config, so
// a wrong name shows up as a missing value. The record test writes a profile file into a temporary
// support folder first, because the conversion reads and writes there. It passes in a counter as
// the id source, which makes the new ids predictable and ties rules, links and file names
// together. The last test expects an exception in place of a partial result.
TEST(OldestLayout, KeysTakeTheirCurrentNames) {
  const Json renamed = renameOldestLayoutKeys(Json::parse(R"({
    "isAccessControl": true,
    "accessControl": {"mode": "acceptSelected", "acceptList": ["org.a"]},
    "vpnProps": {"ipv6": true},
    "dav": {"uri": "https://dav", "user": "u"},
    "appSetting": {"autoRun": true, "recoveryStrategy": "override"},
    "proxiesStyle": {"layout": "tight"},
    "overrideDns": true
  })"));
  const Config config = Config::fromJson(renamed);
  EXPECT_TRUE(config.vpnProps.ipv6);
  EXPECT_TRUE(config.vpnProps.accessControlProps.enable);
  EXPECT_EQ(config.vpnProps.accessControlProps.mode, AccessControlMode::acceptSelected);
  EXPECT_EQ(config.vpnProps.accessControlProps.acceptList, QList<QString>{"org.a"});
  ASSERT_TRUE(config.davProps);
  EXPECT_EQ(config.davProps->user, "u");
  EXPECT_TRUE(config.appSettingProps.autoRun);
  EXPECT_EQ(config.appSettingProps.restoreStrategy, RestoreStrategy::override);
  EXPECT_EQ(config.proxiesStyleProps.layout, ProxiesLayout::tight);
  for (const char* old : {"isAccessControl", "accessControl", "dav", "appSetting", "proxiesStyle"})
    EXPECT_FALSE(renamed.contains(old)) << old;
}

TEST(OldestLayout, RecordsMoveToNewIdsWithTheirFilesAndLinks) {
  test::TempHome home;
  const QString support = home.supportDir();
  QDir().mkpath(support + "/profiles");
  {
    // The inner block closes the file on leaving it, so its bytes are on disk before the
    // conversion looks for them.
    QFile yaml(support + "/profiles/1.yaml");
    ASSERT_TRUE(yaml.open(QIODevice::WriteOnly));
    yaml.write("proxies: []\n");
  }
  const Json old = Json::parse(R"({
    "currentProfileId": 1,
    "scriptProps": {"scripts": [{"id": "s-old", "label": "Mine", "content": "main = c => c"}]},
    "rules": [{"id": 5, "value": "DOMAIN,a.com,DIRECT"}, {"id": 6, "value": "DOMAIN,b.com,PROXY"}],
    "profiles": [
      {"id": 1, "label": "Home", "url": "https://sub", "autoUpdateDuration": 86400000000,
       "overwrite": {"type": "script",
                     "standardOverwrite": {"addedRules": [{"id": 9, "value": "MATCH,DIRECT"}],
                                           "disabledRuleIds": [6, 77]},
                     "scriptOverwrite": {"scriptId": "s-old"}}},
      {"id": 2, "label": "Work", "url": "https://sub2", "autoUpdateDuration": 0}
    ]
  })");
  // Ids are handed out in order of conversion: script 1000, top-level rules 5 and 6 become 1001
  // and 1002, profile 1 becomes 1003, its added rule 9 becomes 1004 and profile 2 becomes 1005.
  // Changing that order breaks the expected numbers below.
  qint64 next = 1000;
  const MigrationData data = convertOldestLayoutIn(
      old, support, [&] { return next++; }, QDateTime::fromSecsSinceEpoch(1700000000));

  ASSERT_EQ(data.scripts.size(), 1);
  EXPECT_EQ(data.scripts[0].id, 1000);
  EXPECT_EQ(data.scripts[0].label, "Mine");
  QFile script(support + "/scripts/1000.js");
  ASSERT_TRUE(script.open(QIODevice::ReadOnly));
  EXPECT_EQ(script.readAll(), "main = c => c");

  QList<qint64> ruleIds;
  for (const Rule& r : data.rules) ruleIds.append(r.id);
  // The gap at 1003 is the first profile, which takes its id before its own added rule does.
  EXPECT_EQ(ruleIds, (QList<qint64>{1001, 1002, 1004}));

  ASSERT_EQ(data.profiles.size(), 2);
  const Profile& home1 = data.profiles[0];
  EXPECT_EQ(home1.id, 1003);
  EXPECT_EQ(home1.overwriteType, OverwriteType::script);
  EXPECT_EQ(home1.scriptId, std::optional<qint64>(1000));
  EXPECT_EQ(data.profiles[1].id, 1005);
  QFile copied(support + "/profiles/1003.yaml");
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), "proxies: []\n");
  // The profile file is copied to its new name, not moved, so the old one must still be there.
  EXPECT_TRUE(QFile::exists(support + "/profiles/1.yaml"));

  // Disabled id 6 follows its rule to 1002. Id 77 matches no rule in the input and gets no link,
  // so two links remain from three references.
  EXPECT_EQ(data.links, (QList<ProfileRuleLink>{{1003, 1004, RuleScene::added, std::nullopt},
                                                {1003, 1002, RuleScene::disabled, std::nullopt}}));
  ASSERT_TRUE(data.configMap);
  EXPECT_EQ((*data.configMap)["currentProfileId"], 1003);
  for (const char* gone : {"rules", "profiles", "scriptProps"})
    EXPECT_FALSE(data.configMap->contains(gone)) << gone;
}

// The rule has no id, and the call throws instead of leaving that entry out.
TEST(OldestLayout, ARuleThatDoesNotReadFailsTheConversion) {
  test::TempHome home;
  qint64 next = 1;
  EXPECT_THROW(convertOldestLayoutIn(
                   Json::parse(R"({"rules": [{"value": "x"}]})"), home.supportDir(),
                   [&] { return next++; }, QDateTime()),
               JsonReadError);
}

}  // namespace
}  // namespace quorvex
