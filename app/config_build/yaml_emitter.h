#pragma once
// The one YAML writer of the client. Block style throughout, no anchors,
// tags or comments. Texts are double-quoted (or a literal block when that is
// exact); keys stay bare only when a plain key reads back as the same text,
// so no key or value from outside can add keys or change the structure.
// The output always reads back through parseYaml to the same value.
#include <QCoro/QCoroTask>
#include <string>

#include "config_build/config_value.h"

namespace quorvex {

std::string toYamlText(const ConfigValue& value);
// The same text from a tree taken: each value is freed as soon as it is
// written, which costs much less than freeing the tree after writing it.
std::string toYamlText(ConfigValue&& value);

// The same conversion in a background worker, which takes the tree and frees
// it there.
QCoro::Task<std::string> toYamlTextAsync(ConfigValue value);

// Whether a key can be written without quotes.
bool isPlainSafeKey(std::string_view key);

}  // namespace quorvex
