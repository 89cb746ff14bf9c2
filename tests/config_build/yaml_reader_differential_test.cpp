// The libyaml reader against the yaml-cpp reader it replaced: tricky
// documents, generated ones and the emitter's own output must give the same
// tree, and text libyaml refuses must still read as before.
#include <gtest/gtest.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <istream>
#include <optional>
#include <random>
#include <streambuf>
#include <unordered_map>
#include <vector>

#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"
#include "config_build/yaml_reader_backends.h"
#include "config_samples/sample_subscription.h"

namespace quorvex {
namespace {

// The yaml-cpp reader as it stood before libyaml, kept whole as the
// reference.
namespace reference {

// A scalar used as a map key becomes its text form.
std::string keyText(const ConfigValue& v) {
  // Reached from deliver, for a null or an alias in key position. The text comes from the resolved
  // value and not from the spelling, so with `a: &x 443` the entry `*x : v` gets the key "443".
  switch (v.type()) {
    case ConfigValue::value_t::string:
      return v.get<std::string>();
    case ConfigValue::value_t::null:
      return "null";
    case ConfigValue::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case ConfigValue::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case ConfigValue::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    default:
      // Floats end up here and take their JSON spelling. Lists and maps would too, but deliver
      // refuses them before it asks for a key text.
      return v.dump();
  }
}

// Counts the value itself and everything below it, but not the map keys: `{p: 1, q: [1, 2]}` is 5,
// one for the map, one for p and three for q. The result is what each alias to the value costs.
size_t countNodes(const ConfigValue& v) {
  size_t n = 1;
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) n += countNodes(child);
  } else if (v.is_array()) {
    for (const auto& child : v) n += countNodes(child);
  }
  return n;
}

// Builds one tree from yaml-cpp's events with an explicit stack of open collections. Scalars,
// nulls, aliases and finished collections go through deliver, which hands them to the collection
// on top of the stack or makes them the root; scalar keys are the exception and are taken in
// OnScalar. One builder serves one text.
class TreeBuilder final : public YAML::EventHandler {
 public:
  // The budget is the total number of nodes that all aliases of the text together may copy into
  // the tree.
  explicit TreeBuilder(size_t aliasBudget) : aliasBudget_(aliasBudget) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // An anchor on a null is passed on to deliver, which remembers it, so `&n ~ : w` followed by
  // `*n` works. In key position the null turns into the key "null".
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    deliver(mark, ConfigValue(nullptr), anchor, false);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // A collection is remembered when it ends, so an alias to a collection from inside itself
    // finds nothing here and is refused, which keeps the tree finite. Marks count from zero,
    // errors from one.
    if (it == anchors_.end()) throw YamlError("unknown alias", mark.line + 1, mark.column + 1);
    // Compared before subtracting, because the budget is unsigned and would wrap around. The
    // remembered count is the fully expanded size, so lists of aliases to lists of aliases are
    // charged for what they really grow to.
    if (it->second.nodes > aliasBudget_)
      throw YamlError("alias expansion too large", mark.line + 1, mark.column + 1);
    aliasBudget_ -= it->second.nodes;
    // The copy is delivered without an anchor, since an alias cannot declare one.
    deliver(mark, it->second.value, YAML::NullAnchor, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // yaml-cpp reports an untagged plain scalar with the tag "?" and a quoted one with "!". This
    // is the only trace of the quotes that reaches the builder.
    const bool plain = tag == "?";
    // In a map, keys and values arrive as the same kind of event. hasKey tells them apart: while
    // it is false, the next node is a key.
    if (!frames_.empty() && frames_.back().isMap && !frames_.back().hasKey) {
      // A key: merge keys are recognised only in their plain form.
      Frame& f = frames_.back();
      f.hasKey = true;
      // A quoted or tagged "<<" is an ordinary key, so `'<<': {a: 1}` stays in the map as written.
      f.keyIsMerge = plain && value == "<<";
      // Keys keep the text they were written with (0x1F stays 0x1F).
      f.key = value;
      // An anchor on a key holds the key's text, not the resolved value: after `&k 443: v` the
      // alias `*k` gives the string "443", not a number.
      if (anchor != YAML::NullAnchor) remember(anchor, ConfigValue(f.key));
      return;
    }
    deliver(mark, resolveTagged(tag, value), anchor, false);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // Must run before the push, as it looks at the enclosing map. Once the new frame is on the
    // stack, that map is no longer on top.
    rejectComplexKey(mark);
    // The anchor waits in the frame until the collection is complete, because an alias copies the
    // whole value.
    frames_.push_back(Frame{false, ConfigValue::array(), anchor});
  }

  void OnSequenceEnd() override { finishFrame(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    rejectComplexKey(mark);
    frames_.push_back(Frame{true, ConfigValue::object(), anchor});
  }

  void OnMapEnd() override {
    Frame& f = frames_.back();
    // Merges are resolved before finishFrame remembers the anchor. With `b: &b {<<: *a, y: 2}`, a
    // later `<<: *b` therefore also brings in the keys that b took from a.
    if (!f.merges.empty()) applyMerges(f);
    finishFrame();
  }

  bool done() const { return hasRoot_; }
  // Moves the tree out, so it can be called once, after done() has returned true.
  ConfigValue take() { return std::move(root_); }

 private:
  // One open list or map. In a map, key holds the pending key from the moment it is read until its
  // value arrives; the key fields stay unused in a list.
  struct Frame {
    bool isMap;
    ConfigValue value;
    YAML::anchor_t anchor;
    bool hasKey = false;
    bool keyIsMerge = false;
    std::string key;
    // Merge sources in order, and where each "<<" stood among the keys.
    std::vector<std::pair<size_t, ConfigValue>> merges;
  };
  // A private copy of an anchored value with its node count, so that later aliases need not walk
  // the tree again to learn their cost.
  struct Anchored {
    ConfigValue value;
    size_t nodes;
  };

  static ConfigValue resolveTagged(const std::string& tag, const std::string& value) {
    // Only text without quotes and without a tag has its kind guessed from its spelling.
    if (tag == "?") return resolvePlainScalar(value);
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return value;
    // These tags do not force a kind. They have the text resolved as if it were plain, which is
    // how `!!int "443"` loses the effect of its quotes, and `!!int abc` goes the same way without
    // an error from here.
    if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
        tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
      ConfigValue v = resolvePlainScalar(value);
      return v;
    }
    // Any other tag leaves the text alone, so `!custom 443` is the string "443" and `!!binary`
    // content is not decoded.
    return value;
  }

  void rejectComplexKey(const YAML::Mark& mark) {
    if (!frames_.empty() && frames_.back().isMap && !frames_.back().hasKey)
      throw YamlError("a list or map used as a key is not supported", mark.line + 1,
                      mark.column + 1);
  }

