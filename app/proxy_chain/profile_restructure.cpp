#include "proxy_chain/profile_restructure.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config_build/build_log.h"
#include "config_build/config_value.h"
#include "config_build/subscription_steps.h"
#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"
#include "proxy_chain/name_table.h"

namespace quorvex {
namespace {

struct RegionFlag {
  const char* region;
  const char* code;
};
const RegionFlag kRegions[] = {
    {"香港", "HK"},   {"日本", "JP"},     {"美国", "US"},   {"新加坡", "SG"}, {"台湾", "TW"},
    {"俄罗斯", "RU"}, {"韩国", "KR"},     {"英国", "GB"},   {"德国", "DE"},   {"法国", "FR"},
    {"加拿大", "CA"}, {"澳大利亚", "AU"}, {"印度", "IN"},   {"泰国", "TH"},   {"越南", "VN"},
    {"菲律宾", "PH"}, {"马来西亚", "MY"}, {"印尼", "ID"},   {"巴西", "BR"},   {"土耳其", "TR"},
    {"阿根廷", "AR"}, {"荷兰", "NL"},     {"意大利", "IT"}, {"西班牙", "ES"}, {"瑞士", "CH"},
    {"爱尔兰", "IE"}};

const std::pair<const char*, const char*> kCities[] = {
    {"莫斯科", "俄罗斯"}, {"洛杉矶", "美国"},   {"圣何塞", "美国"},     {"西雅图", "美国"},
    {"芝加哥", "美国"},   {"达拉斯", "美国"},   {"纽约", "美国"},       {"硅谷", "美国"},
    {"东京", "日本"},     {"大阪", "日本"},     {"首尔", "韩国"},       {"伦敦", "英国"},
    {"法兰克福", "德国"}, {"巴黎", "法国"},     {"悉尼", "澳大利亚"},   {"孟买", "印度"},
    {"曼谷", "泰国"},     {"胡志明", "越南"},   {"雅加达", "印尼"},     {"圣保罗", "巴西"},
    {"多伦多", "加拿大"}, {"温哥华", "加拿大"}, {"阿姆斯特丹", "荷兰"}, {"米兰", "意大利"},
    {"马德里", "西班牙"}, {"苏黎世", "瑞士"},   {"都柏林", "爱尔兰"}};

const char* const kInfoWords[] = {"网址", "套餐", "到期", "剩余", "官网", "客服"};

std::string flagOf(const char* code) {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    const char32_t cp = 0x1F1E6 + static_cast<char32_t>(code[i] - 'A');
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// Bytes of the white space starting at `i` (ASCII, no-break, the
// typographic spaces, the ideographic space U+3000 and the byte-order mark),
// 0 when none starts there. Node names from subscriptions use them all.
size_t spaceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && b(i + 1) == 0xA0) return 2;                      // U+00A0
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned char d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  if (c == 0xEF && b(i + 1) == 0xBB && b(i + 2) == 0xBF) return 3;  // U+FEFF
  return 0;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const size_t n = spaceAt(s, b);
    if (!n) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // A space ends at e when one starts 1, 2 or 3 bytes before it.
    size_t n = 0;
    for (size_t k = 1; k <= 3 && k <= e - b && !n; ++k)
      if (spaceAt(s, e - k) == k) n = k;
    if (!n) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

// The same text with every white space replaced by as many ASCII spaces as
// it has bytes, so the byte-wise patterns below see it and offsets still
// point into the original.
std::string asciiSpaced(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    const size_t n = spaceAt(s, i);
    if (n > 1) out.replace(i, n, n, ' ');
    i += n ? n : 1;
  }
  return out;
}

std::string& requireName(ConfigValue& item, const char* what) {
  if (!item.is_object()) throw std::invalid_argument(std::string(what) + " item is not a map");
  ConfigValue* n = config::find(item, "name");
  if (!config::isText(n)) throw std::invalid_argument(std::string(what) + " name is not a text");
  return n->get_ref<std::string&>();
}

// The group's member list; nullptr when absent.
ConfigValue* memberList(ConfigValue& group) {
  ConfigValue* m = config::find(group, "proxies");
  return config::isList(m) ? m : nullptr;
}

// The same, checked to hold texts only. Every group is checked once, at the
// start; the later steps put in texts only.
ConfigValue* members(ConfigValue& group) {
  ConfigValue* m = memberList(group);
  if (!m) return nullptr;
  for (const auto& e : *m)
    if (!e.is_string()) throw std::invalid_argument("group member is not a text");
  return m;
}

// Only a text can read "select"; no copy is made of each group's type.
bool isSelectGroup(const ConfigValue& group) {
  const ConfigValue* type = config::find(group, "type");
  if (!config::isText(type)) return false;
  const std::string& t = type->get_ref<const std::string&>();
  return t.size() == 6 && config::lowerAscii(t) == "select";
}

bool isInformationNode(const ConfigValue& proxy, const std::string& name) {
  // Only a text can read "0.0.0.…"; no copy of it is made.
  const ConfigValue* server = config::find(proxy, "server");
  if (config::isText(server) && server->get_ref<const std::string&>().starts_with("0.0.0."))
    return true;
  if (name.size() >= 5 &&
      std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
      spaceAt(name, 4) > 0)
    return true;
  for (const char* w : kInfoWords)
    if (name.find(w) != std::string::npos) return true;
  return false;
}

ConfigValue checkedList(ConfigValue* v, const char* what) {
  if (!v) return ConfigValue::array();
  if (!v->is_array()) throw std::invalid_argument(std::string(what) + " is not a list");
  for (const auto& e : *v)
    if (!e.is_object()) throw std::invalid_argument(std::string(what) + " item is not a map");
  return std::move(*v);
}

void addLanRules(ConfigValue& doc) {
  ConfigValue* current = config::find(doc, "rules");
  ConfigValue existing = ConfigValue::array();
  if (config::isList(current)) {
    for (const auto& e : *current)
      if (!e.is_string()) throw std::invalid_argument("rule is not a text");
    // Moved, not copied: the list is replaced below.
    existing = std::move(*current);
  }
  // The few LAN rules are looked for in the profile's rules, rather than
  // every rule put in a set.
  const std::vector<std::string>& lan = lanDirectRules();
  std::vector<char> present(lan.size(), 0);
  for (const auto& e : existing) {
    const std::string& rule = e.get_ref<const std::string&>();
    for (size_t i = 0; i < lan.size(); ++i)
      if (rule == lan[i]) present[i] = 1;
  }
  ConfigValue rules = ConfigValue::array();
  rules.get_ref<ConfigValue::array_t&>().reserve(lan.size() + existing.size());
  for (size_t i = 0; i < lan.size(); ++i)
    if (!present[i]) rules.push_back(lan[i]);
  for (auto& e : existing) rules.push_back(std::move(e));
  doc["rules"] = std::move(rules);
}

void addLanFakeIpFilter(ConfigValue& doc) {
  ConfigValue* dns = config::find(doc, "dns");
  if (!config::isMap(dns)) return;
  const ConfigValue* enable = config::find(*dns, "enable");
  if (enable && enable->is_boolean() && !enable->get<bool>()) return;
  const ConfigValue* mode = config::find(*dns, "fake-ip-filter-mode");
  if (mode && config::lowerAscii(config::textForm(mode)) == "rule") return;
  const ConfigValue* current = config::find(*dns, "fake-ip-filter");
  ConfigValue list = ConfigValue::array();
  if (config::isList(current)) {
    for (const auto& e : *current)
      if (e.is_string()) list.push_back(e);
  }
  std::set<std::string> seen;
  for (const auto& e : list) seen.insert(config::lowerAscii(e.get<std::string>()));
  bool grew = false;
  for (const auto& entry : lanFakeIpFilterEntries())
    if (seen.insert(config::lowerAscii(entry)).second) list.push_back(entry), grew = true;
  if (grew) (*dns)["fake-ip-filter"] = std::move(list);
}

// The flags of the regions with one, in the table's order, built once.
const std::vector<std::string>& regionFlags() {
  static const std::vector<std::string> flags = [] {
    std::vector<std::string> out;
    for (const auto& r : kRegions) out.push_back(flagOf(r.code));
    return out;
  }();
  return flags;
}

// The flag of a region with one; nullptr for any other.
const std::string* flagFor(std::string_view region) {
  const std::vector<std::string>& flags = regionFlags();
  for (size_t i = 0; i < std::size(kRegions); ++i)
    if (region == kRegions[i].region) return &flags[i];
  return nullptr;
}

// Each flag's place among the flags in their texts' order.
const std::vector<uint8_t>& flagRanks() {
  static const std::vector<uint8_t> ranks = [] {
    const std::vector<std::string>& flags = regionFlags();
    std::vector<size_t> order(flags.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return flags[a] < flags[b]; });
    std::vector<uint8_t> out(flags.size());
    for (size_t r = 0; r < order.size(); ++r) out[order[r]] = static_cast<uint8_t>(r);
    return out;
  }();
  return ranks;
}

