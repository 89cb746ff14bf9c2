/*
 * Checks how a saved choice of node per group is carried over to a rebuilt configuration.
 * Selections go in through sel and come out as flat text through str, so the order of entries
 * counts in these comparisons. The pure steps come first, mostly against the one fixed result from
 * regrouped; the fixture then runs migrateSelectedMap through ports that read its own members at
 * call time. The last test applies a rename map to two maps keyed by node name.
 */
#include "profiles/selection_migration.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

SelectedMap sel(std::initializer_list<std::pair<QString, QString>> items) {
  SelectedMap m;
  for (const auto& [k, v] : items) m.insert(k, v);
  return m;
}

// Joins without escaping, so names in the cases must not hold = or a comma. An empty map gives an
// empty text.
QString str(const SelectedMap& m) {
  QStringList parts;
  for (const auto& [k, v] : m) parts << k + u'=' + v;
  return parts.join(u',');
}

// The region lookup has to see past the flag: nodeRegion says 香港 while the group is called 🇭🇰 香港,
// whereas 芬兰 matches as it stands. Empty has no member to fall back to, and Wrapped is listed in
// fallbackGroups.
RestructureResult regrouped() {
  RestructureResult r;
  r.nodeRegion = {{"HK-01", "香港"}, {"FI-01", "芬兰"}};
  r.groupMembers = {{"Proxy", {"🇭🇰 香港", "🇯🇵 日本", "芬兰"}},
                    {"🇭🇰 香港", {"HK-01", "HK-02"}},
                    {"Auto", {"new", "other"}},
                    {"Empty", {}},
                    {"Wrapped", {"x"}}};
  r.renames = {{"old", "new"}};
  r.fallbackGroups = {"Wrapped"};
  return r;
}

struct Remap {
  const char* name;
  SelectedMap before;
  QString after;
};

class RemapTest : public ::testing::TestWithParam<Remap> {};

TEST_P(RemapTest, SelectionFollowsTheNewConfiguration) {
  bool changed = false;
  const SelectedMap out = remapSelections(regrouped(), GetParam().before, &changed);
  EXPECT_EQ(str(out), GetParam().after);
  // The flag must agree with a real difference: still_member keeps Auto=other and expects false,
  // renamed_member turns Auto=old into Auto=new and expects true.
  EXPECT_EQ(changed, str(out) != str(GetParam().before));
}