  void remember(YAML::anchor_t anchor, const ConfigValue& v) {
    anchors_[anchor] = Anchored{v, countNodes(v)};
  }

  void finishFrame() {
    // The frame has to leave the stack before its value is delivered; otherwise deliver would put
    // the collection into itself.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Remembered while f.value still holds the tree, since the next line moves it away.
    if (f.anchor != YAML::NullAnchor) remember(f.anchor, f.value);
    // The empty mark cannot end up in an error message: deliver uses its mark for collections in
    // key position, and rejectComplexKey refused those when they started.
    deliver(YAML::Mark(), std::move(f.value), YAML::NullAnchor, true);
  }

  // remembered is true when the caller has already dealt with the anchor. For a root, an item or a
  // map value alike, the anchor is stored before the value is moved to its place.
  void deliver(const YAML::Mark& mark, ConfigValue v, YAML::anchor_t anchor, bool remembered) {
    if (anchor != YAML::NullAnchor && !remembered) remember(anchor, v);
    // With no collection open, the value is the document's root.
    if (frames_.empty()) {
      root_ = std::move(v);
      hasRoot_ = true;
      return;
    }
    Frame& f = frames_.back();
    if (!f.isMap) {
      f.value.push_back(std::move(v));
      return;
    }
    // Scalar keys never get here, since OnScalar takes them itself. An alias to a collection does,
    // and is refused as a key just as a written collection is.
    if (!f.hasKey) {
      // A null or alias in key position.
      if (v.is_object() || v.is_array())
        throw YamlError("a list or map used as a key is not supported", mark.line + 1,
                        mark.column + 1);
      f.hasKey = true;
      // An alias whose text happens to be "<<" is not a merge key.
      f.keyIsMerge = false;
      f.key = keyText(v);
      return;
    }
    // Cleared before the branches below, so that after a merge as well as after an ordinary value
    // the next node is taken as a key.
    f.hasKey = false;
    // A "<<" with a scalar value is not a merge. It falls through and is stored under the key
    // "<<", as in `<<: scalar`.
    if (f.keyIsMerge && (v.is_object() || v.is_array())) {
      // The size of the map at this point is the number of different keys written so far, and
      // serves as the place of the "<<". For `name: g2`, then `<<: [*b, *m]`, then `tail: 1`, it
      // is 1.
      f.merges.emplace_back(f.value.size(), std::move(v));
      return;
    }
    // A repeated key keeps its first place and takes the later value.
    f.value[f.key] = std::move(v);
  }

  // Keys written in the map win over merged ones; merged keys take the
  // place of their "<<", earlier sources winning over later ones.
  static void applyMerges(Frame& f) {
    // Collects the keys of all sources in order. It is shared by every "<<" of the map, so an
    // earlier one also wins over a later one: `<<: *b` followed by `<<: {type: fallback}` keeps
    // b's type.
    ConfigValue merged = ConfigValue::object();
    auto addFrom = [&](const ConfigValue& src) {
      // Catches list items that are not maps, such as `<<: [*s]` with s a scalar. No mark is kept
      // for them, so the error carries no position.
      if (!src.is_object()) throw YamlError("merge key value must be a map");
      for (auto it = src.begin(); it != src.end(); ++it) {
        // f.value is complete by now, so keys written after the "<<" win as well as those written
        // before it.
        if (f.value.contains(it.key()) || merged.contains(it.key())) continue;
        merged[it.key()] = it.value();
      }
    };
    std::vector<std::pair<size_t, ConfigValue>> placed;
    for (auto& [pos, src] : f.merges) {
      // Keys in merged from this index on are the ones this "<<" added. They are cut out below as
      // its own part, to be placed where it stood.
      size_t before = merged.size();
      if (src.is_array()) {
        for (const auto& s : src) addFrom(s);
      } else {
        addFrom(src);
      }
      ConfigValue part = ConfigValue::object();
      size_t i = 0;
      for (auto it = merged.begin(); it != merged.end(); ++it, ++i)
        if (i >= before) part[it.key()] = it.value();
      // Parts are stored in reading order, so their positions never decrease. The loop below
      // depends on that, since it moves through them with a single index.
      placed.emplace_back(pos, std::move(part));
    }
    ConfigValue out = ConfigValue::object();
    size_t idx = 0;
    size_t p = 0;
    // There is no end condition here, because a "<<" after the last key has a position equal to
    // the map's size and must still be placed before the loop stops.
    for (auto it = f.value.begin();; ++it, ++idx) {
      // A loop and not a single test, as several "<<" can share a position: in `{<<: *m, <<: *b,
      // url: w}` both stand at 0.
      while (p < placed.size() && placed[p].first == idx) {
        for (auto m = placed[p].second.begin(); m != placed[p].second.end(); ++m)
          out[m.key()] = std::move(m.value());
        ++p;
      }
      if (it == f.value.end()) break;
      // For `name: g2`, `<<: [*b, *m]`, `tail: 1`, with b holding type, url, interval and m
      // holding lazy, url, the result is name, type, url, interval, lazy, tail, with url taken
      // from b.
      out[it.key()] = std::move(it.value());
    }
    f.value = std::move(out);
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  size_t aliasBudget_;
  ConfigValue root_;
  bool hasRoot_ = false;
};

// Bounded input stream over the caller's text without copying it.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    // setg wants a non-const pointer, but only a get area is set up and nothing is written through
    // it. The text must outlive the buffer, and its end reads as end of file.
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

ConfigValue parse(std::string_view text) {
  ViewBuf buf(text);
  std::istream in(&buf);
  // The budget grows with the text, so that large documents with many honest aliases still pass:
  // 100 bytes allow 1,000,800 copied nodes.
  TreeBuilder builder(1'000'000 + 8 * text.size());
  try {
    YAML::Parser parser(in);
    // False means there was no document at all, as in an empty text, which reads as null.
    if (!parser.HandleNextDocument(builder)) return nullptr;
    if (parser.HandleNextDocument(builder))
      throw YamlError("expected a single document, found more");
  } catch (const YAML::Exception& e) {
    // yaml-cpp uses a null mark when it has no position. That becomes 0:0, which differs from any
    // real position because those start at 1:1.
    throw YamlError(e.msg, e.mark.is_null() ? 0 : e.mark.line + 1,
                    e.mark.is_null() ? 0 : e.mark.column + 1);
  }
  if (!builder.done()) return nullptr;
  return builder.take();
}

}  // namespace reference

// Same kinds, same map order, same values; NaN equals NaN.
bool sameTree(const ConfigValue& a, const ConfigValue& b) {
  // The kinds are compared first because nlohmann's == treats 1 and 1.0, or a signed and an
  // unsigned 1, as equal, and a reader that changed the kind of a number would go unnoticed.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ConfigValue::value_t::object: {
      // The sizes must match before the walk below, which checks the end of the first map only.
      if (a.size() != b.size()) return false;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !sameTree(ia.value(), ib.value())) return false;
      return true;
    }
    case ConfigValue::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!sameTree(a[i], b[i])) return false;
      return true;
    }
    case ConfigValue::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // == alone would accept 0.0 for -0.0 and reject NaN for NaN, so the sign and NaN are looked
      // at separately.
      return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    default:
      return a == b;
  }
}

