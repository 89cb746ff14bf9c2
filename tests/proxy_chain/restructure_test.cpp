#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include "config_build/subscription_steps.h"
#include "config_build/yaml_reader.h"
#include "proxy_chain/profile_restructure.h"

namespace quorvex {
namespace {

TEST(Region, Detection) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"香港 IEPL 01", "香港"},
      {"洛杉矶 02", "美国"},
      {"【专线】迪拜 01", "迪拜"},
      {"[BGP] 东京 03", "日本"},
      {"香港-日本 中转", "香港"},
      {"[IX] 多伦多 7", "加拿大"},
      {"Premium node 1", std::nullopt},
      // Names written with the ideographic space U+3000 or a no-break space.
      {"【专线】迪拜\u300001", "迪拜"},
      {"[BGP]\u3000东京\u300003", "日本"},
      {"【专线】\u3000迪拜 01", "迪拜"},
      {"[IX] 多伦多\u00a07", "加拿大"},
      {"[IX]\u3000新区\u3000\u300007", "新区"},
      // The tag ends at its first close; the place may hold more brackets.
      {"[a]b]c d", "b]c"},
      {"[x] [y] z w", "[y] z"},
      {"【a】[b] c d", "[b] c"},
      {"[a】b] c d", "c"},
      // Neither the tag nor the place crosses a line end; the blanks after
      // the tag may hold one.
      {"[a\nb] c d", std::nullopt},
      {"[a]\nplace 01", "place"},
      {"[a] pl\nace 01", std::nullopt},
      {"[a] b\tc d", "b\tc"},
      // A place and a last word are both needed, and nothing after the word.
      {"[a] b", std::nullopt},
      {"[] b c", std::nullopt},
      {"[a] b c ", std::nullopt},
      // Blanks alone before the last word: the place is one of them, empty.
      {"[a]   c", ""},
      {"香港[a] b c", "香港"}};
  for (const auto& [name, region] : cases) EXPECT_EQ(detectRegion(name), region) << name;
  EXPECT_EQ(regionLabel("香港"), "🇭🇰 香港");
  EXPECT_EQ(regionLabel("迪拜"), "迪拜");
  EXPECT_EQ(regionFlag("英国"), "🇬🇧");
}

// The place of a bracketed name as the pattern reads it, over the name with
// its ideographic and no-break spaces made ASCII; names here hold no region
// or city of the tables.
std::optional<std::string> placeByPattern(const std::string& name) {
  std::string s = name;
  for (const std::string space : {"\u3000", "\u00a0"})
    for (size_t at = s.find(space); at != std::string::npos; at = s.find(space, at))
      s.replace(at, space.size(), space.size(), ' '), at += space.size();
  static const std::regex fullWidth("【(.+?)】\\s*(.+?)\\s+\\S+$");
  static const std::regex square("\\[(.+?)\\]\\s*(.+?)\\s+\\S+$");
  std::smatch m;
  if (!std::regex_search(s, m, fullWidth) && !std::regex_search(s, m, square))
    return std::nullopt;
  // Trimmed in the name itself: a blank the group cut through is no blank.
  std::string place = name.substr(static_cast<size_t>(m.position(2)),
                                  static_cast<size_t>(m.length(2)));
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string blank : {" ", "\t", "\n", "\r", "\u3000", "\u00a0"}) {
      if (place.starts_with(blank)) place.erase(0, blank.size()), cut = true;
      if (place.ends_with(blank)) place.erase(place.size() - blank.size()), cut = true;
    }
  }
  return place;
}