// A text to sort by: where it sits among the texts sorted, and eight of
// its bytes from the place the sort has reached, read as a number in their
// order. Kept small, so that the sort moves 16 bytes a key; the texts are
// reached by their place.
struct SortKey {
  uint64_t chunk;
  uint32_t place;
  uint16_t rest;  // bytes from that place on, 9 standing for more than 8
  uint16_t same;  // once sorted: the text equals the one before it
};

// The eight bytes of `text` from `from` on, zeros past its end, read as a
// number in their order: two texts whose numbers differ are ordered as the
// numbers.
uint64_t chunkAt(std::string_view text, size_t from) {
  const size_t left = text.size() > from ? text.size() - from : 0;
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data() + from, std::min<size_t>(left, 8));
  uint64_t chunk = 0;
  for (unsigned char b : bytes) chunk = chunk << 8 | b;
  return chunk;
}

// Sorts keys that agree on their first `from` bytes by eight bytes at a
// time: most comparisons are of two numbers beside each other, and each
// text is read once a round, where comparing texts would read two texts
// anywhere in memory each time. A shorter text that another continues
// comes first, as in the texts' own order; equal texts by place, each
// marked `same` after the first, so a build of unique keys needs no text
// compare of its own.
void sortByChunks(SortKey* begin, SortKey* end, size_t from, const std::string_view* texts,
                  std::vector<SortKey>& scratch) {
  for (SortKey* k = begin; k != end; ++k) {
    const std::string_view text = texts[k->place];
    k->chunk = chunkAt(text, from);
    k->rest = static_cast<uint16_t>(std::min<size_t>(text.size() - from, 9));
    k->same = 0;
  }
  const size_t n = static_cast<size_t>(end - begin);
  if (n < 64) {
    std::sort(begin, end, [](const SortKey& a, const SortKey& b) {
      if (a.chunk != b.chunk) return a.chunk < b.chunk;
      if (a.rest != b.rest) return a.rest < b.rest;
      return a.place < b.place;
    });
  } else {
    // A stable sort by digits, the least significant first: `rest`, then
    // the chunk's bytes from its last. The keys come in by place among
    // equal ones, so they stay so. A digit all keys share costs one count
    // and no move: names of one region share their first bytes.
    if (scratch.size() < n) scratch.resize(n);
    SortKey* src = begin;
    SortKey* dst = scratch.data();
    for (int d = 0; d < 9; ++d) {
      auto digit = [d](const SortKey& k) -> unsigned {
        return d == 0 ? k.rest : static_cast<unsigned>(k.chunk >> (8 * (d - 1))) & 0xFF;
      };
      size_t count[256] = {};
      for (size_t i = 0; i < n; ++i) ++count[digit(src[i])];
      if (count[digit(src[0])] == n) continue;
      size_t at = 0;
      for (size_t& c : count) {
        const size_t here = c;
        c = at;
        at += here;
      }
      for (size_t i = 0; i < n; ++i) dst[count[digit(src[i])]++] = src[i];
      std::swap(src, dst);
    }
    if (src != begin) std::copy(src, src + n, begin);
  }
  for (SortKey* run = begin; run != end;) {
    SortKey* next = run + 1;
    while (next != end && next->chunk == run->chunk && next->rest == run->rest) ++next;
    if (run->rest == 9 && next - run > 1)
      sortByChunks(run, next, from + 8, texts, scratch);
    else if (run->rest < 9)
      // The texts end within these bytes: all of the run are one text.
      for (SortKey* k = run + 1; k != next; ++k) k->same = 1;
    run = next;
  }
}

