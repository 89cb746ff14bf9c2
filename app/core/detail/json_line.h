#pragma once
// Decodes one line of the core link into ordered JSON. simdjson's tree
// parser reads the text with the kernel the processor runs best (nlohmann's
// lexer builds every token a character at a time); a line it refuses is read
// again in one pass to say where it stopped. The tree is built by
// appending, with repeated keys found through an index once a map grows
// large. A repeated key keeps its first place and takes the last value, as
// with the stock parser.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <optional>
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

// The longest line the parser that long lines share is sized for; 0 once a
// memory hand-back took its buffers.
std::size_t sharedParserCapacity();

}  // namespace quorvex::core_detail

namespace quorvex {
struct ProxiesAnswer;
struct CoreResult;
}  // namespace quorvex

namespace quorvex::core_detail {

// Bytes past a line's end that the reader may look at (never change): a
// line kept with this much spare room is read where it lies, not copied.
inline constexpr std::size_t kLinePadding = 64;

// `text` kept with kLinePadding spare bytes after it.
std::string paddedLine(std::string_view text);

// A getProxies result line read straight into `answer` (its data) and the
// line's other members as a map. False, with nothing to rely on in either,
// when the line is anything else or holds something the groups would read
// differently: the caller then takes parseJsonLine's tree.
bool readProxiesLine(const std::string& text, Json& header, ProxiesAnswer& answer);

// A result line read in one pass into `result`: its method, id and code
// straight from the parser's view, only its data built as a tree. False,
// with nothing to rely on in `result`, for a line that is not JSON, not a
// map, repeats one of those members or holds a value they do not take: the
// caller then reads parseJsonLine's tree, which says what is wrong.
// The text must be valid UTF-8 (the reader checks every line first).
// `padded`: kLinePadding readable bytes follow the text.
bool readResultLine(std::string_view text, CoreResult& result, bool padded = false);
// The same into a fresh `result` (read in place), except that a frame read
// by hand whose id is non-empty text leaves `result.id` unset and puts the
// id's bytes, a view of `text`, in `idBytes`: the link matches them to its
// calls without a QString.
bool readResultLine(std::string_view text, CoreResult& result, bool padded,
                    std::optional<std::string_view>& idBytes);

}  // namespace quorvex::core_detail
