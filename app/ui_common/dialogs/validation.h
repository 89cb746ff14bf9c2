#pragma once
// Field checks shared by the dialogs.
#include <QString>
#include <functional>
#include <optional>

namespace quorvex {

// An error text, or none when the text is valid.
using TextValidator = std::function<std::optional<QString>(const QString&)>;

// "超过 <limit> 字符上限(当前 <length>)" when the text is longer than the
// limit (UTF-16 code units); else the further validator's answer.
std::optional<QString> validateMaxLength(const std::optional<QString>& text, std::optional<int> limit,
                                         const TextValidator& further = {});

}  // namespace quorvex