TEST(Region, BracketedNamesReadAsThePatternReadsThem) {
  // Names shaped "tag place word" around brackets, each piece now and then
  // any other piece, so that near misses come as often as matches.
  const std::vector<std::string> opens = {"【", "["}, closes = {"】", "]"},
                                 blanks = {" ", "  ", "\t", "\n", "\r", "\u3000", "\u00a0"},
                                 words = {"a", "b1", "迪拜", "x y", "IEPL", "【", "]"};
  std::vector<std::string> any = opens;
  for (const auto* list : {&closes, &blanks, &words}) any.insert(any.end(), list->begin(), list->end());
  std::mt19937 random(94);
  auto pick = [&](const std::vector<std::string>& usual) {
    const auto& from = random() % 5 ? usual : any;
    return from[random() % from.size()];
  };
  auto some = [&](const std::vector<std::string>& usual, unsigned most) {
    std::string out;
    for (unsigned i = random() % (most + 1); i > 0; --i) out += pick(usual);
    return out;
  };
  size_t matched = 0;
  for (int round = 0; round < 12000; ++round) {
    const std::string name = some(words, 1) + pick(opens) + pick(words) + some(words, 1) +
                             pick(closes) + some(blanks, 2) + pick(words) + some(words, 2) +
                             pick(blanks) + pick(words) + some(any, 1);
    const auto expected = placeByPattern(name);
    matched += expected.has_value();
    ASSERT_EQ(detectRegion(name), expected) << name;
  }
  // The texts reach both outcomes often.
  EXPECT_GT(matched, 2000u);
  EXPECT_LT(matched, 10000u);
}

std::string names(const ConfigValue& list) {
  std::string out;
  for (const auto& e : list) out += (out.empty() ? "" : "|") + e["name"].get<std::string>();
  return out;
}

TEST(Restructure, CleansRenamesAndFindsMainGroup) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 香港 IEPL 01, type: ss, server: a.example}
  - {name: 🇭🇰 香港 02, type: ss, server: b.example}
  - {name: 洛杉矶 02, type: vmess, server: c.example}
  - {name: 【专线】迪拜 01, type: trojan, server: d.example}
  - {name: "剩余流量：100 GB", type: ss, server: e.example}
  - {name: 2025 年到期, type: ss, server: f.example}
  - {name: info, type: ss, server: 0.0.0.1}
proxy-groups:
  - {name: Auto, type: url-test, proxies: [香港 IEPL 01, 🇭🇰 香港 02, 洛杉矶 02, 【专线】迪拜 01]}
  - {name: Proxy, type: Select, proxies: [Auto, 香港 IEPL 01, 🇭🇰 香港 02, 洛杉矶 02, "剩余流量：100 GB"]}
  - {name: "⚠️ 通知", type: select, proxies: [info]}
  - {name: "⚠ 保留", type: select, proxies: [Auto]}
rules:
  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve
  - MATCH,Proxy
dns: {enable: true, fake-ip-filter: ["+.LAN"]}
)",
                                  std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  EXPECT_EQ(names(doc["proxies"]), "🇭🇰 香港 IEPL 01|🇭🇰 香港 02|🇺🇸 洛杉矶 02|【专线】迪拜 01");
  EXPECT_EQ(names(doc["proxy-groups"]), "Auto|Proxy|⚠ 保留");
  EXPECT_EQ(doc["proxy-groups"][1]["proxies"].dump(),
            R"(["Auto","🇭🇰 香港 IEPL 01","🇭🇰 香港 02","🇺🇸 洛杉矶 02"])");
  EXPECT_EQ(r.renames.size(), 2u);
  EXPECT_EQ(r.renames.at("香港 IEPL 01"), "🇭🇰 香港 IEPL 01");
  EXPECT_EQ(r.nodeRegion.at("🇺🇸 洛杉矶 02"), "美国");
  EXPECT_EQ(r.nodeRegion.at("【专线】迪拜 01"), "迪拜");
  // 3 of 4 real nodes is below 0.8; the url-test group is never the main group.
  EXPECT_FALSE(r.mainGroup);
  EXPECT_EQ(r.groupMembers.at("Auto").size(), 4u);
  // 11 LAN rules in front (one was already there), then the profile's rules.
  ASSERT_EQ(doc["rules"].size(), 13u);
  EXPECT_EQ(doc["rules"][0], "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve");
  EXPECT_EQ(doc["rules"][11], "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve");
  EXPECT_EQ(doc["rules"][12], "MATCH,Proxy");
  EXPECT_EQ(doc["dns"]["fake-ip-filter"].dump(),
            R"(["+.LAN","+.local","+.home.arpa","localhost"])");
  EXPECT_FALSE(r.degraded);
}