// The places of the texts in their order, the earlier place first among
// equal texts. The places are sorted, not the texts: an exchange moves a
// small key, not a string.
std::vector<SortKey> sortedByText(const std::vector<std::string_view>& texts) {
  std::vector<SortKey> keys(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) keys[i].place = static_cast<uint32_t>(i);
  std::vector<SortKey> scratch;
  sortByChunks(keys.data(), keys.data() + keys.size(), 0, texts.data(), scratch);
  return keys;
}

// Looks every text of a member list up in `table`, each part of a look-up
// asked for some members before it is read: the text's string, its bytes,
// the slot its hash falls on, the entry there, that entry's key and what
// valueAhead asks for through its value. On a profile larger than the
// cache each of these is a memory miss, and a member list names nodes
// anywhere. visit(i, hash) looks the i-th member up; it may move members it
// has seen down the list, never one after i.
template <typename Table, typename ValueAhead, typename Visit>
void lookUpMembers(const Table& table, const ConfigValue::array_t& items, ValueAhead valueAhead,
                   Visit visit) {
  constexpr size_t kStep = 8;
  constexpr size_t kHashed = 4 * kStep;  // hashes kept: those between i and i + 3 steps
  const size_t n = items.size();
  auto text = [&](size_t i) -> const std::string& {
    return items[i].get_ref<const std::string&>();
  };
  uint64_t hashes[kHashed];
  auto hashAt = [&](size_t i) -> uint64_t& { return hashes[i % kHashed]; };
  auto ahead = [&](size_t i, size_t step) {
    if (i >= n) return;
    switch (step) {
      case 5: __builtin_prefetch(&text(i)); break;
      case 4: __builtin_prefetch(text(i).data()); break;
      case 3:
        hashAt(i) = Table::hashOf(text(i));
        table.prefetchHashed(hashAt(i));
        break;
      case 2: table.prefetchEntryHashed(hashAt(i)); break;
      case 1: table.prefetchKeyHashed(hashAt(i), valueAhead); break;
    }
  };
  // The first members go through the steps before the walk reaches them.
  for (size_t step = 5; step >= 1; --step)
    for (size_t i = 0; i < step * kStep; ++i) ahead(i, step);
  for (size_t i = 0; i < n; ++i) {
    for (size_t step = 5; step >= 1; --step) ahead(i + step * kStep, step);
    visit(i, hashAt(i));
  }
}

// Which regions and cities of the tables a name holds anywhere, one bit
// each in the tables' order. Every one of them starts with a three-byte
// character, so only the places holding such a lead byte are looked at, and
// there only the texts that start with the same three bytes.
struct RegionHits {
  uint32_t regions = 0;
  uint32_t cities = 0;
};
static_assert(std::size(kRegions) <= 32 && std::size(kCities) <= 32);

