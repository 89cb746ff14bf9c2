// Proxy groups from a getProxies answer, member order, the effective proxy
// behind nested groups, and the delay that belongs to a member.
#include "core/core_proxies.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/core_messages.h"
#include "core/detail/json_line.h"
#include "core/proxies_answer.h"

namespace quorvex::test {
namespace {

// A small answer: Auto (URLTest, now B) and Select (Selector) over nodes,
// Inner nested in Select with its own test address.
Json answer() {
  return Json::parse(R"({
    "proxies": {
      "A": {"name":"A","type":"Shadowsocks"},
      "B": {"name":"B","type":"Vmess"},
      "C": {"name":"C","type":"Trojan"},
      "D": {"name":"D","type":"Trojan"},
      "Auto": {"name":"Auto","type":"URLTest","now":"B","all":["A","B"],"testUrl":"http://auto.test"},
      "Inner": {"name":"Inner","type":"Selector","all":["C","D"],"testUrl":"http://inner.test"},
      "Select": {"name":"Select","type":"Selector","all":["D","Ghost","Inner","A","Auto","C"],"icon":"i.png"},
      "GLOBAL": {"name":"GLOBAL","type":"Selector","all":["Select","Auto"],"hidden":true}
    },
    "all": ["A","B","Auto","Inner","Select","GLOBAL","C","D"]
  })");
}

QStringList memberNames(const Group& group) {
  QStringList names;
  for (const Proxy& p : group.all) names << p.name;
  return names;
}

QStringList groupNames(const QList<Group>& groups) {
  QStringList names;
  for (const Group& g : groups) names << g.name;
  return names;
}

TEST(ProxyGroupsTest, GroupsInCoreOrderWithMissingMembersDropped) {
  for (const bool viaSnapshot : {false, true}) {
    SCOPED_TRACE(viaSnapshot ? "from the snapshot" : "from the answer");
    const QList<Group> groups =
        viaSnapshot
            ? buildProxyGroups(proxiesDataFromAnswer(answer()), ProxiesSortType::none, {}, {},
                               "http://default.test")
            : buildProxyGroups(answer(), ProxiesSortType::none, {}, {}, "http://default.test");
    ASSERT_EQ(groupNames(groups), (QStringList{"Auto", "Inner", "Select", "GLOBAL"}));
    const Group& select = groups[2];
    EXPECT_EQ(memberNames(select), (QStringList{"D", "Inner", "A", "Auto", "C"}));
    EXPECT_EQ(select.type, GroupType::Selector);
    EXPECT_EQ(select.icon, "i.png");
    EXPECT_EQ(select.all[1].type, "Selector");
    EXPECT_EQ(groups[0].now, QString("B"));
    EXPECT_EQ(groups[1].icon, "");
    EXPECT_EQ(groups[3].hidden, true);
  }
}

TEST(ProxyGroupsTest, AnswersWithoutGroupsGiveNone) {
  EXPECT_TRUE(buildProxyGroups(Json(nullptr), ProxiesSortType::none, {}, {}, "").isEmpty());
  EXPECT_TRUE(
      buildProxyGroups(proxiesDataFromAnswer(Json(nullptr)), ProxiesSortType::none, {}, {}, "")
          .isEmpty());
  const Json plain = Json::parse(R"({"proxies":{"A":{"name":"A","type":"Direct"},
      "B":{"name":"B","type":"Reject"}},"all":["A","B","Missing"]})");
  EXPECT_TRUE(buildProxyGroups(plain, ProxiesSortType::none, {}, {}, "").isEmpty());
}

struct SortCase {
  const char* name;
  ProxiesSortType sortType;
  QStringList expected;
};

class ProxySortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(ProxySortTest, OrdersMembers) {
  // Delays under the group's own address: 120, 0 (untested), -1, 80.
  const Json members = Json::parse(R"({
    "proxies": {
      "n1": {"name":"n1","type":"Vmess"}, "n2": {"name":"n2","type":"Vmess"},
      "n3": {"name":"n3","type":"Vmess"}, "N4": {"name":"N4","type":"Vmess"},
      "G": {"name":"G","type":"Selector","all":["n1","n2","n3","N4"],"testUrl":"http://g.test"}
    },
    "all": ["G"]})");
  DelayTable delays;
  delays["http://g.test"] = {{"n1", 120}, {"n3", -1}, {"N4", 80}};
  delays["http://default.test"] = {{"n2", 5}};  // another address: not this group's
  const QList<Group> groups =
      buildProxyGroups(members, GetParam().sortType, delays, {}, "http://default.test");
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(memberNames(groups[0]), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxySortTest,
    ::testing::Values(SortCase{"none", ProxiesSortType::none, {"n1", "n2", "n3", "N4"}},
                      SortCase{"delay", ProxiesSortType::delay, {"N4", "n1", "n2", "n3"}},
                      SortCase{"name", ProxiesSortType::name, {"N4", "n1", "n2", "n3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxySortTest, DelayClassesThenAscending) {
  Group group{GroupType::Selector, {}, {}, {}, {}, {}, "G"};
  for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"})
    group.all.push_back(Proxy{n, "Vmess", {}});
  DelayTable delays;
  delays["http://x"] = {{"a", 300}, {"b", -1}, {"c", 0}, {"d", 20}, {"e", -5},
                        {"g", std::numeric_limits<int>::max()}, {"h", std::numeric_limits<int>::min()}};
  const QList<Group> sorted =
      sortGroupMembers("http://x", delays, {group}, {}, ProxiesSortType::delay);
  // f has no entry at all: untested, like c, and after it as in the group.
  EXPECT_EQ(memberNames(sorted[0]), (QStringList{"d", "a", "g", "c", "f", "h", "e", "b"}));
}

// Members of one delay keep the group's order: a large group in which only
// a few were measured lists the untested rest as the core does.
TEST(ProxySortTest, MembersOfOneDelayKeepTheGroupsOrder) {
  Group group{GroupType::Selector, {}, {}, {}, {}, {}, "G"};
  QStringList untested;
  for (int n = 0; n < 40; ++n) {
    const QString name = QStringLiteral("m%1").arg(n);
    group.all.push_back(Proxy{name, "Vmess", {}});
    if (n != 3 && n != 7 && n != 30) untested << name;
  }
  DelayTable delays;
  delays["http://x"] = {{"m7", 50}, {"m30", 20}, {"m3", -1}};
  const QStringList expected = QStringList{"m30", "m7"} + untested + QStringList{"m3"};
  EXPECT_EQ(memberNames(sortGroupMembers("http://x", delays, {group}, {}, ProxiesSortType::delay)[0]),
            expected);
  // Nothing measured yet: the order the core gave.
  EXPECT_EQ(sortGroupMembers("http://x", {}, {group}, {}, ProxiesSortType::delay)[0], group);
}

TEST(EffectiveProxyTest, FollowsSelectionsThroughNestedGroups) {
  const QList<Group> groups = buildProxyGroups(answer(), ProxiesSortType::none, {}, {}, "");
  SelectionMap selection{{"Auto", "A"}, {"Select", "Inner"}, {"Inner", "D"}, {"GLOBAL", "Select"}};

  // An automatic group follows its own choice over the user's.
  EXPECT_EQ(resolveEffectiveProxy("Auto", groups, selection),
            (ResolvedProxy{"B", QString("http://auto.test")}));
  // A selector follows the user's choice, nested: GLOBAL -> Select -> Inner -> D.
  EXPECT_EQ(resolveEffectiveProxy("GLOBAL", groups, selection),
            (ResolvedProxy{"D", QString("http://inner.test")}));
  // Without a choice a selector takes its own now, else it ends there.
  EXPECT_EQ(resolveEffectiveProxy("Inner", groups, {}), (ResolvedProxy{"Inner", std::nullopt}));
  EXPECT_EQ(resolveEffectiveProxy("C", groups, selection), (ResolvedProxy{"C", std::nullopt}));
  EXPECT_EQ(resolveEffectiveProxy("", groups, selection), (ResolvedProxy{"", std::nullopt}));
}

TEST(EffectiveProxyTest, SelectionLoopStops) {
  QList<Group> groups{Group{GroupType::Selector, {}, {}, {}, {}, {}, "X"},
                      Group{GroupType::Selector, {}, {}, {}, {}, {}, "Y"}};
  const ResolvedProxy end = resolveEffectiveProxy("X", groups, {{"X", "Y"}, {"Y", "X"}});
  EXPECT_TRUE(end.name == "X" || end.name == "Y");
}

TEST(ProxyDelayTest, NestedGroupTakesItsSelectedProxysDelay) {
  const QList<Group> groups = buildProxyGroups(answer(), ProxiesSortType::none, {}, {}, "");
  SelectionMap selection{{"Inner", "D"}};
  DelayTable delays;
  delays["http://inner.test"] = {{"D", 42}};
  delays["http://select.test"] = {{"D", 900}, {"Inner", 7}};
  // Measured under the nested group's own address, not the caller's.
  EXPECT_EQ(proxyDelayFor(delays, groups, "Inner", selection, QString("http://select.test")), 42);
  // A plain member under the caller's address.
  EXPECT_EQ(proxyDelayFor(delays, groups, "D", selection, QString("http://select.test")), 900);
  EXPECT_EQ(proxyDelayFor(delays, groups, "A", selection, QString("http://select.test")), 0);
  EXPECT_EQ(proxyDelayFor(delays, groups, "D", selection, QString("http://none.test")), 0);

  // The sort of Select uses the same rule for its nested member.
  const Json sortable = answer();
  const QList<Group> sorted =
      buildProxyGroups(sortable, ProxiesSortType::delay, delays, selection, "http://select.test");
  EXPECT_EQ(memberNames(sorted[2]).mid(0, 2), (QStringList{"Inner", "D"}));
}

TEST(FirstNonBlankTextTest, FallsBackToTheFirstUsableCandidate) {
  EXPECT_EQ(firstNonBlankText(QString("  "), {QString(""), std::nullopt, QString(" x ")}), "x");
  EXPECT_EQ(firstNonBlankText(QString(" own "), {QString("x")}), "own");
  EXPECT_EQ(firstNonBlankText(std::nullopt, {QString("\t"), std::nullopt}), "");
}

TEST(DelayRecordTest, MissingValueAndUnansweredTest) {
  const Delay read = Delay::fromJson(Json::parse(R"({"name":"HK","url":"http://t"})"));
  EXPECT_FALSE(read.value.has_value());
  EXPECT_EQ(unansweredDelay("HK", "http://t").value, -1);
}

// `line` with its first `from` replaced by `to`; a `from` it lacks fails the case.
std::string replacedOnce(std::string line, const std::string& from, const std::string& to) {
  const auto at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// A large answer is read straight into records; what the groups show must
// be what the tree gives, anything the records do not take must go to the
// tree instead of being read differently, and a line that is not JSON
// anywhere, even in a value the records pass by, is taken by neither.
TEST(ProxiesAnswerLineTest, RecordsGiveTheGroupsOfTheTree) {
  const std::string plain = Json{{"method", "getProxies"}, {"data", answer()}, {"id", "p#1"}}.dump();
  auto with = [&](const std::string& from, const std::string& to) { return replacedOnce(plain, from, to); };
  auto skipped = [&](const std::string& value) {
    return with(R"("name":"A",)", R"("name":"A","x":)" + value + ",");
  };
  enum class Read { records, tree, refused };
  struct Case {
    const char* name;
    std::string line;
    Read read;
  };
  const Case cases[] = {
      {"plain", plain, Read::records},
      {"extra fields skipped",
       with(R"("name":"A",)", R"("name":"A","history":[{"delay":1}],"extra":{},"udp":true,)"),
       Read::records},
      {"id and code before the method",
       R"({"id":"p#1","code":0,"method":"getProxies","data":)" + answer().dump() + "}",
       Read::records},
      {"escaped names in keys, fields and member lists",
       R"({"method":"getProxies","data":{"proxies":{"A\u0026B":{"name":"A&B","type":"Http"},)"
       R"("Q\"1":{"name":"Q\u00221","type":"Http"},"G":{"name":"G","type":"Selector",)"
       R"("all":["A&B","Q\"1","\u0041\u0026B"]}},"all":["G"]},"id":"p#1"})",
       Read::records},
      {"a group without a member list", with(R"(,"all":["C","D"])", ""), Read::records},
      {"the largest whole number in a skipped value", skipped("18446744073709551615"),
       Read::records},
      {"data before the method",
       R"({"data":)" + answer().dump() + R"(,"method":"getProxies","id":"p#1"})", Read::tree},
      {"another method", with(R"("getProxies")", R"("getConnections")"), Read::tree},
      {"a repeated proxy", with(R"("A":{)", R"("A":{"name":"A","type":"Http"},"A":{)"),
       Read::tree},
      {"a repeated proxy spelled with an escape",
       with(R"("A":{)", R"("\u0041":{"name":"A2","type":"Http"},"A":{)"), Read::tree},
      {"a repeated field", with(R"("name":"B",)", R"("name":"X","name":"B",)"), Read::tree},
      {"now is null", with(R"("now":"B")", R"("now":null)"), Read::tree},
      {"hidden is text", with(R"("hidden":true)", R"("hidden":"yes")"), Read::tree},
      {"a member name is a number", with(R"(["A","B"])", R"(["A",2])"), Read::tree},
      {"an entry that is not a map", with(R"("D":{"name":"D","type":"Trojan"})", R"("D":[])"),
       Read::tree},
      {"a node without a type", with(R"({"name":"C","type":"Trojan"})", R"({"name":"C"})"),
       Read::tree},
      {"a node without a name", with(R"({"name":"C","type":"Trojan"})", R"({"type":"Trojan"})"),
       Read::tree},
      {"no list of all names", with(R"(,"all":["A","B","Auto")", R"(,"every":["A","B","Auto")"),
       Read::tree},
      {"no proxies map", with(R"({"proxies":)", R"({"nodes":)"), Read::tree},
      {"a whole number past 64 bits in a skipped value",
       skipped("123456789012345678901234567890"), Read::tree},
      {"a broken skipped value", skipped("[1 2]"), Read::refused},
      {"a broken word in a skipped value", skipped("tru"), Read::refused},
      {"a superfluous comma in a skipped list", skipped("[1,]"), Read::refused},
      {"a key without its colon in a skipped map", skipped(R"({"a" 1})"), Read::refused},
      {"a bad escape in a skipped text", skipped(R"("\x")"), Read::refused},
      {"a number past a double's range in a skipped value", skipped("1e400"), Read::refused},
      {"a lone surrogate in a name", with(R"("name":"A")", R"("name":"\ud800")"), Read::refused},
      {"trailing text", plain + " x", Read::refused},
      {"an unclosed line", plain.substr(0, plain.size() - 1), Read::refused},
      {"all in the map's own order",
       with(R"(["A","B","Auto","Inner","Select","GLOBAL","C","D"])",
            R"(["A","B","C","D","Auto","Inner","Select","GLOBAL"])"),
       Read::records},
      {"all naming one the map lacks, then a repeat",
       with(R"(["A","B","Auto","Inner","Select","GLOBAL","C","D"])",
            R"(["Ghost","GLOBAL","Select","Select","Inner","Auto"])"),
       Read::records},
      {"unknown group type kept out", with(R"("type":"Selector","all":["C","D"])",
                                           R"("type":"Relayish","all":["C","D"])"),
       Read::records},
  };
  const SelectionMap selection{{QStringLiteral("Select"), QStringLiteral("Inner")}};
  const DelayTable delays{{QStringLiteral("http://auto.test"), {{QStringLiteral("B"), 30}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json header;
    ProxiesAnswer records;
    const bool read = core_detail::readProxiesLine(c.line, header, records);
    EXPECT_EQ(read, c.read == Read::records);
    // A line kept with room past its end is read in place, to the same end.
    {
      Json inPlaceHeader;
      ProxiesAnswer inPlace;
      EXPECT_EQ(core_detail::readProxiesLine(core_detail::paddedLine(c.line), inPlaceHeader, inPlace),
                read);
      if (read) {
        EXPECT_EQ(inPlaceHeader, header);
        EXPECT_EQ(buildProxyGroups(inPlace, ProxiesSortType::none, {}, {}, QString()),
                  buildProxyGroups(records, ProxiesSortType::none, {}, {}, QString()));
      }
    }
    // The tree's own reading; its groups may still refuse a record in it.
    std::optional<Json> tree;
    try {
      tree = core_detail::parseJsonLine(c.line);
    } catch (const core_detail::JsonLineError&) {
    }
    EXPECT_EQ(!tree, c.read == Read::refused);
    if (!read) continue;
    ASSERT_TRUE(tree);
    const CoreResult result = CoreResult::fromJson(std::move(*tree));
    EXPECT_EQ(CoreResult::fromJson(header).id, result.id);
    const QList<Group> fromTree = buildProxyGroups(result.data, ProxiesSortType::delay, delays,
                                                   selection, QStringLiteral("http://default.test"));
    const QList<Group> fromRecords = buildProxyGroups(
        records, ProxiesSortType::delay, delays, selection, QStringLiteral("http://default.test"));
    EXPECT_EQ(fromRecords, fromTree);
    EXPECT_FALSE(fromRecords.isEmpty());
  }
}

// Escaped names are read as the text they stand for, and a member named
// twice stays twice.
TEST(ProxiesAnswerLineTest, EscapedNamesReadAsTheirText) {
  const std::string line =
      R"({"method":"getProxies","data":{"proxies":{"A\u0026B":{"name":"A&B","type":"Http"},)"
      R"("Q\"1":{"name":"Q\u00221","type":"Http"},"G":{"name":"G","type":"Selector",)"
      R"("all":["A&B","Q\"1","\u0041\u0026B","Ghost"]}},"all":["G"]},"id":"p#1"})";
  Json header;
  ProxiesAnswer records;
  ASSERT_TRUE(core_detail::readProxiesLine(line, header, records));
  const QList<Group> groups = buildProxyGroups(records, ProxiesSortType::none, {}, {}, QString());
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(memberNames(groups[0]), (QStringList{"A&B", "Q\"1", "A&B"}));
}