std::string show(const ConfigValue& v) {
  // Some test documents hold malformed UTF-8, on which a plain dump would throw and hide the real
  // failure. Bad bytes are shown as replacement characters instead.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What one reader made of a text. tree is set on success; otherwise error says why, and the
// position stays 0:0 when there is none.
struct Outcome {
  std::optional<ConfigValue> tree;
  std::string error;
  int line = 0;
  int column = 0;
};

// Turns the two expected exceptions into data, so that readers can be compared on failures too.
// Any other exception passes through and fails the test.
Outcome run(ConfigValue (*parse)(std::string_view), std::string_view text) {
  Outcome o;
  try {
    o.tree = parse(text);
  } catch (const YamlError& e) {
    o.error = e.detail();
    o.line = e.line();
    o.column = e.column();
  } catch (const yaml_detail::LibyamlRefused& e) {
    // The prefix keeps a refusal by libyaml apart from an error in the document.
    o.error = std::string("refused: ") + e.what();
  }
  return o;
}

std::string show(const Outcome& o) {
  if (o.tree) return show(*o.tree);
  return "error \"" + o.error + "\" at " + std::to_string(o.line) + ":" + std::to_string(o.column);
}

using Parse = ConfigValue (*)(std::string_view);

// Wherever the direct reader reads a text, libyaml's events read the same
// tree from it; text libyaml refuses the direct reader must give up on.
void expectDirectReadsAsLibyaml(std::string_view text) {
  const std::optional<ConfigValue> direct = yaml_detail::parseDirect(text);
  // Declining is allowed here and ends the check quietly. Tests that require a direct read must
  // assert that themselves, or they would pass without comparing anything.
  if (!direct) return;
  const Outcome events = run(yaml_detail::parseLibyamlEvents, text);
  // The direct reader has produced a tree by now, so an error from libyaml here means it read a
  // text it should have given up on.
  ASSERT_TRUE(events.tree) << "direct: " << show(*direct) << "\nlibyaml: " << show(events) << "\n"
                           << text;
  EXPECT_TRUE(sameTree(*direct, *events.tree))
      << "direct: " << show(*direct) << "\nlibyaml: " << show(*events.tree) << "\n"
      << text;
}

// The old reader and each given one read the text to the same tree.
void expectSameTree(std::string_view text,
                    std::initializer_list<Parse> parsers = {
                        yaml_detail::parseWithLibyaml, yaml_detail::parseWithYamlCpp, parseYaml}) {
  expectDirectReadsAsLibyaml(text);
  const Outcome old = run(reference::parse, text);
  // The reference must be able to read the text. A document it rejects fails the test, so such
  // documents belong in the tables for unreadable or changed readings.
  ASSERT_TRUE(old.tree) << show(old) << "\n" << text;
  // By default this covers each backend alone and parseYaml, the entry point. Tests for text that
  // libyaml refuses pass a shorter list.
  for (Parse parse : parsers) {
    const Outcome now = run(parse, text);
    ASSERT_TRUE(now.tree) << show(now) << "\n" << text;
    EXPECT_TRUE(sameTree(*old.tree, *now.tree))
        << "old: " << show(old) << "\nnew: " << show(now) << "\n"
        << text;
  }
}

// A table row. The name becomes part of the test's name, so it must be unique in its table and
// made of letters, digits and underscores.
struct Doc {
  const char* name;
  std::string yaml;
};

std::string docName(const ::testing::TestParamInfo<Doc>& info) {
  return info.param.name;
}

class TrickyDocument : public ::testing::TestWithParam<Doc> {};

TEST_P(TrickyDocument, ReadsAsBefore) {
  expectSameTree(GetParam().yaml);
}

// The byte order mark in the "Bom" row is a literal of its own, because a hex escape takes in all
// hex digits that follow and would swallow the "a" of the key. "DeepButAllowed" with 400 levels is
// the counterpart of the 600 levels that are refused further down.
INSTANTIATE_TEST_SUITE_P(
    Table, TrickyDocument,
    ::testing::Values(
        Doc{"Empty", ""}, Doc{"CommentOnly", "# nothing\n"},
        Doc{"DocumentMarkers", "---\na: 1\n...\n"}, Doc{"BareDocumentStart", "---\n"},
        Doc{"RootScalar", "just text\n"}, Doc{"RootList", "- a\n- 1\n-\n- ~\n"},
        Doc{"Bom",
            "\xEF\xBB\xBF"
            "a: 1\n"},
        Doc{"CrLf", "a: 1\r\nb:\r\n  - x\r\n  - 'y'\r\n"},
        Doc{"ScalarKinds",
            "i: 443\nneg: -7\nhex: 0x1F\noct: 0o17\nf: 1.5\ne: 1e3\ndot: .5\ninf: -.Inf\n"
            "nan: .NaN\nyes: yes\non: on\nt: True\nn: ~\nN: NULL\nempty:\nbig: "
            "18446744073709551616\nneg_big: -9223372036854775809\nhuge: 1e400\nus: 1_000\n"
            "time: 12:30\nip: 0.0.0.1\nwild: +.lan\nport: any:53\nzero: 0\nnegzero: -0.0\n"
            "plus: +12\nlead0: 007\nx: 0x\no: 0o8\n"},
        Doc{"QuotedStaysText",
            "a: '443'\nb: \"true\"\nc: ''\nd: \"\"\ne: 'it''s'\nf: \"tab\\tnl\\nq\\\"bs\\\\\"\n"
            "g: \"\\x41\\u00e9\\U0001F680\"\nh: '~'\n"},
        Doc{"Tags",
            "a: !!str 443\nb: !!int \"443\"\nc: !!float 1\nd: !!bool true\ne: !!null ''\n"
            "f: ! 443\ng: !custom 443\nh: !<tag:yaml.org,2002:str> 5\ni: !!int abc\n"
            "j: !!binary aGk=\nk: !!str\n"},
        Doc{"TagDirective", "%TAG !e! tag:example.com,2000:\n---\na: !e!x 443\nb: !!int 7\n"},
        Doc{"YamlDirective", "%YAML 1.1\n---\na: 1\n"},
        Doc{"KeysKeepTheirText",
            "443: a\n0x1F: b\ntrue: c\n~: d\nnull: e\n1.50: f\n'quoted': g\n\"dq\": h\n"
            "!!str 12: i\n? explicit\n: j\n"},
        Doc{"RepeatedKeys", "a: 1\nb: 2\na: 3\nb: [x]\nc: {}\n"},
        Doc{"ManyKeysRepeated",
            [] {
              // 7 and 40 have no common factor, so each round writes all 40 keys, in the order k0,
              // k7, k14 and so on. The 120 lines must leave 40 entries in the order of the first
              // round with the values of the last; k7, for one, ends as 201.
              std::string s;
              for (int round = 0; round < 3; ++round)
                for (int i = 0; i < 40; ++i)
                  s.append("k")
                      .append(std::to_string((i * 7) % 40))
                      .append(": ")
                      .append(std::to_string(round * 100 + i))
                      .append("\n");
              return s;
            }()},
        Doc{"Anchors",
            "a: &x 443\nb: *x\nc: &m {p: 1, q: [1, 2]}\nd: *m\ne: &l [*x, *m]\nf: *l\n"
            "g: &x redefined\nh: *x\n&k key: v\ni: *k\n&n ~ : w\nj: *n\n"},
        Doc{"AliasAsKey", "a: &x 443\n*x : v\nb: &t true\n*t : w\nc: &s text\n*s : z\n"},
        Doc{"MergeKeys",
            "base: &b {type: select, url: u, interval: 300}\nmore: &m {lazy: true, url: v}\n"
            "g1:\n  <<: *b\n  name: g1\n  interval: 60\n"
            "g2:\n  name: g2\n  <<: [*b, *m]\n  tail: 1\n"
            "g3: {<<: *m, <<: *b, url: w}\n"
            "g4:\n  <<: {}\n  x: 1\n"
            "g5:\n  <<: []\n"
            "g6:\n  '<<': {a: 1}\n  \"<<\": 2\n"
            "g7:\n  <<: scalar\n  y: 2\n"
            "g8:\n  <<: *b\n  <<: {type: fallback}\n"},
        Doc{"MergeInsideAnchor", "a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nc: {<<: *b, z: 3}\n"},
        Doc{"BlockScalars",
            "lit: |\n  line one\n    indented\n  last\n"
            "keep: |+\n  kept\n\n"
            "strip: |-\n  stripped\n"
            "fold: >\n  folded\n  text\n\n  para\n"
            "ind: |2\n   two extra\n"
            "after: 1\n"},
        Doc{"MultilineFlowScalars",
            "a: plain\n  continued\n  more\nb: 'single\n  folded\n\n  kept'\n"
            "c: \"double \\\n  escaped break\"\n"},
        Doc{"FlowCollections",
            "a: {x: 1, y: [1, 2, {z: ~}], 'q': \"r\"}\nb: [ ]\nc: { }\nd: [a, b, ]\n"
            "e: {single}\nf: [k: v, x]\ng: {\"a\":1}\n"
            "h: [\n  1,\n  2\n]\n"},
        Doc{"FlowUrlsAndColons",
            "a: [http://x.example/p, 'https://y:443', any:53]\nb: {u: http://z.example}\n"},
        Doc{"ListsAtMapIndent", "a:\n- 1\n- b: 2\n  c: 3\n-\n  - nested\nd: e\n"},
        Doc{"CompactNesting", "- - a\n  - b\n- - - c\n- k: v\n  l:\n  - m\n"},
        Doc{"Comments", "a: 1 # c\n# full\nb: 'x # not' # c\nc: x#y\nd: [1, # c\n  2]\ne: \"#\"\n"},
        Doc{"SpecialPlainTexts",
            "a: -x\nb: ?x\nc: :x\nd: x:y\ne: x -y\nf: p@ss:1#x\ng: 100%\nh: a,b\ni: 'a: b'\n"
            "j: ---x\nk: ...\n"},
        Doc{"Unicode",
            "名字: 🚀 节点选择\n'剩余流量：123.4 GB': \"套餐到期：2030-01-01\"\n"
            "flag: \"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK\"\ne: caf\xC3\xA9\n"},
        Doc{"TabsInsideValues", "a: 'x\ty'\nb: \"x\ty\"\nc: x\ty\nd: |\n  t\tt\n"},
        Doc{"DeepButAllowed", std::string(400, '[') + std::string(400, ']')},
        Doc{"LongScalar",
            "a: " + std::string(100000, 'x') + "\nb: '" + std::string(70000, 'y') + "'\n"},
        Doc{"EmptyValuesEverywhere", "a:\nb: {c: , d: }\ne: [~, ]\nf:\n  -\n  -\n"}),
    docName);

// Text that libyaml refuses, or would read otherwise, but yaml-cpp always
// read (control characters, malformed UTF-8, anchor names beyond
// [0-9A-Za-z_-], texts starting with ':' in flow lists): the reader still
// gives what it gave before.
class TextOnlyYamlCppReads : public ::testing::TestWithParam<Doc> {};

TEST_P(TextOnlyYamlCppReads, ReadsAsBefore) {
  // Both faster paths have to turn the text down. If one started to accept it, this test would no
  // longer exercise the yaml-cpp fallback.
  EXPECT_FALSE(yaml_detail::parseDirect(GetParam().yaml));
  // Either kind of failure will do here, a refusal or an error; what matters is that no tree comes
  // back.
  const Outcome refused = run(yaml_detail::parseWithLibyaml, GetParam().yaml);
  EXPECT_FALSE(refused.tree) << show(refused);
  expectSameTree(GetParam().yaml, {yaml_detail::parseWithYamlCpp, parseYaml});
}

// In the rows with hex escapes the letter after the escape is "y", which is not a hex digit and so
// ends it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextOnlyYamlCppReads,
    ::testing::Values(Doc{"EscapeByte", "a: \"x\x1By\"\n"}, Doc{"EscapeBytePlain", "a: x\x1By\n"},
                      Doc{"Delete", "a: x\x7Fy\n"}, Doc{"BadUtf8", "a: x\xFF\xFEy\n"},
                      Doc{"TruncatedUtf8", "a: \"x\xC3y\"\n"},
                      Doc{"LineSeparatorInPlain", "a: x\xE2\x80\xA8y\n"},
                      Doc{"NextLineInPlain", "a: x\xC2\x85y\n"}, Doc{"TabAfterDash", "- a\n-\tb\n"},
                      Doc{"UnclosedQuoteAtEnd", "a: 'open\n"},
                      Doc{"LaterYamlVersion", "%YAML 1.3\n---\na: 1\n"},
                      Doc{"AnchorNameWithColon", "a: &n1:9 yes\nb: *n1:9\n"},
                      Doc{"AnchorNameWithQuestionMark", "a: &n?1 443\n"},
                      Doc{"AnchorNameWithColonAfterOthers",
                          "a: &ok 1\nb: *ok\nc: !!str x\nd: &n1:9 yes\n"},
                      Doc{"ColonTextAfterAnchorInFlow", "a: [&x :53]\n"},
                      Doc{"ColonTextAfterTagInFlow", "a: [!!str :53]\n"},
                      Doc{"Ipv6InFlow", "a: [::1, fe80::1]\nb: {c: ::1}\n"}),
    docName);

