/*
 * Checks the length first and asks the further validator only when the text fits, passing a
 * missing text as empty.
 */
#include "ui_common/dialogs/validation.h"

#include "l10n/localized_message.h"

namespace quorvex {

std::optional<QString> validateMaxLength(const std::optional<QString>& text, std::optional<int> limit,
                                         const TextValidator& further) {
  // The limit itself is allowed: with 5, five units pass and six fail. No limit skips the check.
  if (text && limit && text->size() > *limit)
    return localizedMessage(QStringLiteral("Over the %1-character limit (now %2)"), QStringLiteral("signinOverLimit")).arg(*limit).arg(text->size());
  if (further) return further(text.value_or(QString()));
  return std::nullopt;
}

}  // namespace quorvex