RegionHits regionHits(std::string_view name) {
  struct Needle {
    uint32_t lead;
    std::string_view text;
    uint32_t regionBit, cityBit;
  };
  static const std::vector<Needle> needles = [] {
    std::vector<Needle> out;
    auto lead = [](std::string_view t) {
      return static_cast<uint32_t>(static_cast<unsigned char>(t[0])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
             static_cast<unsigned char>(t[2]);
    };
    for (size_t i = 0; i < std::size(kRegions); ++i)
      out.push_back({lead(kRegions[i].region), kRegions[i].region, 1u << i, 0});
    for (size_t i = 0; i < std::size(kCities); ++i)
      out.push_back({lead(kCities[i].first), kCities[i].first, 0, 1u << i});
    for (const Needle& n : out)
      if (n.text.size() < 3 || static_cast<unsigned char>(n.text[0]) < 0xE0)
        throw std::logic_error("region names start with a three-byte character");
    std::stable_sort(out.begin(), out.end(),
                     [](const Needle& a, const Needle& b) { return a.lead < b.lead; });
    return out;
  }();
  RegionHits hits;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i + 3 <= name.size(); ++i) {
    if (bytes[i] < 0xE0) continue;
    const uint32_t lead = static_cast<uint32_t>(bytes[i]) << 16 |
                          static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    auto it = std::lower_bound(needles.begin(), needles.end(), lead,
                               [](const Needle& n, uint32_t l) { return n.lead < l; });
    for (; it != needles.end() && it->lead == lead; ++it)
      if (name.substr(i).starts_with(it->text))
        hits.regions |= it->regionBit, hits.cities |= it->cityBit;
  }
  return hits;
}

