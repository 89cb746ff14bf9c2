/*
 * Decides whether data left on the device belongs to the account now signing in, and masks e-mail
 * addresses. The verdict leans to caution: its flag is false when nothing is left or when each
 * owner found matches, and true when ownership is unreadable, unknown or different.
 */
#include "account/account_residue.h"

#include <vector>

#include "account/account_scope.h"
#include "account/auth_peers.h"

namespace quorvex {

using auth_detail::u8;

// Keeps the first character and everything from the first '@', so the length of the name stays
// hidden. Text without an '@', or starting with one, becomes three stars.
QString maskEmail(const QString& email) {
  const QString trimmed = email.trimmed();
  const qsizetype at = trimmed.indexOf('@');
  if (at <= 0) return QStringLiteral("***");
  return trimmed.left(1) + QStringLiteral("***") + trimmed.mid(at);
}

ResidueVerdict decideResidue(std::optional<QString> email, bool userInMemory,
                             std::optional<QString> userInMemoryEmail,
                             std::optional<AccountOwnershipSignals> ownership) {
  // Tested before the e-mail, so a new account on a device without residue is not flagged. A
  // remembered login address alone does not count as residue.
  if (ownership && !ownership->hasTokens && !ownership->userInfoPresent && !ownership->profileIdPresent &&
      !userInMemory)
    return {false, QStringLiteral("no-residue"), u8("没有上一账号的残留")};
  if (!email) return {true, QStringLiteral("new-account"), u8("注册新账号且本机有残留")};
  if (!ownership) return {true, QStringLiteral("signals-unreadable"), u8("残留归属信号读取失败")};
  std::vector<std::optional<QString>> owners;
  if (ownership->lastLoginEmailPresent) owners.push_back(ownership->lastLoginEmail);
  if (ownership->userInfoPresent) owners.push_back(ownership->userInfoEmail);
  if (userInMemory) owners.push_back(userInMemoryEmail);
  const ResidueVerdict unknown{true, QStringLiteral("owner-unknown"), u8("在场残留的主人不明")};
  // Reached with no owner when just tokens or a profile id remain.
  if (owners.empty()) return unknown;
  // One nameless owner outweighs the matching ones, so this check comes before the comparison.
  for (const auto& o : owners)
    if (!o || normalizeEmail(*o).isEmpty()) return unknown;
  const QString mine = normalizeEmail(*email);
  for (const auto& o : owners)
    if (normalizeEmail(*o) != mine)
      return {true, QStringLiteral("different-account"), u8("在场残留与本次账号不一致")};
  return {false, QStringLiteral("same-account"), u8("在场归属均与本次账号一致")};
}

}  // namespace quorvex
