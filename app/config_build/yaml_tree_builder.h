#pragma once
// Internal to the YAML reader: turns parser events, from whichever parser,
// into a ConfigValue tree. Map order is kept, a repeated key keeps its first
// place and takes the later value, merge keys are expanded and nesting is
// bounded. Everything the tree holds is charged to one absolute budget of
// expanded bytes: each scalar's length plus a cost per node, an alias at the
// full size of what it repeats, and the copy an anchor keeps. A text can
// thus never make the tree larger than the budget, however it nests.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config_build/config_value.h"

namespace quorvex::yaml_detail {

// 1-based; 0 when not known.
struct Mark {
  int line = 0;
  int column = 0;
};

enum class ScalarKind {
  plain,  // untagged plain scalar: resolved by the core schema
  text,   // quoted, !!str, "!" or an unknown tag: always a text
  typed,  // !!int, !!float, !!bool, !!null: resolved like a plain scalar
};

// The kind a scalar with this resolved tag takes.
ScalarKind kindOfTag(std::string_view tag);

// "~", "null", "Null", "NULL" and the empty text.
bool isNullText(std::string_view s);

// Core-schema resolution; takes the text so a text result needs no copy.
ConfigValue resolvePlain(std::string&& s);

class TreeBuilder {
 public:
  // Deeper nesting than this is refused; nothing real comes close.
  static constexpr size_t kMaxDepth = 500;

  // What one node costs besides its text: about a map entry's key and value.
  static constexpr size_t kNodeCost = 48;
  static constexpr size_t kDefaultBudget = size_t{128} << 20;

  explicit TreeBuilder(size_t budget = kDefaultBudget) : budget_(budget) {}

  // An empty anchor means the node has none.
  void scalar(std::string value, ScalarKind kind, std::string_view anchor, Mark mark);
  void alias(std::string_view anchor, Mark mark);
  void startList(std::string_view anchor, Mark mark);
  void endList();
  void startMap(std::string_view anchor, Mark mark);
  void endMap();

  bool done() const { return hasRoot_; }
  ConfigValue take() { return std::move(root_); }

 private:
  using Entry = std::pair<std::string, ConfigValue>;
  struct Frame {
    bool isMap = false;
    std::string anchor;
    ConfigValue list;
    // Map entries are gathered here and the map is built once at its end:
    // growing the map in place would copy every value on each reallocation.
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;  // for large maps only
    bool hasKey = false;
    bool keyIsMerge = false;
    std::string key;
    // Merge sources in order, and how many keys stood before each "<<".
    std::vector<std::pair<size_t, ConfigValue>> merges;
  };
  struct Anchored {
    ConfigValue value;
    size_t bytes = 0;
  };

  Frame& push(bool isMap, std::string_view anchor, Mark mark);
  // Takes the value: a copy (an alias's) is made by the caller.
  void deliver(ConfigValue&& v, Mark mark);
  void remember(std::string_view anchor, const ConfigValue& v, Mark mark);
  void charge(size_t bytes, Mark mark);
  static size_t findKey(Frame& f, const std::string& key);
  static void put(Frame& f, std::string&& key, ConfigValue&& v);
  static ConfigValue buildMap(Frame& f, size_t room);

  // Frames above depth_ are kept for reuse so their buffers are not
  // allocated again for every map.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::unordered_map<std::string, Anchored> anchors_;
  size_t budget_;
  ConfigValue root_;
  bool hasRoot_ = false;
};

}  // namespace quorvex::yaml_detail