// The ideographic space U+3000 separates words like an ASCII space.
TEST(Restructure, IdeographicSpaceIsASpace) {
  auto r = restructureProfileYaml(
      "proxies:\n"
      "  - {name: \"[BGP]\u3000Frankfurt\u300003\", type: ss, server: a.example}\n"
      "  - {name: \"2026\u3000年到期\", type: ss, server: b.example}\n"
      "proxy-groups:\n"
      "  - {name: P, type: select, proxies: [\"[BGP]\u3000Frankfurt\u300003\"]}\n",
      std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  ASSERT_EQ(doc["proxies"].size(), 1u) << r.yaml;
  const std::string node = doc["proxies"][0]["name"].get<std::string>();
  ASSERT_TRUE(r.nodeRegion.count(node)) << node;
  EXPECT_EQ(r.nodeRegion.at(node), "Frankfurt");
}

TEST(Restructure, MainGroupNeedsEightInTen) {
  std::string yaml = "proxies:\n";
  for (int i = 0; i < 10; ++i) yaml += "  - {name: n" + std::to_string(i) + ", type: ss}\n";
  auto group = [](const char* name, const char* type, int count) {
    std::string g = std::string("  - {name: ") + name + ", type: " + type + ", proxies: [";
    for (int i = 0; i < count; ++i) g += (i ? ", n" : "n") + std::to_string(i);
    return g + "]}\n";
  };
  EXPECT_EQ(restructureProfileYaml(yaml + "proxy-groups:\n" + group("U", "url-test", 10) +
                                       group("Seven", "select", 7) + group("Eight", "select", 8),
                                   std::nullopt)
                .mainGroup,
            "Eight");
  EXPECT_FALSE(
      restructureProfileYaml(yaml + "proxy-groups:\n" + group("Seven", "select", 7), std::nullopt)
          .mainGroup);
  // A member listed again counts once, and a group counted before does not
  // lower the next group's count.
  const std::string repeated = "  - {name: Again, type: select, proxies: [n0, n1, n2, n3, n4, n5, "
                               "n6, n0, n1, n2]}\n";
  EXPECT_FALSE(restructureProfileYaml(yaml + "proxy-groups:\n" + repeated, std::nullopt).mainGroup);
  EXPECT_EQ(restructureProfileYaml(yaml + "proxy-groups:\n" + repeated + group("Eight", "select", 8),
                                   std::nullopt)
                .mainGroup,
            "Eight");
}

TEST(Restructure, RenamedNodesNeverCollide) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 香港 01, type: ss}
  - {name: 🇭🇰 香港 01, type: ss}
  - {name: 日本, type: ss}
proxy-groups:
  - {name: 🇯🇵 日本, type: select, proxies: [日本, 香港 01, 🇭🇰 香港 01]}
)",
                                  std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  std::set<std::string> all;
  for (const auto& p : doc["proxies"]) all.insert(p["name"].get<std::string>());
  for (const auto& g : doc["proxy-groups"]) all.insert(g["name"].get<std::string>());
  EXPECT_EQ(all.size(), 4u) << r.yaml;
  EXPECT_TRUE(r.renames.empty());
}

// A name given twice is renamed once: the second node keeps its name and
// the region is listed under the new name only. Nodes without a region in
// between change nothing.
TEST(Restructure, RepeatedNamesAndNodesWithoutRegion) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 东京 01, type: ss}
  - {name: Plain A, type: ss}
  - {name: 东京 01, type: ss}
  - {name: 香港 02, type: ss}
  - {name: Plain B, type: ss}
  - {name: 🇭🇰 香港 02, type: ss}
  - {name: 迪拜 03, type: ss}
