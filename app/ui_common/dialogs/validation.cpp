#include "ui_common/dialogs/validation.h"

namespace quorvex {

std::optional<QString> validateMaxLength(const std::optional<QString>& text, std::optional<int> limit,
                                         const TextValidator& further) {
  if (text && limit && text->size() > *limit)
    return QStringLiteral("超过 %1 字符上限(当前 %2)").arg(*limit).arg(text->size());
  if (further) return further(text.value_or(QString()));
  return std::nullopt;
}

}  // namespace quorvex