// An answer naming the proxies of the one before in the same order takes
// that answer's name texts and index: whatever came before, each answer
// reads as the tree reads it, and a repeated proxy still goes to the tree.
TEST(ProxiesAnswerLineTest, AnswersInTurnReadAsTheTreeWhateverCameBefore) {
  const std::string plain = Json{{"method", "getProxies"}, {"data", answer()}, {"id", "p#1"}}.dump();
  auto with = [&](const std::string& from, const std::string& to) { return replacedOnce(plain, from, to); };
  const std::string c = R"("C":{"name":"C","type":"Trojan"})";
  const std::string d = R"("D":{"name":"D","type":"Trojan"})";
  const std::pair<const char*, std::string> turns[] = {
      {"first", plain},
      {"the same again", plain},
      {"a name that is not its key", with(R"("A":{"name":"A",)", R"("A":{"name":"A2",)")},
      {"the same as the first", plain},
      {"a key renamed in its place", with(R"("B":{"name":"B",)", R"("B2":{"name":"B2",)")},
      {"two keys changing places", with(c + "," + d, d + "," + c)},
      {"a repeated key in the count of the first", with(d, R"("C":{"name":"C2","type":"Trojan"})")},
      {"the first once more", plain},
  };
  for (const auto& [turn, line] : turns) {
    SCOPED_TRACE(turn);
    Json header;
    ProxiesAnswer records;
    const bool read = core_detail::readProxiesLine(line, header, records);
    const CoreResult result = CoreResult::fromJson(core_detail::parseJsonLine(line));
    const QList<Group> fromTree =
        buildProxyGroups(result.data, ProxiesSortType::none, {}, {}, QString());
    if (std::string_view(turn).starts_with("a repeated key")) {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(buildProxyGroups(records, ProxiesSortType::none, {}, {}, QString()), fromTree);
    for (const ProxiesAnswer::Entry& e : records.entries)
      EXPECT_EQ(records.byName->find(e.key),
                std::optional<std::size_t>(static_cast<std::size_t>(&e - records.entries.data())));
  }
}

// A line nested past the limit inside a value the records skip goes to the
// tree, which refuses it.
TEST(ProxiesAnswerLineTest, DeepSkippedValueIsLeftToTheTree) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  for (int i = 0; i < 300; ++i) deep += "]";
  // Short, long and very long lines are read with differently kept parsers.
  for (std::size_t padding : {std::size_t{0}, std::size_t{300} << 10, std::size_t{5} << 20}) {
    SCOPED_TRACE(padding);
    const std::string line =
        R"({"method":"getProxies","data":{"proxies":{"A":{"name":"A","type":"Http","x":)" +
        deep + R"(}},"all":["A"]},"id":"p#1"})" + std::string(padding, ' ');
    for (const std::string& kept : {line, core_detail::paddedLine(line)}) {
      Json header;
      ProxiesAnswer records;
      EXPECT_FALSE(core_detail::readProxiesLine(kept, header, records));
    }
    EXPECT_THROW(core_detail::parseJsonLine(line), core_detail::JsonLineError);
  }
}

