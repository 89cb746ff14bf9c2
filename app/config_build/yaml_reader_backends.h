#pragma once
// Internal to the YAML reader: the readers behind parseYaml, each feeding
// the same tree builder. The direct reader takes the everyday text and gives
// up on anything else; libyaml reads the rest; yaml-cpp reads what libyaml
// refuses (it is more lenient with control characters and malformed UTF-8)
// and gives the error for text neither can read.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config_build/config_value.h"

namespace quorvex::yaml_detail {

// libyaml could not read the text; parseYaml then tries yaml-cpp.
class LibyamlRefused : public std::runtime_error {
 public:
  LibyamlRefused(const std::string& message, int line, int column)
      : std::runtime_error(message), line(line), column(column) {}
  int line;
  int column;
};

// Throws LibyamlRefused for a syntax or encoding error, YamlError for what
// the tree builder refuses (aliases, complex keys, depth, a second document).
ConfigValue parseWithLibyaml(std::string_view text);

// libyaml's events alone, for text the direct reader gave up on; throws as
// parseWithLibyaml does.
ConfigValue parseLibyamlEvents(std::string_view text);

// What the reader asks of every text before choosing how to read it.
struct TextFacts {
  // Only characters libyaml takes as printable, '\n' the only line break
  // (no tab, no carriage return), well-formed UTF-8.
  bool plainCharacters = false;
  // The first '&', '*' or '!', npos when none.
  size_t firstAnchorOrTag = std::string_view::npos;
};
TextFacts scanText(std::string_view text);

// The everyday subset of YAML read straight into the tree, as libyaml reads
// it; nullopt for any text it does not read (which libyaml then reads).
std::optional<ConfigValue> parseDirect(std::string_view text);
std::optional<ConfigValue> parseDirect(std::string_view text, const TextFacts& facts);

// Throws YamlError for everything.
ConfigValue parseWithYamlCpp(std::string_view text);

}  // namespace quorvex::yaml_detail