proxy-groups:
  - {name: Pick, type: select, proxies: [东京 01, Plain A, 香港 02, 🇭🇰 香港 02, 迪拜 03]}
)",
                                  std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  EXPECT_EQ(names(doc["proxies"]),
            "🇯🇵 东京 01|Plain A|东京 01|香港 02|Plain B|🇭🇰 香港 02|迪拜 03");
  EXPECT_EQ(doc["proxy-groups"][0]["proxies"].dump(),
            R"(["🇯🇵 东京 01","Plain A","香港 02","🇭🇰 香港 02","迪拜 03"])");
  const FlatMap<std::string, std::string> renames = {{"东京 01", "🇯🇵 东京 01"}};
  EXPECT_EQ(r.renames, renames);
  const FlatMap<std::string, std::string> regions = {{"🇯🇵 东京 01", "日本"},
                                                      {"香港 02", "香港"},
                                                      {"🇭🇰 香港 02", "香港"}};
  EXPECT_EQ(r.nodeRegion, regions);
}

// Long member lists are renamed a run of members at a time: every member,
// on either side of each run's end, takes its node's new name, whether
// it is renamed, kept, repeated or names a group.
TEST(Restructure, EveryMemberOfALongListTakesItsNodesNewName) {
  std::string yaml = "proxies:\n";
  std::vector<std::string> listed, expected;
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0) {
      yaml += "  - {name: '香港 " + n + "', type: ss}\n";
      listed.push_back("香港 " + n);
      expected.push_back("🇭🇰 香港 " + n);
    } else if (i % 3 == 1) {
      yaml += "  - {name: 'Plain " + n + "', type: ss}\n";
      listed.push_back("Plain " + n);
      expected.push_back("Plain " + n);
    } else {
      yaml += "  - {name: '东京 " + n + "', type: ss}\n";
      listed.push_back("东京 " + n);
      expected.push_back("🇯🇵 东京 " + n);
    }
  }
  // Repeats and names that are no node at all, at the end of the first run
  // and the start of the second.
  listed.insert(listed.begin() + 31, {"香港 0", "DIRECT", "Other"});
  expected.insert(expected.begin() + 31, {"🇭🇰 香港 0", "DIRECT", "Other"});
  yaml +=
      "proxy-groups:\n  - {name: Other, type: url-test, proxies: ['Plain 1']}\n"
      "  - name: Pick\n    type: select\n    proxies:\n";
  for (const auto& m : listed) yaml += "      - '" + m + "'\n";
  auto r = restructureProfileYaml(yaml, std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  std::vector<std::string> got;
  for (const auto& m : doc["proxy-groups"][1]["proxies"]) got.push_back(m.get<std::string>());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.groupMembers.at("Pick"), expected);
  EXPECT_EQ(r.renames.size(), 47u);
}

// Every node name is listed once in nodeRegion, whichever way it repeats:
// a name kept twice, a name renamed once and then kept as the new name,
// an already flagged name beside new names under the same flag, and names
// that agree on their first bytes.
TEST(Restructure, RegionsListEachNameOnceHoweverItRepeats) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 【专线】迪拜 01, type: ss}
  - {name: 🇭🇰 香港 02, type: ss}
  - {name: 东京 01, type: ss}
  - {name: 【专线】迪拜 02, type: ss}
  - {name: 【专线】迪拜 01, type: ss}
  - {name: 东京 01, type: ss}
  - {name: 香港 03, type: ss}
  - {name: 🇭🇰 香港 02, type: ss}
  - {name: 东京 01, type: ss}
  - {name: 香港 0, type: ss}
proxy-groups:
  - {name: Pick, type: select, proxies: [东京 01, 香港 03, 🇭🇰 香港 02]}
)",
                                  std::nullopt);
  const FlatMap<std::string, std::string> regions = {{"【专线】迪拜 01", "迪拜"},
                                                      {"【专线】迪拜 02", "迪拜"},
                                                      {"🇯🇵 东京 01", "日本"},
                                                      {"🇭🇰 香港 0", "香港"},
                                                      {"🇭🇰 香港 02", "香港"},
                                                      {"🇭🇰 香港 03", "香港"}};
  EXPECT_EQ(r.nodeRegion, regions);
  std::vector<std::string> keys;
  for (const auto& [name, region] : r.nodeRegion) keys.push_back(name);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  const FlatMap<std::string, std::string> renames = {
      {"东京 01", "🇯🇵 东京 01"}, {"香港 0", "🇭🇰 香港 0"}, {"香港 03", "🇭🇰 香港 03"}};
  EXPECT_EQ(r.renames, renames);
}

