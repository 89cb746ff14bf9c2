// Which line is in use: the walk along the groups' selections.
#include "models/current_line_label.h"

#include <gtest/gtest.h>

#include "support/printing.h"

namespace quorvex {
namespace {

Group group(const QString& name, GroupType type = GroupType::Selector, std::optional<QString> now = std::nullopt,
            bool hidden = false) {
  Group g;
  g.name = name;
  g.type = type;
  g.now = now;
  if (hidden) g.hidden = true;
  return g;
}

TEST(CurrentLineLabelTest, TheWalkFromTheFirstVisibleGroupToItsLeaf) {
  const QString hk = QStringLiteral("\U0001F1ED\U0001F1F0 香港");
  struct Case {
    const char* name;
    QList<Group> groups;
    Mode mode;
    QMap<QString, QString> selections;
    std::optional<CurrentLineLabel> expected;
  };
  const QList<Group> chain{group("Proxy"), group("香港"), group("_e1_香港 01", GroupType::Selector, {}, true)};
  const Case cases[] = {
      {"direct mode", chain, Mode::direct, {{"Proxy", "香港"}}, std::nullopt},
      {"country group to a line with an entry prefix",
       {group("Proxy"), group("香港")},
       Mode::rule,
       {{"Proxy", "香港"}, {"香港", "_e1_香港 01"}},
       CurrentLineLabel{"香港", "香港 · 香港 01", "香港 01", false}},
      {"same flag on group and leaf",
       {group("Proxy"), group(hk)},
       Mode::rule,
       {{"Proxy", hk}, {hk, QStringLiteral("\U0001F1ED\U0001F1F0 HK 02")}},
       CurrentLineLabel{hk, QStringLiteral("\U0001F1ED\U0001F1F0 HK 02"), QStringLiteral("\U0001F1ED\U0001F1F0 HK 02"), false}},
      {"GLOBAL skipped in rule mode",
       {group("GLOBAL"), group("Proxy")},
       Mode::rule,
       {{"GLOBAL", "DIRECT"}, {"Proxy", "node-a"}},
       CurrentLineLabel{"Proxy", "node-a", "node-a", false}},
      {"GLOBAL used in global mode",
       {group("GLOBAL"), group("Proxy")},
       Mode::global,
       {{"GLOBAL", "node-g"}, {"Proxy", "node-a"}},
       CurrentLineLabel{"GLOBAL", "node-g", "node-g", false}},
      {"url-test with an empty now follows the pick",
       {group("Auto", GroupType::URLTest, QString())},
       Mode::rule,
       {{"Auto", "node-b"}},
       CurrentLineLabel{"Auto", "node-b", "node-b", false}},
      {"url-test follows its now over the pick",
       {group("Auto", GroupType::URLTest, QStringLiteral("node-c"))},
       Mode::rule,
       {{"Auto", "node-b"}},
       CurrentLineLabel{"Auto", "node-c", "node-c", false}},
      {"five nested groups stop after four hops",
       {group("G1"), group("G2"), group("G3"), group("G4"), group("G5"), group("G6")},
       Mode::rule,
       {{"G1", "G2"}, {"G2", "G3"}, {"G3", "G4"}, {"G4", "G5"}, {"G5", "G6"}, {"G6", "leaf"}},
       CurrentLineLabel{"G5", "G5 · G6", "G6", false}},
      {"a hidden group is where the walk ends",
       chain,
       Mode::rule,
       {{"Proxy", "香港"}, {"香港", "_e1_香港 01"}},
       CurrentLineLabel{"香港", "香港 · 香港 01", "香港 01", true}},
      {"no pick anywhere", {group("Proxy")}, Mode::rule, {}, std::nullopt},
      {"only hidden groups", {group("x", GroupType::Selector, {}, true)}, Mode::rule, {{"x", "y"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CurrentLineLabel> got = resolveCurrentLineLabel(c.groups, c.mode, c.selections);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->group, c.expected->group);
    EXPECT_EQ(got->label, c.expected->label);
    EXPECT_EQ(got->leafName, c.expected->leafName);
    EXPECT_EQ(got->endsAtHiddenGroup, c.expected->endsAtHiddenGroup);
  }
  EXPECT_EQ(stripEntryPrefix("_e12_node"), "node");
  EXPECT_EQ(stripEntryPrefix("x_e1_node"), "x_e1_node");
  EXPECT_EQ(leadingFlag("HK"), std::nullopt);
}

}  // namespace
}  // namespace quorvex
