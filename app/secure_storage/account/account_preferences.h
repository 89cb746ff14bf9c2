#pragma once
// Plain account-bound choices kept in the preferences: the failover maps,
// the line tier preference, the default region (each under the facade's
// lock) and the failover policy scope.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "secure_storage/account/account_storage_base.h"

namespace quorvex {

class AccountPreferences : public AccountStoragePart,
                           public std::enable_shared_from_this<AccountPreferences> {
 public:
  using AccountStoragePart::AccountStoragePart;

  // --- locked ---
  QCoro::Task<> saveFailoverProtocolMap(Json map, const OwnerToken* owner);
  QCoro::Task<> saveFailoverSidecarMap(Json map, const OwnerToken* owner);
  QCoro::Task<> saveLineTierPreference(QString value, const OwnerToken* owner);
  QCoro::Task<> saveDefaultRegion(QString region, const OwnerToken* owner);

  // --- unlocked ---
  QCoro::Task<> saveFailoverPolicyScope(Json scope);

 private:
  QCoro::Task<> saveFailoverMapLocked(const char* name, const char* key, Json map);
};

}  // namespace quorvex