// Many renamed and many kept names, sharing long beginnings and ending on
// either side of each eight bytes: renames and nodeRegion come out in the
// texts' own order, as a sort by text compares gives it.
TEST(Restructure, ResultsOfManyNodesRunInTheTextsOrder) {
  std::string yaml = "proxies:\n";
  std::vector<std::pair<std::string, std::string>> renames, regions;
  const std::pair<const char*, const char*> flagged[] = {
      {"香港", "🇭🇰"}, {"日本", "🇯🇵"}, {"美国", "🇺🇸"}, {"新加坡", "🇸🇬"}};
  for (int i = 0; i < 160; ++i) {
    const auto& [region, flag] = flagged[(i * 7) % 4];
    // Tails of 0 to 19 bytes after a shared part of up to 9 more.
    const std::string name = std::string(region) + " " + std::string(i % 10, 'x') +
                             std::to_string(i * 7919 % 100000) + std::string(i % 11, 'y');
    yaml += "  - {name: '" + name + "', type: ss}\n";
    const std::string to = std::string(flag) + " " + name;
    renames.emplace_back(name, to);
    regions.emplace_back(to, region);
  }
  for (int i = 0; i < 90; ++i) {
    const std::string name = "【专线】迪拜" + std::string(i % 9, ' ') + "x" +
                             std::string(i % 13, 'z') + " " + std::to_string(i * 31 % 97);
    yaml += "  - {name: '" + name + "', type: ss}\n";
    regions.emplace_back(name, detectRegion(name).value_or("none"));
  }
  yaml += "proxy-groups:\n  - {name: Pick, type: select, proxies: []}\n";
  auto r = restructureProfileYaml(yaml, std::nullopt);
  using Texts = FlatMap<std::string, std::string>;
  EXPECT_EQ(r.renames, Texts(renames, Texts::Keep::first));
  EXPECT_EQ(r.nodeRegion, Texts(regions, Texts::Keep::first));
}

// Information nodes leave a long member list wherever they stand, at a
// run's end and start too, and the others keep their order.
TEST(Restructure, InformationNodesLeaveLongListsInOrder) {
  std::string yaml =
      "proxies:\n  - {name: '剩余流量：1 GB', type: ss}\n  - {name: 'Info', type: ss, server: "
      "0.0.0.1}\n";
  std::vector<std::string> listed, expected;
  for (int i = 0; i < 66; ++i) {
    const std::string n = "Plain " + std::to_string(i);
    yaml += "  - {name: '" + n + "', type: ss}\n";
    listed.push_back(n);
    expected.push_back(n);
  }
  for (size_t at : {66u, 32u, 31u, 0u}) listed.insert(listed.begin() + at, "剩余流量：1 GB");
  listed.insert(listed.begin() + 40, "Info");
  yaml += "proxy-groups:\n  - name: Pick\n    type: select\n    proxies:\n";
  for (const auto& m : listed) yaml += "      - '" + m + "'\n";
  auto r = restructureProfileYaml(yaml, std::nullopt);
  ConfigValue doc = parseYaml(r.yaml);
  std::vector<std::string> got;
  for (const auto& m : doc["proxy-groups"][0]["proxies"]) got.push_back(m.get<std::string>());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.groupMembers.at("Pick"), expected);
  EXPECT_EQ(r.mainGroup, "Pick");
}

// A name given twice is one real node for the main group's share, under
// its new name, though the second node kept the old text.
TEST(Restructure, MainGroupCountsARepeatedNameOnce) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 东京 01, type: ss}
  - {name: 东京 01, type: ss}
  - {name: Plain, type: ss}
proxy-groups:
  - {name: Pick, type: select, proxies: [东京 01, Plain]}
)",
                                  std::nullopt);
  EXPECT_EQ(r.mainGroup, "Pick");
  EXPECT_EQ(r.groupMembers.at("Pick"), (std::vector<std::string>{"🇯🇵 东京 01", "Plain"}));
}