// Text neither reads fails the same way, at the same place, as before.
class UnreadableDocument : public ::testing::TestWithParam<Doc> {};

TEST_P(UnreadableDocument, FailsAsBefore) {
  EXPECT_FALSE(yaml_detail::parseDirect(GetParam().yaml));
  const Outcome old = run(reference::parse, GetParam().yaml);
  ASSERT_FALSE(old.tree) << show(old);
  // Only the entry point is compared, as it decides whose error the caller gets to see. The
  // backends may fail in their own words.
  const Outcome now = run(parseYaml, GetParam().yaml);
  ASSERT_FALSE(now.tree) << show(now);
  EXPECT_EQ(now.error, old.error);
  EXPECT_EQ(now.line, old.line);
  EXPECT_EQ(now.column, old.column);
}

// The rows mix errors raised by yaml-cpp's parser, such as an unclosed flow list, with ones the
// tree builder raises itself, such as a list used as a key. Both must keep their wording and
// position.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableDocument,
    ::testing::Values(Doc{"UnclosedFlow", "a: 1\nb: [1, 2\nc: 3\n"},
                      Doc{"BadIndent", "a:\n  b: 1\n c: 2\n"}, Doc{"TabIndent", "a:\n\tb: 1\n"},
                      Doc{"UnknownEscape", "a: \"\\q\"\n"}, Doc{"MissingAlias", "a: *missing\n"},
                      Doc{"ColonInKey", "a: b: c\n"}, Doc{"SecondDocument", "a: 1\n---\nb: 2\n"},
                      Doc{"ListAsKey", "? [a, b]\n: 1\n"}, Doc{"MapAsKey", "{a: 1}: 2\n"},
                      Doc{"AliasOfMapAsKey", "a: &m {x: 1}\n*m : 2\n"},
                      Doc{"MergeOfScalarList", "a: &s 1\nb:\n  <<: [*s]\n"}),
    docName);

