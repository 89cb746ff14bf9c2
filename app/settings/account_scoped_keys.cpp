/*
 * Recognises the archive keys of each account-bound preference family by prefix, and deletes a
 * family together with its owner key.
 */
#include "settings/account_scoped_keys.h"

#include "platform/preferences_store.h"

namespace quorvex {

// The prefix ends in a dot, so the active key "client_internal_network_v1" does not match, while
// the same text followed by ".x" does.
bool isInternalNetworkArchiveKey(const QString& key) {
  return key.startsWith(account_scoped_keys::internalNetworkPrefix);
}

bool isChainProxyArchiveKey(const QString& key) {
  return key.startsWith(account_scoped_keys::chainProxyPrefix);
}

bool isUserRulesArchiveKey(const QString& key) {
  return key.startsWith(account_scoped_keys::userRulesPrefix) ||
         key.startsWith(account_scoped_keys::userRulesPausedPrefix);
}

bool isMessageReadArchiveKey(const QString& key) {
  return key.startsWith(account_scoped_keys::messageReadPrefix);
}

QCoro::Task<bool> deleteScopedPreferenceKeys(PreferencesStore* store,
                                             std::function<bool(const QString&)> belongsToFamily,
                                             QString ownerKey) {
  QCoro::Task<void> opening = store->open();
  co_await opening;
  QStringList doomed;
  for (const QString& key : store->keys())
    if (belongsToFamily(key)) doomed.append(key);
  // Goes last, so an interrupted deletion still leaves the record of whose keys remain.
  doomed.append(ownerKey);
  bool allFlushed = true;
  for (const QString& key : doomed) {
    QCoro::Task<bool> removing = store->remove(key);
    // One failed removal is remembered but does not stop the others.
    if (!co_await removing) allFlushed = false;
  }
  co_return allFlushed;
}

}  // namespace quorvex