TEST(Restructure, ShapesWithoutNodesOrMaps) {
  const std::string list = "- a\n- b\n";
  EXPECT_EQ(restructureProfileYaml(list, std::nullopt).yaml, list);
  auto lanOnly = restructureProfileYaml("mode: rule\n", std::nullopt);
  EXPECT_EQ(parseYaml(lanOnly.yaml)["rules"].size(), 12u);
  EXPECT_FALSE(lanOnly.mainGroup);
  // An empty key under a provider-only profile is absent, not malformed.
  auto emptyKey =
      restructureSafely("proxies:\nproxy-groups: []\nrules: ['MATCH,DIRECT']\n", std::nullopt);
  EXPECT_FALSE(emptyKey.degraded);
  EXPECT_EQ(parseYaml(emptyKey.yaml)["rules"].size(), 13u);
  auto ruleMode = restructureProfileYaml(
      "proxies: []\nproxy-groups: []\ndns: {fake-ip-filter-mode: RULE, fake-ip-filter: []}\n",
      std::nullopt);
  EXPECT_TRUE(parseYaml(ruleMode.yaml)["dns"]["fake-ip-filter"].empty());
}

TEST(Restructure, MalformedContentFallsBackToRawText) {
  const char* cases[] = {
      "proxies: [{name: 5}]\nproxy-groups: []\n",
      "proxies: [a]\nproxy-groups: []\n",
      "proxies: []\nproxy-groups: [{name: g, proxies: [1]}]\n",
      "proxies: {}\nproxy-groups: []\n",
      "proxies: [\n",
  };
  for (const char* yaml : cases) {
    EXPECT_ANY_THROW(restructureProfileYaml(yaml, std::nullopt)) << yaml;
    auto safe = restructureSafely(yaml, std::nullopt);
    EXPECT_TRUE(safe.degraded);
    EXPECT_EQ(safe.yaml, yaml);
    EXPECT_TRUE(safe.groupMembers.empty());
  }
}

// Texts past the reader's limits go nowhere: the refusal names the limit
// and no text comes back to be handed on.
TEST(Restructure, TextsPastTheReadersLimitsAreRefusedNotPassedOn) {
  std::string bomb = "proxies: []\nproxy-groups: []\nl0: &l0 [xxxxxxxxxxxxxxxxxxxxxxxx]\n";
  for (int level = 1; level <= 9; ++level) {
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *l" : "*l") + std::to_string(level - 1);
    bomb += "]\n";
  }
  const std::string deep = "proxies: []\nx: " + std::string(600, '[') + std::string(600, ']') + "\n";
  const std::string huge = "proxies: []\n#" + std::string(kMaxYamlTextBytes, 'x') + "\n";
  const std::pair<const char*, const std::string*> cases[] = {
      {"expands beyond its size limit", &bomb},
      {"nesting too deep", &deep},
      {"larger than 16 MiB", &huge}};
  for (const auto& [limit, text] : cases) {
    SCOPED_TRACE(limit);
    const RestructureResult r = restructureSafely(*text, std::nullopt);
    ASSERT_TRUE(r.refusal.has_value());
    EXPECT_NE(r.refusal->find(limit), std::string::npos) << *r.refusal;
    EXPECT_TRUE(r.yaml.empty());
  }
}

TEST(EntryExpansion, WrapsEligibleSsrNodes) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 香港 01, type: ssr, server: origin}
  - {name: "[直连] 香港 02", type: ssr, server: x}
  - {name: Nowhere, type: ssr, server: y}
  - {name: 日本 01, type: ss, server: z}
