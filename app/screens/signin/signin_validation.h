#pragma once
// The field checks of the sign-in, registration and reset forms. Each
// answers the message to show beside the field, or none.
#include <QString>
#include <optional>

namespace quorvex {

inline constexpr int kEmailLimit = 32;
inline constexpr int kCodeLimit = 6;
inline constexpr int kInviteLimit = 128;

// "超过 <limit> 字符上限(当前 <length>)" when the untrimmed text is longer.
std::optional<QString> overLimitMessage(const QString& text, int limit);
std::optional<QString> validateEmail(const QString& text);
std::optional<QString> validateLoginPassword(const QString& text);
// The two-factor and e-mailed codes: six characters after trimming.
std::optional<QString> validateCode(const QString& text);
std::optional<QString> validateEmailCode(const QString& text);
std::optional<QString> validateNewPassword(const QString& text, bool reset);
std::optional<QString> validateConfirmation(const QString& text, const QString& password);
std::optional<QString> validateInviteCode(const QString& text);

}  // namespace quorvex
