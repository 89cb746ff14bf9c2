// The sorted vector map and set against std::map and std::set, which their
// readers used before: the same key order (bytes above 0x7F after ASCII),
// the same winner among equal keys, and additions that keep the order.
#include "foundation/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvex::test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Both overloads give the same vector type, so a single EXPECT_EQ compares the contents and the
// iteration order of the two containers together.
std::vector<std::pair<std::string, std::string>> asList(
    const FlatMap<std::string, std::string>& m) {
  return {m.begin(), m.end()};
}
std::vector<std::pair<std::string, std::string>> asList(
    const std::map<std::string, std::string>& m) {
  return {m.begin(), m.end()};
}

// Keys with a shared start, a prefix of another, an empty one, a flag in
// front (bytes above 0x7F), repeats with other values.
const Items kMixed = {{"b", "1"},   {"a", "2"},     {"\xF0\x9F\x87\xAD x", "3"},
                      {"ab", "4"},  {"", "5"},      {"b", "6"},
                      {"Z", "7"},   {"a\x7F", "8"}, {"\xE9\xA6\x99 01", "9"},
                      {"ab", "10"}, {"a", "11"},    {"\xF0\x9F\x87\xAD", "12"}};

// kMixed has twelve items but nine distinct keys, as "b", "a" and "ab" come twice. Keep::first
// must give them 1, 2 and 4, Keep::last 6, 11 and 10. The std::map filled by the matching rule
// supplies the expected order and the expected lookups.
TEST(FlatMap, BuiltFromItemsInAnyOrderReadsAsTheTreeItReplaced) {
  struct Case {
    const char* name;
    flat_detail::Keep keep;
  };
  for (const Case& c : {Case{"first wins, as emplace", flat_detail::Keep::first},
                        Case{"last wins, as assigning in turn", flat_detail::Keep::last}}) {
    std::map<std::string, std::string> tree;
    for (const auto& [k, v] : kMixed) {
      // emplace leaves a key that is already there alone, while tree[k] = v overwrites it; this
      // choice makes the tree follow c.keep.
      if (c.keep == flat_detail::Keep::first)
        tree.emplace(k, v);
      else
        tree[k] = v;
    }
    const FlatMap<std::string, std::string> flat(kMixed, c.keep);
    EXPECT_EQ(asList(flat), asList(tree)) << c.name;
    for (const auto& [k, v] : kMixed) {
      ASSERT_EQ(flat.count(k), 1u) << c.name << ": " << k;
      EXPECT_EQ(flat.at(k), tree.at(k)) << c.name << ": " << k;
      EXPECT_EQ(flat.find(k)->second, tree.at(k)) << c.name;
    }
    // These keys land beside or between stored ones: "aa" between "a" and "ab", "zz" after the
    // last ASCII key and before the high bytes, "A" between "" and "Z". A search that stopped at
    // the insertion point without comparing the key there would report a hit.
    for (const std::string absent : {"aa", "a\x80", "\xF0", "zz", "A"}) {
      EXPECT_EQ(flat.find(absent), flat.end()) << c.name << ": " << absent;
      EXPECT_FALSE(flat.contains(absent)) << c.name;
      EXPECT_THROW((void)flat.at(absent), std::out_of_range) << c.name;
    }
  }
  // An initializer list keeps the first of equal keys, as std::map's does.
  const FlatMap<std::string, std::string> listed = {{"k", "first"}, {"j", "x"}, {"k", "second"}};
  EXPECT_EQ(asList(listed), (Items{{"j", "x"}, {"k", "first"}}));
}