proxy-groups:
  - {name: Proxy, type: select, proxies: [香港 01, "[直连] 香港 02", Nowhere, 日本 01]}
)",
                                  std::vector<std::string>{"1.1.1.1", " ", "2.2.2.2"});
  ConfigValue doc = parseYaml(r.yaml);
  EXPECT_EQ(names(doc["proxies"]),
            "🇭🇰 [直连] 香港 02|Nowhere|🇯🇵 日本 01|_e0_🇭🇰 香港 01|_e1_🇭🇰 香港 01|_e2_🇭🇰 香港 01");
  EXPECT_EQ(doc["proxies"][3]["server"], "origin");
  EXPECT_EQ(doc["proxies"][5]["server"], "2.2.2.2");
  const ConfigValue& wrapper = doc["proxy-groups"][0];
  EXPECT_EQ(wrapper["name"], "🇭🇰 香港 01");
  EXPECT_EQ(wrapper["type"], "fallback");
  EXPECT_EQ(wrapper["interval"], 30);
  EXPECT_EQ(wrapper["timeout"], 3000);
  EXPECT_EQ(wrapper["hidden"], true);
  EXPECT_EQ(r.fallbackGroups, (FlatSet<std::string>{"🇭🇰 香港 01"}));
  EXPECT_EQ(r.mainGroup, "Proxy");
}

// Pseudo-nodes dropped ahead of them do not shift which nodes count as SSR
// ones: only a type that is the text "ssr" is expanded.
TEST(EntryExpansion, OnlySsrNodesAreWrappedAmongDroppedPseudoNodes) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 剩余流量 1 GB, type: ssr, server: a}
  - {name: 香港 01, type: ssr, server: b}
  - {name: Info, type: ss, server: 0.0.0.1}
  - {name: 日本 02, type: vmess, server: c}
  - {name: 香港 02, type: SSR, server: d}
  - {name: 香港 04, type: [ssr], server: e}
  - {name: 日本 03, type: ssr, server: f}
proxy-groups:
  - {name: Proxy, type: select, proxies: [香港 01, 日本 02, 香港 02, 香港 04, 日本 03]}
)",
                                  std::vector<std::string>{"1.1.1.1"});
  ConfigValue doc = parseYaml(r.yaml);
  EXPECT_EQ(names(doc["proxies"]),
            "🇯🇵 日本 02|🇭🇰 香港 02|🇭🇰 香港 04|_e0_🇭🇰 香港 01|_e1_🇭🇰 香港 01|_e0_🇯🇵 日本 03|"
            "_e1_🇯🇵 日本 03");
  EXPECT_EQ(r.fallbackGroups, (FlatSet<std::string>{"🇭🇰 香港 01", "🇯🇵 日本 03"}));
}

// Of two SSR nodes of one name only the first takes the flag; the second
// keeps its text, which names no region, so only the first is wrapped.
TEST(EntryExpansion, ASecondNodeOfOneNameIsNotWrapped) {
  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 香港 01, type: ssr, server: first}
  - {name: 香港 01, type: ssr, server: second}
proxy-groups:
  - {name: Proxy, type: select, proxies: [香港 01]}
)",
                                  std::vector<std::string>{"1.1.1.1"});
  ConfigValue doc = parseYaml(r.yaml);
  EXPECT_EQ(names(doc["proxies"]), "香港 01|_e0_🇭🇰 香港 01|_e1_🇭🇰 香港 01");
  EXPECT_EQ(doc["proxies"][0]["server"], "second");
  EXPECT_EQ(doc["proxies"][1]["server"], "first");
  EXPECT_EQ(r.fallbackGroups, (FlatSet<std::string>{"🇭🇰 香港 01"}));
}

