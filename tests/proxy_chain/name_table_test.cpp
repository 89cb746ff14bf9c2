#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy_chain/name_table.h"

namespace quorvex {
namespace {

// Every key in one probe chain, so look-ups must step over the others and
// wrap around from the last slot.
struct OneHash {
  size_t operator()(std::string_view) const { return ~size_t{0}; }
};

// Hashes alike in their high half, most apart only in the low bits: the
// part a slot keeps matches, and the full hash and the text tell the keys
// apart.
struct LowBitsHash {
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s) & 0xFF; }
};

template <typename Hash>
void checkTable(const char* label) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("香港 IEPL " + std::to_string(i));
  // Reserved for fewer keys than go in: the table grows while it fills.
  NameTable<int, Hash> table(4);
  for (int i = 0; i < 200; ++i) {
    auto [value, added] = table.insert(keys[i], i);
    EXPECT_TRUE(added) << label << i;
    EXPECT_EQ(*value, i) << label;
  }
  EXPECT_EQ(table.size(), 200u) << label;
  for (int i = 0; i < 200; ++i) {
    const int* v = table.find(keys[i]);
    ASSERT_NE(v, nullptr) << label << i;
    EXPECT_EQ(*v, i) << label;
  }
  // A key given again keeps its first value.
  auto [again, added] = table.insert(keys[7], 99);
  EXPECT_FALSE(added) << label;
  EXPECT_EQ(*again, 7) << label;
  // Absent keys, one a prefix of a present one.
  for (const char* absent : {"香港 IEPL ", "香港 IEPL 2000", "", "日本 1"})
    EXPECT_FALSE(table.contains(absent)) << label << absent;
  // The value found can be changed in place.
  *table.find(keys[3]) = -3;
  EXPECT_EQ(*table.find(keys[3]), -3) << label;
}

TEST(NameTable, FindsWhatWentInAndNothingElse) {
  checkTable<std::hash<std::string_view>>("spread ");
  checkTable<OneHash>("colliding ");
  checkTable<LowBitsHash>("alike high half ");
  NameTable<int> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.find("a"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

}  // namespace
}  // namespace quorvex