// Where the pattern `open (.+?) close \s*(.+?)\s+\S+$` takes its second
// group, searched as a backtracking regular expression searches it (the
// leftmost match, each repetition in its order of preference, "." any byte
// but a line end, "\s" the ASCII white space), in text whose other white
// space was made ASCII; none when it does not match.
std::optional<std::pair<size_t, size_t>> bracketedPlace(std::string_view s, std::string_view open,
                                                        std::string_view close) {
  const size_t n = s.size();
  auto space = [&](size_t k) {
    const char c = s[k];
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  auto lineEnd = [&](size_t k) { return s[k] == '\n' || s[k] == '\r'; };
  // "\s+\S+$" holds from q on only for w <= q < t: t starts the last word,
  // w the white space before it.
  if (n == 0 || space(n - 1)) return std::nullopt;
  size_t t = n;
  while (t > 0 && !space(t - 1)) --t;
  size_t w = t;
  while (w > 0 && space(w - 1)) --w;
  if (w == t) return std::nullopt;
  for (size_t p = s.find(open); p != std::string_view::npos; p = s.find(open, p + 1)) {
    // The first group grows a byte at a time up to each later close.
    for (size_t k = p + open.size() + 1; k <= n; ++k) {
      if (lineEnd(k - 1)) break;
      if (s.substr(k, close.size()) != close) continue;
      const size_t after = k + close.size();
      size_t blanks = 0;
      while (after + blanks < n && space(after + blanks)) ++blanks;
      // "\s*" gives back one blank at a time; the second group then ends at
      // the first place the tail holds, short of a line end.
      for (size_t j = blanks + 1; j-- > 0;) {
        const size_t r = after + j;
        const size_t q = std::max(r + 1, w);
        if (q >= t) continue;
        bool crossesLineEnd = false;
        for (size_t c = r; c < q && !crossesLineEnd; ++c) crossesLineEnd = lineEnd(c);
        if (!crossesLineEnd) return std::pair{r, q};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> regionFlag(std::string_view region) {
  if (const std::string* flag = flagFor(region)) return *flag;
  return std::nullopt;
}

std::string regionLabel(std::string_view region) {
  if (auto flag = regionFlag(region)) return *flag + " " + std::string(region);
  return std::string(region);
}

std::optional<std::string> detectRegion(std::string_view name) {
  const RegionHits hits = regionHits(name);
  if (hits.regions) return std::string(kRegions[std::countr_zero(hits.regions)].region);
  if (hits.cities) return std::string(kCities[std::countr_zero(hits.cities)].second);
  // The place between a bracketed tag and the name's last word:
  // "【…】 place word" or "[…] place word".
  const bool fullWidth = name.find("【") != std::string_view::npos;
  if (!fullWidth && name.find('[') == std::string_view::npos) return std::nullopt;
  const std::string s = asciiSpaced(name);
  std::optional<std::pair<size_t, size_t>> place;
  if (fullWidth) place = bracketedPlace(s, "【", "】");
  if (!place) place = bracketedPlace(s, "[", "]");
  if (!place) return std::nullopt;
  return trimSpace(name.substr(place->first, place->second - place->first));
}

const std::vector<std::string>& lanDirectRules() {
  static const std::vector<std::string> rules = {"IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
                                                 "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
                                                 "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
                                                 "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
                                                 "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
                                                 "IP-CIDR6,::1/128,DIRECT,no-resolve",
                                                 "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
                                                 "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
                                                 "DOMAIN-SUFFIX,local,DIRECT",
                                                 "DOMAIN-SUFFIX,lan,DIRECT",
                                                 "DOMAIN-SUFFIX,home.arpa,DIRECT",
                                                 "DOMAIN,localhost,DIRECT"};
  return rules;
}

const std::vector<std::string>& lanFakeIpFilterEntries() {
  static const std::vector<std::string> entries = {"+.lan", "+.local", "+.home.arpa", "localhost"};
  return entries;
}

RestructureResult restructureProfileYaml(
    const std::string& yamlText, const std::optional<std::vector<std::string>>& entryServerIps) {
  ConfigValue doc = parseYaml(yamlText);
  if (!doc.is_object()) {
    RestructureResult result;
    result.yaml = yamlText;
    return result;
  }
  RestructureResult result = restructureProfile(doc, entryServerIps);
  result.yaml = toYamlText(std::move(doc));
  return result;
}

RestructureResult restructureProfile(
    ConfigValue& doc, const std::optional<std::vector<std::string>>& entryServerIps) {
  RestructureResult result;
  if (!doc.is_object()) throw std::invalid_argument("configuration is not a map");
  ConfigValue* proxiesRef = config::find(doc, "proxies");
  ConfigValue* groupsRef = config::find(doc, "proxy-groups");
  // A key left empty ("proxies:" with nothing under it) reads as null and
  // counts as absent, as for a profile that only has providers.
  auto absent = [](const ConfigValue* v) { return !v || v->is_null(); };
  if (absent(proxiesRef) || absent(groupsRef)) {
    addLanRules(doc);
    addLanFakeIpFilter(doc);
    result.report = "lan-only (no proxies or proxy-groups)";
    return result;
  }
  ConfigValue proxies = checkedList(proxiesRef, "proxies");
  ConfigValue groups = checkedList(groupsRef, "proxy-groups");

  // Sets sized to the input, so the cost per node stays flat as it grows.
  // The names as they were: renaming replaces the texts in the nodes.
  // `taken` views texts that stay put until the renaming is done
  // (nameStore and renamed are never grown past their room, group names are
  // not changed); later steps view them too.
  std::vector<std::string> nameStore;
  nameStore.reserve(proxies.size());
  std::vector<std::string_view> allNames;
  allNames.reserve(proxies.size());
  NameTable<bool> taken(2 * proxies.size() + groups.size());
  // One walk over the nodes gathers their names, drops the information
  // pseudo-nodes and finds each kept node's region (by its name alone), in
  // the nodes' order: on a large profile each walk costs a cache miss per
  // node.
  NameTable<bool> infoNames;
  // The node's name text is held by the node itself, which stays put while
  // the node lists are moved: the flags step reads it without finding the
  // key in the node again.
  struct Located {
    std::string* text;  // the node's name
    size_t name;        // in allNames
    size_t node;        // among the kept nodes
    std::string region;
  };
  std::vector<Located> located;
  // Whether each kept node is an SSR one.
  std::vector<char> ssrNodes;
  ssrNodes.reserve(proxies.size());
  {
    ConfigValue kept = ConfigValue::array();
    kept.get_ref<ConfigValue::array_t&>().reserve(proxies.size());
    located.reserve(proxies.size());
    auto& nodes = proxies.get_ref<ConfigValue::array_t&>();
    for (size_t i = 0; i < nodes.size(); ++i) {
      config::prefetchAhead(nodes, i);
      ConfigValue& p = nodes[i];
      std::string& name = requireName(p, "proxy");
      allNames.push_back(nameStore.emplace_back(name));
      if (isInformationNode(p, name)) {
        infoNames.insert(allNames.back(), true);
        continue;
      }
      if (auto region = detectRegion(name))
        located.push_back({&name, allNames.size() - 1, kept.size(), std::move(*region)});
      // Read here, where the node is at hand, for the entry expansion.
      const ConfigValue* type = config::find(p, "type");
      ssrNodes.push_back(config::isText(type) && type->get_ref<const std::string&>() == "ssr");
      kept.push_back(std::move(p));
    }
    proxies = std::move(kept);
  }
  // The names go into `taken` from their copies, which lie together, with
  // each one's slot asked for ahead: in the walk above each insert waited
  // on a slot anywhere in a table larger than the cache.
  // Each name's hash, worked out once: the later look-ups of the same
  // texts take it from here.
  std::vector<uint64_t> nameHashes(allNames.size());
  for (size_t i = 0; i < allNames.size(); ++i) nameHashes[i] = NameTable<bool>::hashOf(allNames[i]);
  for (size_t i = 0; i < allNames.size(); ++i) {
    if (i + 4 < allNames.size()) taken.prefetchHashed(nameHashes[i + 4]);
    taken.insertHashed(allNames[i], nameHashes[i], true);
  }
  for (const auto& g : groups) {
    const ConfigValue* n = config::find(g, "name");
    if (n && !n->is_string()) throw std::invalid_argument("group name is not a text");
    if (n) taken.insert(n->get_ref<const std::string&>(), true);
  }
  // Every member is checked to be a text here; the information nodes leave
  // the member lists in the renaming's walk below.
  for (auto& g : groups) members(g);
  size_t warningGroups = 0;
  {
    ConfigValue kept = ConfigValue::array();
    for (auto& g : groups) {
      const ConfigValue* n = config::find(g, "name");
      const std::string name = config::isText(n) ? n->get<std::string>() : "";
      if (name.find("\xE2\x9A\xA0\xEF\xB8\x8F") != std::string::npos)
        ++warningGroups;
      else
        kept.push_back(std::move(g));
    }
    groups = std::move(kept);
  }

  // Flags. A flagged name that some node or group already carries would
  // give the core two of one name, so that node keeps its own name.
  // Renames gather in `renamed` and go into result.renames sorted, at the
  // end: inserting in the nodes' order costs a tree walk per node.
  std::vector<std::pair<std::string, std::string>> regions;
  regions.reserve(located.size());
  std::vector<std::pair<std::string, std::string>> renamed;
  renamed.reserve(located.size());
  NameTable<const std::string*> renamedTo(located.size());
  // Each original name's new text, by its place in allNames: the steps
  // below take it from here instead of looking each name up again. A name
  // renamed once is renamed everywhere, so a node that kept a renamed text
  // (a name met twice) still needs the look-up.
  std::vector<const std::string*> renamedAt(allNames.size(), nullptr);
  std::vector<uint64_t> renamedHashAt(allNames.size(), 0);
  std::vector<size_t> regionsKept;
  // Each rename's flag and its place in `regions`: the renamed nodes'
  // region keys are ordered from the renames' order (below).
  std::vector<uint8_t> renamedFlag;
  renamedFlag.reserve(located.size());
  // Each rename's old name as its copy in allNames: those lie together,
  // where the texts moved out of the nodes lie anywhere.
  std::vector<std::string_view> renamedFrom;
  renamedFrom.reserve(located.size());
  std::vector<size_t> renamedRegion;
  renamedRegion.reserve(located.size());
  // The kept nodes that took a flagged name: that name is a key of
  // nodeRegion, so the expansion needs no look-up for them.
  std::vector<char> renamedNode(proxies.size(), 0);
  // The flagged name each node would take, hashed in a first walk over the
  // names' copies, which lie together: the walk below then asks for the
  // slot of `taken` it will look at eight nodes ahead, where each look-up
  // waited on a slot anywhere in a table larger than the cache.
  std::vector<const std::string*> flagAt(located.size(), nullptr);
  std::vector<uint64_t> flaggedHash(located.size(), 0);
  std::string to;
  for (size_t i = 0; i < located.size(); ++i) {
    const std::string_view name = allNames[located[i].name];
    const std::string* flag = flagFor(located[i].region);
    // Also covers a name met twice: its flagged name is taken by then.
    if (!flag || name.starts_with(*flag)) continue;
    to.clear();
    to.append(*flag).append(1, ' ').append(name);
    flagAt[i] = flag;
    flaggedHash[i] = NameTable<bool>::hashOf(to);
  }
  for (size_t i = 0; i < located.size(); ++i) {
    // The names sit in their nodes, one memory miss each on a large
    // profile: asked for ahead, with the slots each is looked up at.
    if (i + 8 < located.size() && flagAt[i + 8]) {
      __builtin_prefetch(located[i + 8].text);
      taken.prefetchHashed(flaggedHash[i + 8]);
      renamedTo.prefetchHashed(nameHashes[located[i + 8].name]);
    }
    auto& [text, nameAt, node, region] = located[i];
    std::string& name = *text;
    // The node's name is still the text copied into allNames.
    const std::string_view was = allNames[nameAt];
    const std::string* flag = flagAt[i];
    if (flag) {
      to.clear();
      to.reserve(flag->size() + 1 + was.size());
      to.append(*flag).append(1, ' ').append(was);
    }
    if (!flag || taken.containsHashed(to, flaggedHash[i])) {
      regionsKept.push_back(regions.size());
      regions.emplace_back(was, std::move(region));
      continue;
    }
    // The node's old text moves into the list of renames; the node takes
    // the new one, so each rename copies one text, not three.
    auto& [from, at] = renamed.emplace_back(std::move(name), std::move(to));
    renamedFlag.push_back(static_cast<uint8_t>(flag - regionFlags().data()));
    renamedRegion.push_back(regions.size());
    renamedFrom.push_back(was);
    taken.insertHashed(at, flaggedHash[i], true);
    renamedTo.insertHashed(was, nameHashes[nameAt], &at);
    renamedAt[nameAt] = &at;
    renamedHashAt[nameAt] = flaggedHash[i];
    renamedNode[node] = 1;
    name = at;
    regions.emplace_back(at, std::move(region));
  }
  std::vector<const std::string*>().swap(flagAt);
  std::vector<uint64_t>().swap(flaggedHash);
  // Released as soon as done with, so the lists copied out below reuse
  // their room rather than add to the peak.
  taken = NameTable<bool>();
  std::vector<Located>().swap(located);
  // The members take the new names and, in the same walk, are listed for
  // result.groupMembers: nothing changes them before the end.
  // The same walk drops the information nodes' names: one hash a member
  // serves both tables.
  std::vector<std::pair<const std::string*, std::vector<std::string>>> listed;
  listed.reserve(groups.size());
  const bool dropInfo = !infoNames.empty();
  for (auto& g : groups) {
    const ConfigValue* n = config::find(g, "name");
    ConfigValue* m = memberList(g);
    std::vector<std::string>* list = nullptr;
    if (config::isText(n))
      list = &listed.emplace_back(&n->get_ref<const std::string&>(), std::vector<std::string>())
                  .second;
    if (!m) continue;
    if (list) list->reserve(m->size());
    auto& items = m->get_ref<ConfigValue::array_t&>();
    size_t keptMembers = 0;
    lookUpMembers(
        renamedTo, items,
        [](const std::string* to) { __builtin_prefetch(to); },
        [&](size_t i, uint64_t hash) {
          auto& member = items[i].get_ref<std::string&>();
          if (dropInfo && infoNames.containsHashed(member, hash)) return;
          if (const std::string* const* r = renamedTo.findHashed(member, hash)) member = **r;
          if (list) list->push_back(member);
          // Moved down over the dropped ones; the walk has read every item
          // below i already.
          if (keptMembers != i) items[keptMembers] = std::move(items[i]);
          ++keptMembers;
        });
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(keptMembers), items.end());
  }
  // Sorted once and put in at the end: no search per node.
  for (size_t i : regionsKept)
    if (const std::string* const* r = renamedTo.find(regions[i].first)) regions[i].first = **r;
  // The renames are sorted once, for result.renames and for nodeRegion: a
  // renamed node's key is its flag, a blank and its old name, and every flag
  // has the same length, so those keys run in the flags' order and, under
  // one flag, in the old names' order. Only the nodes that kept their names
  // are sorted again, and the two runs merged.
  const std::vector<SortKey> renamesInOrder = sortedByText(renamedFrom);
  std::vector<std::string_view>().swap(renamedFrom);
  {
    const std::vector<uint8_t>& rank = flagRanks();
    std::vector<size_t> start(rank.size() + 1, 0);
    for (uint8_t f : renamedFlag) ++start[rank[f] + 1];
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    // Each renamed node's place in `regions` and its key's first eight
    // bytes, which are its flag's.
    std::vector<uint64_t> flagHead(regionFlags().size());
    for (size_t f = 0; f < flagHead.size(); ++f) flagHead[f] = chunkAt(regionFlags()[f], 0);
    std::vector<std::pair<size_t, uint64_t>> flagged(renamed.size());
    for (const SortKey& k : renamesInOrder) {
      const uint8_t f = renamedFlag[k.place];
      flagged[start[rank[f]]++] = {renamedRegion[k.place], flagHead[f]};
    }
    // The kept nodes' keys by their place among regionsKept, which runs in
    // the regions' order, with their first eight bytes.
    std::vector<std::string_view> keptTexts;
    keptTexts.reserve(regionsKept.size());
    std::vector<uint64_t> keptHead;
    keptHead.reserve(regionsKept.size());
    for (size_t i : regionsKept) {
      keptTexts.push_back(regions[i].first);
      keptHead.push_back(chunkAt(regions[i].first, 0));
    }
    const std::vector<SortKey> kept = sortedByText(keptTexts);
    // The keys arrive in order; of equal ones the first stays. The flagged
    // names are unique (a taken one is never given), the kept ones say
    // themselves whether they repeat the one before, and only a flagged
    // and a kept key with the same first bytes have their texts compared.
    decltype(result.nodeRegion)::container_type inOrder;
    inOrder.reserve(regions.size());
    enum class From : uint8_t { none, flagged, kept };
    From lastFrom = From::none;
    uint64_t lastHead = 0;
    auto put = [&](From from, size_t place, uint64_t head, bool repeatsKeptBefore) {
      auto& [name, region] = regions[place];
      bool repeat = false;
      if (lastFrom == From::kept && from == From::kept)
        repeat = repeatsKeptBefore;
      else if (lastFrom != From::none && lastFrom != from)
        repeat = head == lastHead && name == inOrder.back().first;
      if (repeat) return;
      inOrder.emplace_back(std::move(name), std::move(region));
      lastFrom = from;
      lastHead = head;
    };
    // Equal texts by place, as one sort of them all would give.
    size_t a = 0, b = 0;
    while (a < flagged.size() && b < kept.size()) {
      const auto [fa, ha] = flagged[a];
      const size_t kb = regionsKept[kept[b].place];
      const uint64_t hb = keptHead[kept[b].place];
      bool flaggedFirst = ha < hb;
      if (ha == hb) {
        const int c = regions[fa].first.compare(regions[kb].first);
        flaggedFirst = c < 0 || (c == 0 && fa < kb);
      }
      if (flaggedFirst) {
        put(From::flagged, fa, ha, false);
        ++a;
      } else {
        put(From::kept, kb, hb, kept[b].same);
        ++b;
      }
    }
    for (; a < flagged.size(); ++a) put(From::flagged, flagged[a].first, flagged[a].second, false);
    for (; b < kept.size(); ++b)
      put(From::kept, regionsKept[kept[b].place], keptHead[kept[b].place], kept[b].same);
    result.nodeRegion = decltype(result.nodeRegion)(flat_detail::SortedUnique{}, std::move(inOrder));
  }
  std::vector<size_t>().swap(regionsKept);

  std::vector<std::string> entries;
  if (entryServerIps)
    for (const auto& ip : *entryServerIps)
      if (!trimSpace(ip).empty()) entries.push_back(ip);
  if (!entries.empty()) {
    const auto& regionByName = result.nodeRegion;
    auto expansion = expandEntryAddresses(
        entries, groups,
        [&](size_t node, const std::string& name) {
          return renamedNode[node] || regionByName.count(name) > 0;
        },
        proxies, kDefaultHealthCheckUrl, &ssrNodes);
    result.fallbackGroups = std::move(expansion.wrapped);
    // The wrapper groups come first, so the listed groups win a shared name.
    result.groupMembers = std::move(expansion.membersByName);
  }

  // Each real node with the last group that counted it: a group's distinct
  // real members are counted without a set of its own.
  {
    NameTable<size_t> realNodes(allNames.size());
    // With the hashes worked out before: a name's own, or its new name's.
    std::vector<std::pair<std::string_view, uint64_t>> realNames;
    realNames.reserve(allNames.size());
    for (size_t i = 0; i < allNames.size(); ++i) {
      const std::string_view n = allNames[i];
      if (!infoNames.empty() && infoNames.containsHashed(n, nameHashes[i])) continue;
      if (renamedAt[i]) {
        realNames.emplace_back(*renamedAt[i], renamedHashAt[i]);
      } else if (const std::string* const* r = renamedTo.findHashed(n, nameHashes[i])) {
        realNames.emplace_back(**r, NameTable<size_t>::hashOf(**r));
      } else {
        realNames.emplace_back(n, nameHashes[i]);
      }
    }
    for (size_t i = 0; i < realNames.size(); ++i) {
      if (i + 8 < realNames.size()) realNodes.prefetchHashed(realNames[i + 8].second);
      realNodes.insertHashed(realNames[i].first, realNames[i].second, 0);
    }
    std::vector<std::pair<std::string_view, uint64_t>>().swap(realNames);
    if (!realNodes.empty()) {
      size_t counted = 0;
      for (auto& g : groups) {
        const ConfigValue* n = config::find(g, "name");
        if (!config::isText(n)) continue;
        if (!isSelectGroup(g)) continue;
        if (result.fallbackGroups.count(n->get_ref<const std::string&>())) continue;
        ConfigValue* m = memberList(g);
        if (!m) continue;
        ++counted;
        size_t distinct = 0;
        const auto& items = m->get_ref<const ConfigValue::array_t&>();
        lookUpMembers(
            realNodes, items, [](size_t) {},
            [&](size_t i, uint64_t hash) {
              size_t* seen = realNodes.findHashed(items[i].get_ref<const std::string&>(), hash);
              if (seen && *seen != counted) *seen = counted, ++distinct;
            });
        if (distinct > 0 &&
            static_cast<double>(distinct) >= 0.8 * static_cast<double>(realNodes.size())) {
          result.mainGroup = n->get<std::string>();
          break;
        }
      }
    }
  }
  // Nothing views the names or the renamed texts any more.
  renamedTo = NameTable<const std::string*>();
  std::vector<const std::string*>().swap(renamedAt);
  std::vector<std::string_view>().swap(allNames);
  std::vector<std::string>().swap(nameStore);
  std::vector<uint64_t>().swap(nameHashes);
  std::vector<uint64_t>().swap(renamedHashAt);
  {
    // Each old name is renamed once: a second node of that name finds its
    // flagged name taken. So the sorted names are unique as they are.
    decltype(result.renames)::container_type inOrder;
    inOrder.reserve(renamesInOrder.size());
    for (const SortKey& k : renamesInOrder) {
      auto& [from, to] = renamed[k.place];
      inOrder.emplace_back(std::move(from), std::move(to));
    }
    result.renames = decltype(result.renames)(flat_detail::SortedUnique{}, std::move(inOrder));
  }
  std::vector<std::pair<std::string, std::string>>().swap(renamed);

  addLanRules(doc);
  addLanFakeIpFilter(doc);

  {
    // A listed group wins a shared name over a wrapper group, and the last
    // of a name met twice wins.
    decltype(result.groupMembers)::container_type members;
    members.reserve(listed.size());
    for (auto& [name, list] : listed) members.emplace_back(*name, std::move(list));
    result.groupMembers.assignAll(
        decltype(result.groupMembers)(std::move(members), flat_detail::Keep::last));
  }
  doc["proxies"] = std::move(proxies);
  doc["proxy-groups"] = std::move(groups);
  result.report = "info_nodes=" + std::to_string(infoNames.size()) +
                  " warning_groups=" + std::to_string(warningGroups) +
                  " renamed=" + std::to_string(result.renames.size()) +
                  " fallback_groups=" + std::to_string(result.fallbackGroups.size()) +
                  " main=" + result.mainGroup.value_or("<none>");
  return result;
}

RestructureResult restructureSafely(const std::string& yamlText,
                                    const std::optional<std::vector<std::string>>& entryServerIps) {
  try {
    return restructureProfileYaml(yamlText, entryServerIps);
  } catch (const YamlLimitError& e) {
    // Handed on, the same text would cost the core what it cost the reader.
    try {
      buildLog(std::string("[config-transform] restructure refused the text: ") + e.what());
    } catch (...) {
      // The log line itself failed; the refusal stands all the same.
    }
    RestructureResult refused;
    refused.degraded = true;
    refused.refusal = e.what();
    return refused;
  } catch (const std::exception& e) {
    try {
      buildLog(std::string("[config-transform] restructure failed, returning raw yaml: ") +
               describeYamlError(e) + ": " + e.what());
    } catch (...) {
      // The log line itself failed; the raw text is returned all the same.
    }
    RestructureResult raw;
    raw.yaml = yamlText;
    raw.degraded = true;
    return raw;
  }
}

}  // namespace quorvex