// The node itself is the first copy (its keys in their order), the maps
// come out sorted whatever the nodes' order, and a listed group keeps its
// members when a wrapper group takes the same name.
TEST(EntryExpansion, FirstCopyIsTheNodeAndListedGroupsWinAName) {
  ConfigValue proxies = parseYaml(R"(
- {name: B, type: ssr, server: s1, port: 1}
- {name: A, type: ssr, server: s2}
- {name: C, type: vmess, server: s3}
)");
  ConfigValue groups = parseYaml("[{name: G, type: select, proxies: [A, B, C]}]");
  auto out = expandEntryAddresses({"9.9.9.9"}, groups, {{"A", "x"}, {"B", "y"}}, proxies, "u");
  EXPECT_EQ(names(proxies), "C|_e0_B|_e1_B|_e0_A|_e1_A");
  EXPECT_EQ(proxies[1].dump(), R"({"name":"_e0_B","type":"ssr","server":"s1","port":1})");
  EXPECT_EQ(proxies[2]["server"], "9.9.9.9");
  EXPECT_EQ(names(groups), "B|A|G");
  const FlatMap<std::string, std::vector<std::string>> members = {{"A", {"_e0_A", "_e1_A"}},
                                                                   {"B", {"_e0_B", "_e1_B"}}};
  EXPECT_EQ(out.membersByName, members);
  EXPECT_EQ(out.wrapped, (FlatSet<std::string>{"A", "B"}));

  auto r = restructureProfileYaml(R"(
proxies:
  - {name: 香港 01, type: ssr, server: o}
proxy-groups:
  - {name: 🇭🇰 香港 01, type: select, proxies: [香港 01]}
  - {name: 香港 01, type: select, proxies: [DIRECT]}
)",
                                  std::vector<std::string>{"1.1.1.1"});
  EXPECT_TRUE(r.renames.empty());
  EXPECT_EQ(r.fallbackGroups, (FlatSet<std::string>{"香港 01"}));
  EXPECT_EQ(r.groupMembers.at("香港 01"), (std::vector<std::string>{"DIRECT"}));
  EXPECT_EQ(r.groupMembers.at("🇭🇰 香港 01"), (std::vector<std::string>{"香港 01"}));
}

// Each entry's copy keeps the node's keys in their order, with its own name
// and server in their places; a node without a server gets it last.
TEST(EntryExpansion, ACopyKeepsTheKeysInOrderAndAddsAMissingServerLast) {
  ConfigValue proxies = parseYaml(R"(
- {name: A, type: ssr, port: 1, server: s1, udp: true}
- {port: 2, type: ssr, name: B}
)");
  ConfigValue groups = parseYaml("[]");
  expandEntryAddresses({"9.9.9.9", "8.8.8.8"}, groups, {{"A", "x"}, {"B", "y"}}, proxies, "u");
  std::vector<std::string> dumps;
  for (const auto& p : proxies) dumps.push_back(p.dump());
  EXPECT_EQ(dumps, (std::vector<std::string>{
                       R"({"name":"_e0_A","type":"ssr","port":1,"server":"s1","udp":true})",
                       R"({"name":"_e1_A","type":"ssr","port":1,"server":"9.9.9.9","udp":true})",
                       R"({"name":"_e2_A","type":"ssr","port":1,"server":"8.8.8.8","udp":true})",
                       R"({"port":2,"type":"ssr","name":"_e0_B"})",
                       R"({"port":2,"type":"ssr","name":"_e1_B","server":"9.9.9.9"})",
                       R"({"port":2,"type":"ssr","name":"_e2_B","server":"8.8.8.8"})"}));
  EXPECT_EQ(groups[0].dump(),
            R"({"name":"A","type":"fallback","url":"u","interval":30,"timeout":3000,)"
            R"("lazy":true,"hidden":true,"proxies":["_e0_A","_e1_A","_e2_A"]})");
}

TEST(DnsRescue, SystemOnlyResolver) {
  const std::string noDns = "mode:   rule   # kept as written\n";
  EXPECT_EQ(applySystemDnsRescue(noDns, true), noDns);
  EXPECT_EQ(applySystemDnsRescue("not: [valid", true), "not: [valid");
  const std::string yaml =
      "dns:\n  enable: true\n  nameserver: [a]\n  nameserver-policy: {x: y}\n  listen: ':53'\n";
  EXPECT_EQ(applySystemDnsRescue(yaml, false), yaml);
  ConfigValue dns = parseYaml(applySystemDnsRescue(yaml, true))["dns"];
  std::vector<std::string> keys;
  for (auto it = dns.begin(); it != dns.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enable", "nameserver", "listen", "default-nameserver",
                                            "proxy-server-nameserver", "direct-nameserver",
                                            "direct-nameserver-follow-policy"}));
  EXPECT_EQ(dns["nameserver"].dump(), R"(["system"])");
  EXPECT_EQ(dns["direct-nameserver-follow-policy"], false);
}

}  // namespace
}  // namespace quorvex
