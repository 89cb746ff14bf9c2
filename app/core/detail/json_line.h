#pragma once
// Decodes one line of the core link into ordered JSON. nlohmann's own
// builder looks every new key up among the keys before it, which makes a
// map of thousands of entries (the proxies of a getProxies answer) cost the
// square of its size; this one appends, and finds repeated keys through an
// index once a map grows large. A repeated key keeps its first place and
// takes the last value, as with the stock parser.
#include <string_view>

#include "foundation/json/json.h"

namespace quorvex::core_detail {

// Throws nlohmann's parse_error for text that is not JSON.
Json parseJsonLine(std::string_view text);

}  // namespace quorvex::core_detail
