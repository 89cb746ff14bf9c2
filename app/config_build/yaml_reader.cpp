#include "config_build/yaml_reader.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "config_build/yaml_reader_backends.h"
#include "config_build/yaml_tree_builder.h"

namespace quorvex {

YamlError::YamlError(const std::string& message, int line, int column)
    : std::runtime_error(line > 0 ? message + " (line " + std::to_string(line) + ", column " +
                                        std::to_string(column) + ")"
                                  : message),
      line_(line),
      column_(column),
      detail_(message) {}

ConfigValue resolvePlainScalar(const std::string& s) {
  return yaml_detail::resolvePlain(std::string(s));
}

ConfigValue parseYaml(std::string_view text) {
  if (text.size() > kMaxYamlTextBytes)
    throw YamlLimitError("the text is larger than " + std::to_string(kMaxYamlTextBytes >> 20) + " MiB");
  try {
    return yaml_detail::parseWithLibyaml(text);
  } catch (const yaml_detail::LibyamlRefused&) {
    // yaml-cpp takes some text libyaml refuses, and for text neither takes
    // its error is the one users have always seen.
    return yaml_detail::parseWithYamlCpp(text);
  }
}

std::string describeYamlError(const std::exception& error) {
  int status = 0;
  const char* mangled = typeid(error).name();
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  if (auto* y = dynamic_cast<const YamlError*>(&error); y && y->line() > 0)
    return name + " at line " + std::to_string(y->line()) + ", col " + std::to_string(y->column());
  return name + " at unknown position";
}

}  // namespace quorvex
