/*
 * Checks that the YAML writer produces exact, stable text and that the reader turns this text back
 * into the same value. Golden cases fix the bytes for each shape, and a slow copy of the key rules
 * is compared with the writer's own check. Awkward texts are then tried one by one and in random
 * trees built from a seed. Several tests write the same tree twice, once borrowed and once moved
 * from, because the two ways must agree byte for byte.
 */
#include "config_build/yaml_emitter.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "config_build/yaml_reader.h"

namespace quorvex {
namespace {

// Builds a map in the order given. The golden texts depend on that order being kept, since their
// keys are not sorted; a repeated key would overwrite the earlier value.
ConfigValue obj(std::initializer_list<std::pair<std::string, ConfigValue>> items) {
  ConfigValue v = ConfigValue::object();
  for (auto& [k, val] : items) v[k] = val;
  return v;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Golden {
  const char* name;
  ConfigValue value;
  const char* yaml;
};

class EmitterGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(EmitterGolden, WritesExactText) {
  const auto& g = GetParam();
  EXPECT_EQ(toYamlText(g.value), g.yaml);
  // The parameter is const and still needed for the read-back check, so a copy is given away.
  ConfigValue taken = g.value;
  EXPECT_EQ(toYamlText(std::move(taken)), g.yaml) << "a tree taken gives the same text";
  EXPECT_EQ(parseYaml(g.yaml), g.value) << "golden text must read back to the value";
}

// Text values are quoted even when they look harmless, which keeps the text 443 apart from the
// number. Text with line breaks becomes a literal block: |- when it has no final newline and |
// when it has exactly one. A block cannot show a leading blank without an extra indentation mark,
// and two final newlines need another mark, so both cases go back to the quoted form. Keys stay
// bare where they can, and a list inside a list starts on the line of its parent's dash.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EmitterGolden,
    ::testing::Values(
        Golden{"empty_map", ConfigValue::object(), "{}\n"},
        Golden{
            "nested_tun",
            obj({{"tun", obj({{"enable", true}, {"dns-hijack", ConfigValue::array({"any:53"})}})},
                 {"mode", "rule"}}),
            "tun:\n  enable: true\n  dns-hijack:\n    - \"any:53\"\nmode: \"rule\"\n"},
        Golden{"block_strip", obj({{"script", "a\nb"}}), "script: |-\n  a\n  b\n"},
        Golden{"block_clip", obj({{"script", "a\nb\n"}}), "script: |\n  a\n  b\n"},
        Golden{"escapes", obj({{"k", "say \"hi\" \\o/"}}), "k: \"say \\\"hi\\\" \\\\o/\"\n"},
        Golden{"number_vs_text", obj({{"a", 443}, {"b", "443"}}), "a: 443\nb: \"443\"\n"},
        Golden{"scalars", obj({{"nil", nullptr}, {"t", true}, {"f", false}, {"x", 1.5}, {"e", ""}}),
               "nil: null\nt: true\nf: false\nx: 1.5\ne: \"\"\n"},
        Golden{"float_stays_float", obj({{"x", 2.0}}), "x: 2.0\n"},
        Golden{"bare_keys", obj({{"+.lan", "a"}, {"geosite:cn", "b"}}),
               "+.lan: \"a\"\ngeosite:cn: \"b\"\n"},
        Golden{"quoted_keys",
               obj({{"*.example.com", "1.2.3.4"}, {"yes", 1}, {"443", 2}, {"a: b", 3}}),
               "\"*.example.com\": \"1.2.3.4\"\n\"yes\": 1\n\"443\": 2\n\"a: b\": 3\n"},
        Golden{"list_of_maps",
               obj({{"proxies", ConfigValue::array({obj({{"name", "a"}, {"port", 1}}),
                                                    obj({{"name", "b"}})})}}),
               "proxies:\n  - name: \"a\"\n    port: 1\n  - name: \"b\"\n"},
        Golden{"list_in_list", obj({{"l", ConfigValue::array({ConfigValue::array({1, 2}), 3})}}),
               "l:\n  - - 1\n    - 2\n  - 3\n"},
        Golden{"empty_collections",
               obj({{"a", ConfigValue::array()}, {"b", ConfigValue::object()}}), "a: []\nb: {}\n"},
        Golden{"block_in_list_map", obj({{"l", ConfigValue::array({obj({{"s", "x\ny"}})})}}),
               "l:\n  - s: |-\n      x\n      y\n"},
        Golden{"control_chars", obj({{"c", "a\rb\x01"}}), "c: \"a\\rb\\x01\"\n"},
        // Plain runs broken by wide characters, a C1 control, the line
        // separator and an escape at the very end.
        Golden{"runs_between_escapes",
               obj({{"k",
                     "ab香\xC2\x85"
                     "cd\xE2\x80\xA8x\\"}}),
               "k: \"ab香\\x85cd\\u2028x\\\\\"\n"},
        Golden{"leading_blank_block_falls_back", obj({{"s", " a\nb"}}), "s: \" a\\nb\"\n"},
        Golden{"double_final_newline_falls_back", obj({{"s", "a\n\n"}}), "s: \"a\\n\\n\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key rules written out one character at a time, as the emitter
// first had them: the reference its faster check must agree with, since a
// key quoted where it was plain before changes the configuration's bytes.
bool plainKeyByTheRules(std::string_view key) {
  // An empty key has no bare form, and front() and back() below must not be called on an empty
  // string.
  if (key.empty()) return false;
  // These characters open some other construct at the start of a key, such as a list item, an
  // alias or a comment. Most of them are harmless further in, so a-b passes while -1 does not.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(key.front()) != std::string_view::npos)
    return false;
  // A reader would drop a final blank and could take a final colon for the separator. Three dots
  // can end a document, so ...a is refused while ..a passes.
  if (key.back() == ' ' || key.back() == ':' || key.starts_with("...")) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Without the cast a byte of 0x80 or more can be negative where char is signed. With it, é
    // fails on its first byte, 0xC3, as a value above 0x7F.
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c >= 0x7F) return false;
    if (std::string_view(",[]{}#\"'\\`").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    // Only a colon followed by a blank separates key and value: a:b passes, a: b does not.
    if (c == ':' && i + 1 < key.size() && key[i + 1] == ' ') return false;
  }
  // Words that YAML 1.1 readers take for a truth value, null, the merge key or the default value.
  // The whole key must be equal, so yesx stays bare. The views point at literals, which live as
  // long as the set.
  static const std::set<std::string_view> words = {
      "y",     "Y",     "yes",  "Yes",  "YES",  "n",   "N",    "no",   "No",   "NO",
      "on",    "On",    "ON",   "off",  "Off",  "OFF", "true", "True", "TRUE", "false",
      "False", "FALSE", "null", "Null", "NULL", "~",   "<<",   "="};
  if (words.count(key)) return false;
  // Spellings of infinity and not-a-number, which have no digit and would slip past the digit
  // check below.
  static const std::set<std::string_view> numberWords = {".inf",  ".Inf",  ".INF",  "-.inf",
                                                         "+.inf", "-.Inf", "-.INF", "+.Inf",
                                                         "+.INF", ".nan",  ".NaN",  ".NAN"};
  if (numberWords.count(key)) return false;
  // Digits with only signs, dots, underscores, colons and number letters
  // could read as a number, a date or a base-60 value.
  bool digit = false, numberLike = true;
  // Both conditions must hold for a key to be quoted. 12:30 and 1e5 have digits and nothing
  // foreign, so they are quoted; cafe has no digit, and fc00::/7 has a slash, so both stay bare.
  for (char c : key) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (std::string_view("+-._:xXoObBabcdefABCDEF").find(c) == std::string_view::npos)
      numberLike = false;
  }
  return !(digit && numberLike);
}

TEST(Emitter, KeysArePlainExactlyWhereTheCharacterRulesAllowIt) {
  // Many entries come in near pairs, one on each side of a rule: true and truth, off and offx, a:b
  // and a: b, .inf and ..a.
  std::vector<std::string> keys = {
      "name", "type", "port",  "udp",        "sni",      "alpn",       "ws-opts", "yes",
      "Yes",  "yesx", "nope",  "true",       "truth",    "null",       "~",       "<<",
      "=",    "==",   "o",     "off",        "offx",     "443",        "0x1F",    "1e5",
      "1.5",  "-1",   "+.lan", ".inf",       "...",      "...a",       "..a",     "a:b",
      "a: b", "a:",   "a ",    " a",         "a b",      "é",          "cafe",    "beef",
      "Beef", "_",    "12:30", "2024-01-01", "fc00::/7", "geosite:cn", "x\ty"};
  // Each word that reads as a truth value or null, and the same word one
  // letter longer.
  for (const char* w :
       {"y",    "Y",    "yes",  "Yes", "YES", "n",    "N",    "no",    "No",    "NO",    "on",
        "On",   "ON",   "off",  "Off", "OFF", "true", "True", "TRUE",  "false", "False", "FALSE",
        "null", "Null", "NULL", "~",   "<<",  "=",    ".inf", "-.Inf", ".NaN"})
    keys.insert(keys.end(), {w, std::string(w) + "s"});
  // Every byte alone, first, in the middle and last.
  for (int b = 0; b < 256; ++b) {
    // Built from a length and a character, so that byte 0 gives a string of one byte and not an
    // empty one.
    const std::string c(1, static_cast<char>(b));
    // Five shapes for each of 256 bytes make 1280 keys. The last shape puts a blank right after
    // the byte, which for a colon gives a: b, the separator case.
    for (const std::string& k : {c, c + "ab", "a" + c + "b", "ab" + c, "a" + c + " b"})
      keys.push_back(k);
  }
  // Compares the two answers directly, so a difference in either direction fails and names the
  // key.
  for (const std::string& k : keys)
    EXPECT_EQ(isPlainSafeKey(k), plainKeyByTheRules(k)) << "key \"" << k << "\"";
}

// Text with a line break is quoted at the root, although the same text as a map value becomes a
// block. In the second half the literal is split after \xFF because the letter b is also a hex
// digit and would be read as part of the escape; the expected bytes EF BF BD are U+FFFD in UTF-8.
TEST(Emitter, RootScalarsAndInvalidUtf8) {
  EXPECT_EQ(toYamlText(ConfigValue("a\nb")), "\"a\\nb\"\n");
  EXPECT_EQ(toYamlText(ConfigValue(nullptr)), "null\n");
  // Bytes that are not UTF-8 cannot be read back; they become U+FFFD.
  EXPECT_EQ(toYamlText(obj({{"k", std::string("a\xFF"
                                              "b")}})),
            "k: \"a\xEF\xBF\xBD"
            "b\"\n");
}

TEST(Emitter, AsyncGivesSameText) {
  ConfigValue v = obj({{"a", ConfigValue::array({1, "x"})}});
  // waitFor blocks until the coroutine has finished, so the test body can stay an ordinary
  // function.
  EXPECT_EQ(QCoro::waitFor(toYamlTextAsync(v)), toYamlText(v));
}

// Hostile pieces: texts that would change the document if written raw.
const std::vector<std::string>& hostilePieces() {
  // Built once and returned by reference. The random trees choose pieces by index, so adding,
  // removing or moving an entry changes the trees of the seeds below. The NUL entry gives its
  // length because a plain literal would end at that byte and come out empty. The piece with
  // external-controller would become a key of its own at the top level if its line break were
  // written raw.
  static const std::vector<std::string> pieces = {"*.example.com",
                                                  "a: b",
                                                  "x\nexternal-controller: 0.0.0.0:9090",
                                                  "- item",
                                                  "#c",
                                                  " #c",
                                                  "&anchor",
                                                  "*alias",
                                                  "!tag",
                                                  "!!str",
                                                  "|",
                                                  ">",
                                                  "'",
                                                  "\"",
                                                  "%YAML",
                                                  "@",
                                                  "`",
                                                  "yes",
                                                  "No",
                                                  "on",
                                                  "OFF",
                                                  "y",
                                                  "N",
                                                  "~",
                                                  "null",
                                                  "NULL",
                                                  "true",
                                                  "False",
                                                  "443",
                                                  "-1",
                                                  "+1",
                                                  "0x1F",
                                                  "0o17",
                                                  "1e3",
                                                  "1_000",
                                                  "12:30",
                                                  "2001-12-14",
                                                  ".inf",
                                                  "-.inf",
                                                  ".nan",
                                                  "1.",
                                                  " lead",
                                                  "trail ",
                                                  "\t",
                                                  "\ttab",
                                                  "tab\t",
                                                  "\r",
                                                  "a\rb",
                                                  "\r\n",
                                                  std::string("\0", 1),
                                                  "\x01",
                                                  "\x1b[0m",
                                                  "\x7f",
                                                  "\xC2\x85",
                                                  "\xE2\x80\xA8",
                                                  "\xEF\xBB\xBF",
                                                  "中文",
                                                  "🇭🇰 香港 01",
                                                  "line1\nline2",
                                                  "line1\nline2\n",
                                                  "a\n\n",
                                                  "\n",
                                                  "\n\nx",
                                                  "  indented\nx",
                                                  "x\n  y",
                                                  "x\n\ty",
                                                  "x\n \n",
                                                  "x\n   \ny",
                                                  "{a: 1}",
                                                  "[1, 2]",
                                                  "a, b",
                                                  "a #b",
                                                  "<<",
                                                  "=",
                                                  "",
                                                  "\\",
                                                  "\\n",
                                                  "---",
                                                  "...",
                                                  "--- x",
                                                  "a\n---\nb",
                                                  "a\n...\n",
                                                  "? x",
                                                  ": x",
                                                  "key:",
                                                  "a:b",
                                                  "\"quoted\"",
                                                  "'single'",
                                                  "http://h:80/p?q=1#f",
                                                  "+.lan",
                                                  "geosite:cn",
                                                  "  ",
                                                  "é",
                                                  "\xF0\x9F\x98\x80"};
  return pieces;
}

// Makes random trees that depend on the seed alone, so a failing seed can be run again. value and
// map call each other and draw from the one generator, which means that an added or removed draw
// shifts whatever comes after it.
class HostileTree {
 public:
  explicit HostileTree(uint32_t seed) : rng_(seed) {}

  std::string text() {
    const auto& p = hostilePieces();
    // One time in three a second piece is appended, and one time in five another is put in front,
    // so up to three pieces meet. This yields mixtures the list lacks, such as a line break
    // followed by a key mark.
    std::string s = p[pick(p.size())];
    if (pick(3) == 0) s += p[pick(p.size())];
    if (pick(5) == 0) s = p[pick(p.size())] + s;
    return s;
  }

  ConfigValue scalar() {
    // The numbers 5 to 7 fall to the default, so three draws in eight give text.
    switch (pick(8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return static_cast<int64_t>(rng_()) - (1ll << 31);
      // The generator yields 0 to 4294967295; subtracting 2^31 moves that to -2147483648 up to
      // 2147483647, so both signs occur.
      case 3:
        // Gives the smallest 64-bit integer or one of the two above it. The magnitude of the
        // smallest does not fit the signed type, which makes it the hard case for writing and
        // reading.
        return std::numeric_limits<int64_t>::min() + static_cast<int64_t>(pick(3));
      case 4:
        // Dividing by 64, a power of two, is exact in a double. The value therefore has a finite
        // decimal form, such as 0.015625 for 1/64, and can be compared for equality after reading.
        return static_cast<double>(static_cast<int32_t>(rng_())) / 64.0;
      default:
        return text();
    }
  }

  ConfigValue value(int depth) {
    // Kinds 0 and 1 both end as scalars, so about half of the values are leaves. From depth 4 on
    // there is no choice left, which bounds the recursion: at most four collections lie inside
    // each other below the root map.
    const int kind = depth >= 4 ? 0 : static_cast<int>(pick(4));
    if (kind == 2) {
      ConfigValue l = ConfigValue::array();
      // The count is drawn once, in the loop's first clause; drawing it in the condition would
      // change the limit on each pass. It is 0 to 3, so empty lists occur too.
      for (size_t i = 0, n = pick(4); i < n; ++i) l.push_back(value(depth + 1));
      return l;
    }
    if (kind == 3) return map(depth + 1);
    return scalar();
  }

  ConfigValue map(int depth) {
    ConfigValue m = ConfigValue::object();
    // Up to four entries, fewer when the same key comes up twice and the later value replaces the
    // earlier. In an assignment the right side is evaluated first since C++17, so the value is
    // drawn before its key.
    for (size_t i = 0, n = pick(5); i < n; ++i) m[text()] = value(depth);
    return m;
  }

 private:
  // The argument must not be zero. A plain remainder is used because the standard fixes the output
  // of mt19937 but not that of its distributions, so a seed means the same tree with any standard
  // library.
  size_t pick(size_t n) { return rng_() % n; }
  std::mt19937 rng_;
};

TEST(EmitterProperty, EveryHostileTreeReadsBackUnchanged) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    HostileTree gen(seed);
    ConfigValue v = gen.map(0);
    // An empty root has nothing to compare here; the golden case empty_map covers it.
    if (v.empty()) continue;
    std::string yaml = toYamlText(v);
    // Freeing each value as it is written must not change what is written.
    ConfigValue taken = v;
    // Only the copy is given up, because v is still needed for the comparison with what is read
    // back.
    ASSERT_EQ(toYamlText(std::move(taken)), yaml) << "seed " << seed;
    ConfigValue back;
    // Catching the exception here lets the failure show the seed and the text the reader refused.
    try {
      back = parseYaml(yaml);
    } catch (const std::exception& e) {
      FAIL() << "seed " << seed << ": " << e.what() << "\n" << yaml;
    }
    // Asserting ends the test at the first bad seed instead of printing thousands of trees.
    ASSERT_EQ(back, v) << "seed " << seed << "\n" << yaml;
  }
}

TEST(EmitterProperty, EachPieceAsKeyAndValue) {
  for (const auto& p : hostilePieces()) {
    // Puts the piece in each position that has its own writing rule: key and value at the top, key
    // of a nested map, list item, and key and value of a map inside a list. The key named after
    // follows the first use, so a value that runs on or ends the document early would damage it.
    ConfigValue v = obj({{p, p}, {"after", obj({{p, ConfigValue::array({p, obj({{p, p}})})}})}});
    std::string yaml = toYamlText(v);
    ConfigValue back;
    // The result is declared outside the macro because it is needed below, and a text that cannot
    // be read ends the test here.
    ASSERT_NO_THROW(back = parseYaml(yaml)) << yaml;
    EXPECT_EQ(back, v) << yaml;
    // Exactly the two keys we wrote at the top: nothing was injected.
    EXPECT_EQ(back.size(), v.size()) << yaml;
  }
}

}  // namespace
}  // namespace quorvex