TEST(FlatMap, AdditionsAfterTheBuildKeepTheOrder) {
  std::map<std::string, std::string> tree;
  FlatMap<std::string, std::string> flat;
  // Mostly in order (the build's case), some earlier, some already there.
  const Items adds = {{"a", "1"}, {"c", "2"}, {"d", "3"}, {"b", "4"},
                      {"d", "5"}, {"e", "6"}, {"", "7"},  {"c", "8"}};
  // "b" arrives after "d" and "" after "e", so both have to move in front of stored keys in spite
  // of the method's name. The second "d" and the second "c" return false and leave the values 3
  // and 2 as they were.
  for (const auto& [k, v] : adds) {
    const bool added = tree.emplace(k, v).second;
    EXPECT_EQ(flat.emplaceAtEnd(k, v), added) << k;
  }
  EXPECT_EQ(asList(flat), asList(tree));
  // operator[] is tried both ways: "b" exists and has its value replaced, "bb" does not and must
  // be inserted between "b" and "c".
  flat["b"] = "assigned";
  tree["b"] = "assigned";
  flat["bb"] = "new";
  tree["bb"] = "new";
  EXPECT_EQ(asList(flat), asList(tree));
  EXPECT_EQ(flat.erase("c"), 1u);
  // A second erase of the same key finds nothing and reports 0 instead of failing.
  EXPECT_EQ(flat.erase("c"), 0u);
  tree.erase("c");
  EXPECT_EQ(asList(flat), asList(tree));
}

TEST(FlatMap, AssignAllLetsTheLaterItemsWin) {
  struct Case {
    const char* name;
    Items base, over, expected;
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"onto empty", {}, {{"a", "o"}}, {{"a", "o"}}},
      {"nothing over", {{"a", "b"}}, {}, {{"a", "b"}}},
      {"shared keys take the later value",
       {{"a", "1"}, {"c", "1"}, {"e", "1"}},
       {{"b", "2"}, {"c", "2"}, {"f", "2"}},
       {{"a", "1"}, {"b", "2"}, {"c", "2"}, {"e", "1"}, {"f", "2"}}},
      {"all before", {{"m", "1"}}, {{"a", "2"}, {"b", "2"}}, {{"a", "2"}, {"b", "2"}, {"m", "1"}}},
      {"all after", {{"a", "1"}}, {{"x", "2"}}, {{"a", "1"}, {"x", "2"}}},
  };
  for (const Case& c : cases) {
    // No key repeats within one base or one over list, so the Keep rule has no effect here; what
    // is tested is which side wins when a key is in both, as "c" is, ending as 2.
    FlatMap<std::string, std::string> flat(c.base, flat_detail::Keep::first);
    flat.assignAll(FlatMap<std::string, std::string>(c.over, flat_detail::Keep::first));
    EXPECT_EQ(asList(flat), c.expected) << c.name;
  }
}

TEST(FlatSet, ReadsAsTheTreeItReplaced) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : kMixed) keys.push_back(k);
  const std::set<std::string> tree(keys.begin(), keys.end());
  // The keys still hold their repeats, so the constructor has to sort them and also drop three of
  // the twelve.
  const FlatSet<std::string> flat(keys);
  EXPECT_EQ(std::vector<std::string>(flat.begin(), flat.end()),
            std::vector<std::string>(tree.begin(), tree.end()));
  for (const auto& k : keys) EXPECT_EQ(flat.count(k), 1u) << k;
  EXPECT_EQ(flat.count(std::string("a\x80")), 0u);

  FlatSet<std::string> added;
  std::set<std::string> addedTree;
  for (const std::string k : {"m", "x", "b", "x", "z", "a", "m"}) {
    // The return value must match the bool of std::set::insert: the second "x" and the second "m"
    // give false, while "b" and "a" are new and go in before larger keys.
    EXPECT_EQ(added.emplaceAtEnd(k), addedTree.insert(k).second) << k;
  }
  EXPECT_EQ(std::vector<std::string>(added.begin(), added.end()),
            std::vector<std::string>(addedTree.begin(), addedTree.end()));
  // The list is given in another order than the additions, so equality holds only if both sets end
  // up sorted alike.
  EXPECT_EQ(added, (FlatSet<std::string>{"z", "a", "b", "m", "x"}));
}

}  // namespace
}  // namespace quorvex::test