// Where the two readers part: the new reading is the one YAML means, and
// the old one differed.
struct Difference {
  const char* name;
  std::string yaml;
  // Compared character by character with the output of brief, so the JSON must be compact, without
  // spaces, and in the order of the document's keys.
  const char* now;  // the tree as JSON, or "error: <detail>"
};

std::string brief(const Outcome& o) {
  return o.tree ? show(*o.tree) : "error: " + o.error;
}

class ReadingThatChanged : public ::testing::TestWithParam<Difference> {};

TEST_P(ReadingThatChanged, ReadsAsYamlMeans) {
  expectDirectReadsAsLibyaml(GetParam().yaml);
  const Outcome now = run(parseYaml, GetParam().yaml);
  EXPECT_EQ(brief(now), GetParam().now);
  // A row has to stay a real difference. If the reference gives the same answer, the row belongs
  // in the table of documents that read as before.
  EXPECT_NE(brief(run(reference::parse, GetParam().yaml)), GetParam().now);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingThatChanged,
    ::testing::Values(
        // yaml-cpp took "?" inside a flow scalar for a key indicator.
        Difference{"QueryInFlowUrl", "a: [http://x.example/p?q=1]\nb: {path: /ray?ed=2048}\n",
                   R"({"a":["http://x.example/p?q=1"],"b":{"path":"/ray?ed=2048"}})"},
        Difference{"EmptyExplicitKey", "? \n: k\n", R"({"null":"k"})"},
        // yaml-cpp wrote these two escapes as single bytes, which is not UTF-8.
        Difference{"NextLineAndNoBreakSpaceEscapes", "a: \"\\N|\\_\"\n",
                   "{\"a\":\"\xC2\x85|\xC2\xA0\"}"},
        Difference{"NestingTooDeep", std::string(600, '[') + std::string(600, ']'),
                   "error: nesting too deep"}),
    [](const ::testing::TestParamInfo<Difference>& info) { return info.param.name; });

// Random documents over the shapes subscriptions use: block and flow
// collections, every scalar style, anchors, aliases and merge keys.
class DocumentGenerator {
 public:
  // The seed fixes the sequence of random numbers, so a failing document comes up again on the
  // next run of the same build.
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    // Anchors belong to one document, and a name left over from the last one would be an alias to
    // nothing. The counter behind the names is not reset, which does no harm.
    anchors_.clear();
    mapAnchors_.clear();
    std::string out;
    if (chance(10)) out += "---\n";
    // At least 4 and at most 8 entries at the top level, so that there is room for anchors and
    // later aliases to them.
    blockMap(out, 0, 0, false, 4);
    return out;
  }

 private:
  // A scalar's content and where it can stand without quotes. With both flags false, scalar()
  // always quotes it.
  struct Word {
    const char* text;
    bool plainInBlock;
    bool plainInFlow;
  };

  static const std::vector<Word>& words() {
    // Words containing "?" are quoted in flow collections because the two readers differ on them
    // there, and "a,b" because the comma would split it. "<<" is always quoted, so real merge keys
    // come from mergeValue() alone.
    static const std::vector<Word> w = {{"443", true, true},
                                        {"-7", true, true},
                                        {"+7", true, true},
                                        {"0x1F", true, true},
                                        {"0o17", true, true},
                                        {"1.5", true, true},
                                        {"1e3", true, true},
                                        {".5", true, true},
                                        {".inf", true, true},
                                        {"-.Inf", true, true},
                                        {".nan", true, true},
                                        {"yes", true, true},
                                        {"no", true, true},
                                        {"on", true, true},
                                        {"True", true, true},
                                        {"false", true, true},
                                        {"~", true, true},
                                        {"null", true, true},
                                        {"NULL", true, true},
                                        {"1_000", true, true},
                                        {"12:30", true, true},
                                        {"0.0.0.1", true, true},
                                        {"+.lan", true, true},
                                        {"any:53", true, true},
                                        {"name", true, true},
                                        {"type", true, true},
                                        {"server", true, true},
                                        {"ss", true, true},
                                        {"p@ss", true, true},
                                        {"名字", true, true},
                                        {"🚀 节点选择", true, true},
                                        {"a b", true, true},
                                        {"x#y", true, true},
                                        {"9223372036854775808", true, true},
                                        {"-9223372036854775809", true, true},
                                        {"1e400", true, true},
                                        {"0x", true, true},
                                        {"/ray?ed=2048", true, false},
                                        {"http://a.example/c?d=1", true, false},
                                        {"a:b", true, false},
                                        {"", false, false},
                                        {" lead", false, false},
                                        {"trail ", false, false},
                                        {"a: b", false, false},
                                        {"- x", false, false},
                                        {"#c", false, false},
                                        {"quote\"s", false, false},
                                        {"it's", false, false},
                                        {"back\\slash", false, false},
                                        {"multi\nline", false, false},
                                        {"tab\there", false, false},
                                        {"[x]", false, false},
                                        {"{y}", false, false},
                                        {"*star", false, false},
                                        {"&amp", false, false},
                                        {"!bang", false, false},
                                        {"%pct", false, false},
                                        {"@at", false, false},
                                        {"`tick", false, false},
                                        {"<<", false, false},
                                        {"a,b", true, false},
                                        {"caf\xC3\xA9", true, true},
                                        {"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK", true, true},
                                        {"剩余流量：123.4 GB", true, true}};
    return w;
  }

  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  // n must not be zero, so callers check that a list has entries before picking from it.
  size_t pick(size_t n) { return rng_() % n; }

  static std::string singleQuoted(std::string_view s) {
    std::string out = "'";
    // A doubled quote is the only escape this style has: it's becomes 'it''s'. Text with line
    // breaks must not come here, since they would be folded on reading.
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  static std::string doubleQuoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      // Quotes, backslashes, line breaks and tabs are escaped; other bytes, UTF-8 included, go out
      // as they are.
      if (c == '"' || c == '\\')
        out += std::string("\\") + c;
      else if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else
        out += c;
    }
    return out + "\"";
  }

  std::string scalar(bool flow) {
    const Word& w = words()[pick(words().size())];
    const std::string_view s = w.text;
    const bool plainOk = flow ? w.plainInFlow : w.plainInBlock;
    // Styles 0 and 1 mean plain, 2 single-quoted, 3 double-quoted. A word that cannot be plain
    // falls through to double quotes, and so does style 2 for text with a line break.
    const int style = static_cast<int>(pick(4));
    if (plainOk && style < 2) return std::string(s);
    if (style == 2 && s.find('\n') == std::string_view::npos) return singleQuoted(s);
    return doubleQuoted(s);
  }

  std::string key(bool flow) {
    // A small pool so keys repeat; some look like numbers or nulls.
    static const char* plain[] = {"name", "type", "port", "443", "true", "null", "~",
                                  "a b",  "名字", "0x1F", "k1",  "k2",   "k3",   "proxies"};
    if (chance(80)) return plain[pick(std::size(plain))];
    return scalar(flow);
  }

  std::string newAnchor() {
    std::string a = "a" + std::to_string(anchorCount_++);
    return a;
  }

  // An alias to a finished node, or an empty text when there is none.
  std::string alias() {
    // anchors_ lists finished nodes only, so the alias never refers to a collection it stands in.
    // Callers take the empty text as a sign to write a node of their own.
    if (anchors_.empty() || !chance(15)) return {};
    return "*" + anchors_[pick(anchors_.size())];
  }

  std::string mergeValue() {
    // Picks from map anchors alone, because a list of merge sources with anything else in it is an
    // error and the document would be unreadable.
    if (mapAnchors_.empty()) return {};
    if (chance(60)) return "*" + mapAnchors_[pick(mapAnchors_.size())];
    std::string out = "[";
    const size_t n = 1 + pick(3);
    for (size_t i = 0; i < n; ++i) out += (i ? ", *" : "*") + mapAnchors_[pick(mapAnchors_.size())];
    return out + "]";
  }

  std::string flowNode(int depth) {
    // Returns before an anchor is chosen, as `&a *b` is not valid YAML.
    if (std::string a = alias(); !a.empty()) return a;
    // The name is taken now, since it is written in front of the node, but it is offered to
    // aliases only by finished() at the end. Children therefore cannot refer to the node they are
    // in.
    std::string anchor = chance(10) ? newAnchor() : "";
    std::string prefix = anchor.empty() ? "" : "&" + anchor + " ";
    std::string out;
    bool isMap = false;
    if (depth < 3 && chance(30)) {
      isMap = chance(50);
      // Zero items are possible, which gives `{}` and `[]`.
      const size_t n = pick(4);
      out = isMap ? "{" : "[";
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        if (isMap) {
          if (std::string m = chance(10) ? mergeValue() : ""; !m.empty())
            out += "<<: " + m;
          else
            out += key(true) + ": " + flowNode(depth + 1);
        } else {
          out += flowNode(depth + 1);
        }
      }
      out += isMap ? "}" : "]";
    } else {
      out = scalar(true);
    }
    if (!anchor.empty()) finished(anchor, isMap);
    return prefix + out;
  }

  void finished(const std::string& anchor, bool isMap) {
    anchors_.push_back(anchor);
    if (isMap) mapAnchors_.push_back(anchor);
  }

  // A value after "key:" or "- " in block context, ending the line.
  void blockValue(std::string& out, int indent, int depth) {
    // out ends right behind ":" or "-" here, so each branch has to write its own space and its own
    // line end.
    if (std::string a = alias(); !a.empty()) {
      out += " " + a + "\n";
      return;
    }
    // Shapes 0 and 1 are nested maps, 2 a nested list, 3 a flow node, 4 sometimes a literal block,
    // and the rest scalars. From depth 4 on the first three fall through to scalars, which ends
    // the recursion.
    const int shape = static_cast<int>(pick(10));
    if (depth < 4 && shape < 3) {
      const std::string anchor = chance(15) ? newAnchor() : "";
      out += anchor.empty() ? "\n" : " &" + anchor + "\n";
      // A map always goes two columns deeper, but a list may stay at the key's column, as YAML
      // allows. Behind a "-" that choice yields an empty entry followed by more entries of the
      // same list, which is valid as well.
      const bool isMap = shape < 2;
      if (isMap)
        blockMap(out, indent + 2, depth + 1, false);
      else
        blockList(out, chance(30) ? indent : indent + 2, depth + 1);
      if (!anchor.empty()) finished(anchor, isMap);
      return;
    }
    if (shape == 3) {
      out += " " + flowNode(depth) + "\n";
      return;
    }
    if (shape == 4 && chance(30)) {
      // The first line sets the block's indentation, so the two extra spaces of the second belong
      // to the text, which reads as "block line\n  more\n".
      out += " |\n" + std::string(indent + 2, ' ') + "block line\n" + std::string(indent + 2, ' ') +
             "  more\n";
      return;
    }
    if (chance(5)) {
      out += "\n";  // empty value
      return;
    }
    out += " " + scalar(false) + "\n";
  }

  void blockMap(std::string& out, int indent, int depth, bool firstInline, size_t least = 1) {
    const size_t n = least + pick(5);
    for (size_t i = 0; i < n; ++i) {
      // With firstInline the caller has already written "- ", so the first key follows on that
      // line. The other keys are indented two columns past the dash, which lines them up under the
      // first.
      if (i > 0 || !firstInline) out += std::string(indent, ' ');
      // While no map has been anchored yet, mergeValue() returns nothing and an ordinary entry is
      // written instead.
      if (std::string m = chance(12) ? mergeValue() : ""; !m.empty()) {
        out += "<<: " + m + "\n";
        continue;
      }
      out += key(false) + ":";
      blockValue(out, indent, depth);
    }
  }

  void blockList(std::string& out, int indent, int depth) {
    const size_t n = 1 + pick(4);
    for (size_t i = 0; i < n; ++i) {
      out += std::string(indent, ' ') + "-";
      if (depth < 4 && chance(30)) {
        out += " ";
        blockMap(out, indent + 2, depth + 1, true);
      } else {
        blockValue(out, indent, depth);
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> anchors_;
  std::vector<std::string> mapAnchors_;
  int anchorCount_ = 0;
};

TEST(YamlReaderAgainstYamlCpp, GeneratedDocumentsReadAlike) {
  DocumentGenerator gen(20240611);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    expectSameTree(gen.document());
    // The assertions inside expectSameTree leave only that function. Without this check one
    // difference would be followed by the reports of all later documents.
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
  }
}

// Random trees written by the emitter read back as themselves through both.
TEST(YamlReaderAgainstYamlCpp, EmitterOutputReadsAlike) {
  std::mt19937 rng(7);
  // Mostly strings that would turn into numbers, booleans, nulls, merges or broken YAML if the
  // emitter wrote them without quotes.
  const std::vector<std::string> texts = {
      "",       "443",    "true",   "null",     "~",       "yes", "a: b", "- x", "multi\nline\n",
      "tail\n", "  lead", "名字 🚀", "\x1B esc", "q\"uote", "<<",  "0x1F", "1e3", ".inf"};
  // A std::function, so that the lambda can call itself by name.
  std::function<ConfigValue(int)> make = [&](int depth) -> ConfigValue {
    // Kinds 6 to 8 are the collections. From depth 4 on only 0 to 5 are drawn, so every branch
    // ends in a leaf.
    const int kind = static_cast<int>(rng() % (depth < 4 ? 9 : 6));
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return rng() % 2 == 0;
      case 2:
        // Spans -2,000,000,000 to 2,294,967,295, so both signs and values beyond 32-bit signed
        // integers occur.
        return static_cast<int64_t>(rng()) - 2'000'000'000LL;
      case 3:
        // Most sevenths have no short decimal form, so they come back equal only if the emitter
        // writes enough digits.
        return static_cast<double>(rng()) / 7.0;
      case 4:
      case 5:
        return texts[rng() % texts.size()];
      case 6:
      case 7: {
        ConfigValue m = ConfigValue::object();
        // The counter runs from at most 4 down to 1, so its digit at the end keeps the keys of one
        // map distinct even when the same text is drawn twice.
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
          m[texts[rng() % texts.size()] + std::to_string(i)] = make(depth + 1);
        return m;
      }
      default: {
        ConfigValue l = ConfigValue::array();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) l.push_back(make(depth + 1));
        return l;
      }
    }
  };
  for (int i = 0; i < 200; ++i) {
    ConfigValue tree = ConfigValue::object();
    tree["root"] = make(0);
    // Does not fit a signed 64-bit integer, so it must survive as an unsigned one and not become a
    // float.
    tree["max"] = UINT64_MAX;
    const std::string text = toYamlText(tree);
    SCOPED_TRACE(text);
    expectSameTree(text);
    // expectSameTree shows that the readers agree with each other; this compares with the tree
    // that was written, and so catches a mistake of the emitter that all readers would share.
    EXPECT_TRUE(sameTree(yaml_detail::parseWithLibyaml(text), tree));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(YamlReaderAgainstYamlCpp, SubscriptionReadsAlike) {
  expectSameTree(sample::subscriptionYaml(300, 12));
}

// The shapes subscriptions and settings are written in are read directly,
// and to the tree libyaml's events give.
class EverydayShape : public ::testing::TestWithParam<Doc> {};

TEST_P(EverydayShape, IsReadDirectlyAsLibyamlReadsIt) {
  const std::string& text = GetParam().yaml;
  // Needed before the comparison, which accepts a declined text without complaint.
  ASSERT_TRUE(yaml_detail::parseDirect(text)) << text;
  expectDirectReadsAsLibyaml(text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EverydayShape,
    ::testing::Values(
        Doc{"NestedMaps", "a:\n  b:\n    c: 1\n  d: x\ne: y\n"},
        Doc{"ListAtTheKeysIndentation", "proxies:\n- a\n- b\nrules:\n- c\n"},
        Doc{"MapsInAList", "p:\n  - name: a\n    port: 1\n  -   name: b\n      port: 2\n"},
        Doc{"ListInAListEntry", "- - a\n  - b\n- c\n"},
        Doc{"EmptyEntriesAndValues", "a:\nb:\n  -\n  - # none\n  - x\nc: # none\n"},
        Doc{"EntryMapThenNestedList", "- a: 1\n  l:\n  - x\n  - y\n- b\n"},
        Doc{"FlowOnOneLine",
            "a: {name: 'x y', port: 1, o: {h: cdn.example.com}}\nb: [h2, http/1.1, [1, 2], {}]\n"
            "c: []\n"},
        Doc{"FlowWithColonsAndQuotedKeys",
            "ns: [https://doh.pub/dns-query, 223.5.5.5]\n"
            "pol: {'geosite:cn': 223.5.5.5, \"*.corp\": 10.0.0.1, p: /ray?ed=2048}\n"},
        Doc{"Quotes", "a: 'it''s'\nb: \"say \\\"hi\\\"\\n\\t\\\\\"\n'q k': 1\n\"d k\" : 2\nc: ''\n"},
        Doc{"CommentsEverywhere",
            "# head\n\na: 1 # one\n  # indented\nb: x#not a comment\n\n# tail\n"},
        Doc{"PlainTexts",
            "u: http://www.gstatic.com/generate_204\nr: DOMAIN-SUFFIX,a.example,🚀 节点选择\n"
            "n: \"香港 IEPL 1\"\ns: 0.0.0.0:9090\nt: a]b}c, d\nv: -1\nw: -.inf\nk  : trailing   \n"},
        Doc{"TypedPlainScalars",
            "a: 443\nb: 0x1F\nc: 1e3\nd: true\ne: ~\nf: null\ng: yes\nh: .nan\ni: 1.5\n"},
        Doc{"KeysThatAreNotTexts", "1: a\ntrue: b\nnull: c\n~: d\n"},
        Doc{"RepeatedKeysAndMergeOfAFlowMap", "a: 1\nb: 2\na: 3\nm:\n  <<: {x: 1, y: 2}\n  y: 3\n"},
        Doc{"IndentedRootWithoutFinalBreak", "  a: 1\n  b:\n   - x"}),
    docName);

// Small texts changed at random, many of them broken: wherever the direct
// reader reads one, libyaml reads the same tree; else the reader's answer
// is libyaml's.
TEST(DirectYamlReader, ChangedTextsReadAsLibyamlReadsThem) {
  const std::vector<std::string> seeds = {
      "a: 1\nb:\n  c: [x, 'y', {d: e}]\n  f: \"g\"\nh:\n- i\n- j: k\n  l: m\n",
      "proxies:\n  - {name: 'a b', type: ss, server: s.example, port: 1}\n  - name: \"香港 1\"\n"
      "    type: vmess\n    ws-opts:\n      path: /ray?ed=2048\n      headers: {Host: h.example}\n"
      "    alpn: [h2, http/1.1]\n",
      "dns:\n  nameserver: [https://doh.pub/dns-query, 223.5.5.5]\n"
      "  nameserver-policy: {'geosite:cn': 223.5.5.5}\n  fake-ip-filter: ['*.lan']\n"
      "rules:\n  - DOMAIN-SUFFIX,x.example,🚀 节点选择 # c\n  - MATCH,DIRECT\n",
      "- - a\n  -\n- b: 1\n  c:\n  - 2\n- 'q''s'\n- -1\n- ~\n",
      "k: \"a\\\"b\\n\" # c\n'x y' : [a, 'b', \"c\"]\nm: {'p': 1, q: -2, r: [s, {t: u}]}\n"
      "<<: {v: w}\nurl: http://a.example:80/p?q=1#f\n",
  };
  // Indicator characters for the most part, as these change the structure. Spaces and line breaks
  // are listed more than once, which makes them more likely, and neighbours matter because case 5
  // inserts two at a time.
  const std::string alphabet = " \n\n  -:#'\"[]{},&*!|>?%@`\\ta0.~<";
  std::mt19937 rng(94);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      // May be one past the last character. Inserting there is fine, while erasing and replacing
      // check for it first.
      const size_t at = pick(text.size() + 1);
      switch (pick(6)) {
        case 4: {
          // A line doubled or moved elsewhere.
          const size_t from = text.rfind('\n', at == 0 ? 0 : at - 1);
          // The line holding position at starts behind the last break before it, or at 0 if there
          // is none. In "a: 1\nb: 2" position 7 gives 5, the "b".
          const size_t begin = from == std::string::npos || at == 0 ? 0 : from + 1;
          const size_t end = text.find('\n', begin);
          const std::string line =
              text.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
          // Half of the time the line is removed first and thus moved, otherwise doubled. The new
          // place is drawn after the removal, so it fits the changed length, and it may be in the
          // middle of another line.
          if (pick(2)) text.erase(begin, line.size());
          text.insert(pick(text.size() + 1), line);
          break;
        }
        case 5:
          text.insert(at, std::string(alphabet.substr(pick(alphabet.size() - 1), 2)));
          break;
        case 0:
          text.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:
          // Works on bytes, so it can cut a multi-byte character apart and leave malformed UTF-8,
          // which is one of the cases wanted here.
          if (at < text.size()) text.erase(at, 1);
          break;
        case 2:
          if (at < text.size()) text[at] = alphabet[pick(alphabet.size())];
          break;
        default:
          text.insert(at, std::string(1 + pick(3), ' '));
          break;
      }
    }
    SCOPED_TRACE(text);
    expectDirectReadsAsLibyaml(text);
    if (::testing::Test::HasFailure()) return;
  }
}