// Nodes of one kind share its text; each still reads its own.
// The name index keeps the first place of a name, finds every name it
// holds past any growth, and nothing it does not hold.
TEST(ProxyNameIndexTest, KeepsTheFirstPlaceAndFindsEveryNameAcrossGrowth) {
  std::vector<std::string> names;
  for (int n = 0; n < 3000; ++n) names.push_back("节点 " + std::to_string(n));
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved);
    ProxyNameIndex index;
    if (reserved) index.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.insert(names[i], i));
    EXPECT_FALSE(index.insert(names[7], 99));
    EXPECT_EQ(index.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.find(names[i]), std::optional<std::size_t>(i));
    EXPECT_FALSE(index.find("节点 3000"));
    EXPECT_FALSE(index.find(""));
  }
  EXPECT_FALSE(ProxyNameIndex().find("A"));
}

// More kinds than the client keeps for good: the kept ones and the others
// read the same, and a kind changed by its holder changes no other record.
TEST(ProxiesAnswerLineTest, NodesOfManyKindsKeepTheirOwnKind) {
  constexpr int kNodes = 400;
  constexpr int kKinds = 200;
  Json proxies = Json::object();
  Json all = Json::array();
  for (int n = 0; n < kNodes; ++n) {
    const std::string name = QStringLiteral("n%1").arg(n).toStdString();
    const QString kind = QStringLiteral("Kind%1").arg(n % kKinds);
    proxies[name] = {{"name", name}, {"type", kind.toStdString()}};
    all.push_back(name);
  }
  const std::string line =
      Json{{"method", "getProxies"}, {"data", {{"proxies", proxies}, {"all", all}}}}.dump();
  for (const char* turn : {"first", "again"}) {
    SCOPED_TRACE(turn);
    Json header;
    ProxiesAnswer records;
    ASSERT_TRUE(core_detail::readProxiesLine(line, header, records));
    ASSERT_EQ(records.entries.size(), static_cast<std::size_t>(kNodes));
    for (int n = 0; n < kNodes; ++n)
      EXPECT_EQ(records.typeOf(records.entries[n]), QStringLiteral("Kind%1").arg(n % kKinds)) << n;
    for (const int n : {0, kKinds - 1}) {
      QString changed = records.typeOf(records.entries[n]);
      changed[0] = u'X';
      changed.append(u'!');
      EXPECT_EQ(changed, QStringLiteral("Xind%1!").arg(n));
      EXPECT_EQ(records.typeOf(records.entries[n + kKinds]), QStringLiteral("Kind%1").arg(n));
    }
  }
}

}  // namespace
}  // namespace quorvex::test
