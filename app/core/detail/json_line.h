#pragma once
// Decodes one line of the core link into ordered JSON. nlohmann's own
// builder looks every new key up among the keys before it, which makes a
// map of thousands of entries (the proxies of a getProxies answer) cost the
// square of its size; this one appends, and finds repeated keys through an
// index once a map grows large. A repeated key keeps its first place and
// takes the last value, as with the stock parser.
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "foundation/json/json.h"

namespace quorvex::core_detail {

// Lists and maps nested deeper than this are refused: nothing the core
// sends comes close, and every later copy or walk of a tree recurses.
inline constexpr std::size_t kMaxJsonLineDepth = 256;

// A line that is not JSON or nests too deep. The text says where reading
// stopped, never what was read: lines carry addresses and passwords.
class JsonLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws JsonLineError for text that is not JSON or nests too deep.
Json parseJsonLine(std::string_view text);

}  // namespace quorvex::core_detail
