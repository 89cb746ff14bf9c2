#pragma once
// The one typed YAML reader, feeding a ConfigValue tree: the everyday block
// and one-line flow YAML is read directly from the text; the rest through a
// YAML event parser (libyaml, with yaml-cpp for text libyaml refuses), read
// as libyaml reads it either way. Plain scalars resolve by
// the YAML 1.2 core schema (443 is an integer, yes/no/on stay texts,
// true/false are booleans, ~ and null are null); quoted scalars are always
// texts. Map order is kept, merge keys ("<<") are expanded and keys become
// their text form.
#include <stdexcept>
#include <string>
#include <string_view>

#include "config_build/config_value.h"

namespace quorvex {

class YamlError : public std::runtime_error {
 public:
  // line and column are 1-based; 0 means the position is not known.
  YamlError(const std::string& message, int line = 0, int column = 0);
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& detail() const { return detail_; }

 private:
  int line_;
  int column_;
  std::string detail_;
};

// The reader's own limits (size, expansion, depth), not a syntax fault: a
// text refused this way is never handed to the core either.
class YamlLimitError : public YamlError {
 public:
  using YamlError::YamlError;
};

// Texts longer than this are refused before parsing.
inline constexpr size_t kMaxYamlTextBytes = size_t{16} << 20;

// Parses one YAML document. An empty text gives null. A text over
// kMaxYamlTextBytes, a second document, a collection used as a key, nesting
// deeper than 500 levels or a tree (aliases expanded) beyond 128 MiB of
// texts and nodes is a YamlLimitError; any syntax error a YamlError.
ConfigValue parseYaml(std::string_view text);

// The plain-scalar resolution on its own (used for keys and by tests).
ConfigValue resolvePlainScalar(const std::string& text);

// "<type> at line L, col C" for a reader error with a position,
// "<type> at unknown position" for any other error.
std::string describeYamlError(const std::exception& error);

}  // namespace quorvex
