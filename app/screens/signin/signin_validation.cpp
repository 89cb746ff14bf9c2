/*
 * Checks the raw text of form fields and answers the localized message for the first rule that
 * fails, or nullopt when the text is accepted. The checks keep no state, so the order of the tests
 * inside each one decides which message the user sees.
 */
#include "screens/signin/signin_validation.h"

#include "l10n/localized_message.h"

namespace quorvex {

// Counts UTF-16 units of the untrimmed text, so blanks at the ends count too. Exactly at the limit
// passes: with a limit of 32, 32 units give no message and 33 give "now 33".
std::optional<QString> overLimitMessage(const QString& text, int limit) {
  if (text.size() <= limit) return std::nullopt;
  return localizedMessage(QStringLiteral("Over the %1-character limit (now %2)"), QStringLiteral("signinOverLimit"))
      .arg(limit)
      .arg(text.size());
}

std::optional<QString> validateEmail(const QString& text) {
  if (auto over = overLimitMessage(text, kEmailLimit)) return over;
  if (text.trimmed().isEmpty())
    return localizedMessage(QStringLiteral("Enter your e-mail address"), QStringLiteral("signinEmailEmpty"));
  if (!text.contains(u'@'))
    return localizedMessage(QStringLiteral("The e-mail address is not valid"), QStringLiteral("signinEmailInvalid"));
  return std::nullopt;
}

std::optional<QString> validateLoginPassword(const QString& text) {
  if (text.isEmpty())
    return localizedMessage(QStringLiteral("Enter your password"), QStringLiteral("signinPasswordEmpty"));
  return std::nullopt;
}

std::optional<QString> validateCode(const QString& text) {
  const QString trimmed = text.trimmed();
  // Tested before the length, since an empty code would otherwise get the length message. " 123456
  // " trims to six and passes.
  if (trimmed.isEmpty())
    return localizedMessage(QStringLiteral("Enter the code"), QStringLiteral("signinCodeEmpty"));
  if (trimmed.size() != kCodeLimit)
    return localizedMessage(QStringLiteral("The code has 6 digits"), QStringLiteral("signinCodeLength"));
  return std::nullopt;
}

// The counter reports the limit; the check itself is the sign-in page's.
std::optional<QString> validateEmailCode(const QString& text) { return validateCode(text); }

// The reset flag changes only the message for empty text. Nothing is trimmed, so spaces count:
// seven characters are refused and eight pass.
std::optional<QString> validateNewPassword(const QString& text, bool reset) {
  if (text.isEmpty())
    return reset ? localizedMessage(QStringLiteral("Enter a new password"), QStringLiteral("signinNewPasswordEmpty"))
                 : localizedMessage(QStringLiteral("Enter your password"), QStringLiteral("signinPasswordEmpty"));
  if (text.size() < 8)
    return localizedMessage(QStringLiteral("The password needs at least 8 characters"),
                            QStringLiteral("signinPasswordShort"));
  return std::nullopt;
}

// Two empty texts match, so an empty password has to be caught by validateNewPassword.
std::optional<QString> validateConfirmation(const QString& text, const QString& password) {
  if (text != password)
    return localizedMessage(QStringLiteral("The passwords do not match"), QStringLiteral("signinPasswordMismatch"));
  return std::nullopt;
}

std::optional<QString> validateInviteCode(const QString& text) {
  if (auto over = overLimitMessage(text, kInviteLimit)) return over;
  if (text.trimmed().isEmpty())
    return localizedMessage(QStringLiteral("Enter the invite code"), QStringLiteral("signinInviteEmpty"));
  return std::nullopt;
}

}  // namespace quorvex