// The one pass over the text finds a character libyaml refuses, a tab or a
// carriage return, and the first anchor or tag mark, wherever it stands
// (the pass reads eight characters at a time).
TEST(DirectYamlReader, TheTextScanFindsEachOddCharacterAtEveryPlace) {
  const std::string clean = "key: value\n- [a, b]\n# 名字 🚀\nx: 'y'\nmore: text\n";
  ASSERT_TRUE(yaml_detail::scanText(clean).plainCharacters);
  EXPECT_EQ(yaml_detail::scanText(clean).firstAnchorOrTag, std::string_view::npos);
  // The null character needs the counted constructor: a string made from the literal "\0" would be
  // empty, and inserting it would change nothing.
  const std::vector<std::string> refused = {"\t", "\r", std::string(1, '\0'), "\x1B", "\x7F",
                                            "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xFF",
                                            "\xC3", "\xED\xA0\x80", "\xC0\xAF"};
  // Runs up to and including the end of the text. Places inside a multi-byte character are
  // skipped, because splitting one makes the text malformed by itself, whatever is inserted.
  for (size_t at = 0; at <= clean.size(); ++at) {
    // Only between whole characters.
    if (at < clean.size() && (static_cast<unsigned char>(clean[at]) & 0xC0) == 0x80) continue;
    for (const std::string& odd : refused) {
      std::string text = clean;
      text.insert(at, odd);
      EXPECT_FALSE(yaml_detail::scanText(text).plainCharacters) << at << " " << show(odd);
    }
    for (const char mark : {'&', '*', '!'}) {
      std::string text = clean;
      text.insert(at, 1, mark);
      // A second mark further on, so that a scan reporting the last mark, or any mark, instead of
      // the first is caught.
      text += "&later";
      const yaml_detail::TextFacts facts = yaml_detail::scanText(text);
      // The three marks are ordinary characters to the scan; they are reported by position and do
      // not count as odd.
      EXPECT_TRUE(facts.plainCharacters);
      EXPECT_EQ(facts.firstAnchorOrTag, at) << mark;
    }
  }
}

// The benchmark's subscription is read directly whole, at every size.
TEST(DirectYamlReader, ReadsTheSubscriptionAsLibyamlDoes) {
  for (const auto& [nodes, groups] : {std::pair{1, 3}, std::pair{300, 12}, std::pair{2000, 50}}) {
    const std::string text = sample::subscriptionYaml(nodes, groups);
    const std::optional<ConfigValue> direct = yaml_detail::parseDirect(text);
    // A declined text fails here, where other comparisons let it pass, because the whole
    // subscription is expected to take the direct path.
    ASSERT_TRUE(direct) << nodes;
    EXPECT_TRUE(sameTree(*direct, yaml_detail::parseLibyamlEvents(text))) << nodes;
  }
}

}  // namespace
}  // namespace quorvex