// A node now under a region splits into two entries: for Proxy=HK-01 the region is 香港, so Proxy
// points at 🇭🇰 香港 and that group at HK-01, unless the group already has a choice such as HK-02. A
// choice that can't be placed becomes the first member, as lost becomes new. A group the result
// doesn't know keeps its entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemapTest,
    ::testing::Values(
        Remap{"region", sel({{"Proxy", "HK-01"}}), "Proxy=🇭🇰 香港,🇭🇰 香港=HK-01"},
        Remap{"region_without_flag", sel({{"Proxy", "FI-01"}}), "Proxy=芬兰,芬兰=FI-01"},
        Remap{"renamed_member", sel({{"Auto", "old"}}), "Auto=new"},
        Remap{"still_member", sel({{"Auto", "other"}}), "Auto=other"},
        Remap{"gone_group_kept", sel({{"Gone", "whatever"}}), "Gone=whatever"},
        Remap{"vanished_choice_empty_group", sel({{"Empty", "x"}}), ""},
        Remap{"vanished_choice_first_member", sel({{"Auto", "lost"}}), "Auto=new"},
        Remap{"wrapper_group_dropped_even_when_valid", sel({{"Wrapped", "x"}}), ""},
        Remap{"region_entry_already_chosen",
              sel({{"🇭🇰 香港", "HK-02"}, {"Proxy", "HK-01"}}), "🇭🇰 香港=HK-02,Proxy=🇭🇰 香港"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionMaps, LegacyChainNamesAndDegradedDrops) {
  bool changed = false;
  const SelectedMap legacy = migrateLegacyChainNames(
      sel({{"Proxy", "a"}, {QStringLiteral("🏠 家宽出口"), QStringLiteral("🏠 用户家宽")}}),
      &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(str(legacy), QStringLiteral("Proxy=a,🏠 自定义出口=🏠 自定义出口节点"));

  // changed is still true from the call before, so false here shows that the function resets the
  // flag itself.
  migrateLegacyChainNames(sel({{"Proxy", "a"}}), &changed);
  EXPECT_FALSE(changed);

  const SelectedMap dropped =
      dropChainSelections(sel({{"Proxy", QStringLiteral("🚪 链式入口")}, {"Auto", "b"}}), &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(str(dropped), QStringLiteral("Auto=b"));
  dropChainSelections(sel({{"Auto", "b"}}), &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(str(remapSelections(RestructureResult{}, sel({{"Auto", "b"}}), &changed)),
            QStringLiteral("Auto=b"));
  EXPECT_FALSE(changed);
}

class MigrateSelectedMapTest : public test::TempHomeTest {
 protected:
  SelectionMigrationPorts ports() {
    SelectionMigrationPorts p;
    // Any difference is stale, higher or lower.
    p.isStale = [this](qint64 g) { return g != generation_; };
    p.currentProfile = [this] { return current_; };
    p.managedProfileId = [this] { return managed_; };
    p.saveProfile = [this](Profile profile) -> QCoro::Task<> {
      saved_.push_back(profile);
      co_return;
    };
    return p;
  }
  qint64 generation_ = 3;
  std::optional<Profile> current_;
  std::optional<qint64> managed_;
  std::vector<Profile> saved_;
  test::LogCapture logs_;
};

// A save needs the generation to be 3 and the expected, current and managed ids to agree. The
// first three calls break this with generation 2, expected id 8 and managed_ 9; the last has 7
// throughout.
TEST_F(MigrateSelectedMapTest, SavesOnlyTheManagedCurrentProfileOfThisGeneration) {
  Profile p;
  p.id = 7;
  p.label = QStringLiteral("Quorvex");
  p.selectedMap = sel({{"Proxy", "HK-01"}});
  current_ = p;
  managed_ = 7;

  EXPECT_FALSE(waitRethrow(migrateSelectedMap(ports(), regrouped(), 2, 7)));  // stale
  EXPECT_FALSE(waitRethrow(migrateSelectedMap(ports(), regrouped(), 3, 8)));  // reassigned
  EXPECT_TRUE(logs_.contains(QStringLiteral(
      "[subscription] selectedMap migration skipped — profile reassigned (expected=8, current=7)")));
  managed_ = 9;
  EXPECT_FALSE(waitRethrow(migrateSelectedMap(ports(), regrouped(), 3, 7)));
  EXPECT_TRUE(saved_.empty());

  managed_ = 7;
  EXPECT_TRUE(waitRethrow(migrateSelectedMap(ports(), regrouped(), 3, 7)));
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(str(saved_[0].selectedMap), QStringLiteral("Proxy=🇭🇰 香港,🇭🇰 香港=HK-01"));
  // With the old selection put back, the whole profile must equal the original, so a change to
  // another compared field would show.
  Profile expectedRest = saved_[0];
  expectedRest.selectedMap = p.selectedMap;
  EXPECT_EQ(expectedRest, p);
}

TEST_F(MigrateSelectedMapTest, DegradedTransformDropsChainChoicesWithAWarning) {
  Profile p;
  p.id = 7;
  managed_ = 7;
  p.selectedMap = sel({{"Proxy", "a"}});
  current_ = p;
  EXPECT_FALSE(waitRethrow(migrateSelectedMap(ports(), RestructureResult{}, 3, 7)));
  EXPECT_FALSE(logs_.contains(QStringLiteral("transform degraded")));

  p.selectedMap = sel({{"Proxy", QStringLiteral("🚪 链式入口")}});
  // current_ holds a copy, so the edited p must be assigned again.
  current_ = p;
  EXPECT_TRUE(waitRethrow(migrateSelectedMap(ports(), RestructureResult{}, 3, 7)));
  EXPECT_TRUE(logs_.contains(QStringLiteral("[subscription] transform degraded 且提交里没有链组")));
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_TRUE(saved_[0].selectedMap.isEmpty());
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

TEST(FailoverRename, MovesRenamedEntriesAndCountsTheRenameMap) {
  OrderedMap<QString, qint64> sidecar;
  sidecar.insert(QStringLiteral("old-a"), 1);
  sidecar.insert(QStringLiteral("keep"), 2);
  OrderedMap<QString, QString> protocols;
  protocols.insert(QStringLiteral("old-a"), QStringLiteral("ss"));
  protocols.insert(QStringLiteral("keep"), QStringLiteral("vmess"));
  const std::map<std::string, std::string> renames{
      {"old-a", "new-a"}, {"absent-1", "x"}, {"absent-2", "y"}};

  const FailoverRename r = renameFailoverMaps(renames, sidecar, protocols);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.changed);
  // The new key takes the old one's place at the front; removing and appending would put it last.
  EXPECT_EQ(r.sidecar.keys(), (QList<QString>{QStringLiteral("new-a"), QStringLiteral("keep")}));
  EXPECT_EQ(r.sidecar.value(QStringLiteral("new-a")), 1);
  EXPECT_EQ(r.protocols.value(QStringLiteral("new-a")), QStringLiteral("ss"));
  EXPECT_EQ(r.protocols.value(QStringLiteral("keep")), QStringLiteral("vmess"));
  // Counts the entries of the rename map, not the hits: only old-a is in the sidecar, yet the
  // result is 3.
  EXPECT_EQ(r.renamedCount, 3);

  // Nothing of the sidecar renamed: the pass ran, nothing moves.
  const FailoverRename none = renameFailoverMaps({{"absent", "x"}}, sidecar, protocols);
  EXPECT_TRUE(none.ran);
  EXPECT_FALSE(none.changed);
  // No renames or no sidecar: not even a pass.
  EXPECT_FALSE(renameFailoverMaps({}, sidecar, protocols).ran);
  EXPECT_FALSE(renameFailoverMaps(renames, {}, protocols).ran);
}

}  // namespace
}  // namespace quorvex
