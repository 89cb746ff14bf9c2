#pragma once
// The preference key families that belong to one signed-in account. Each
// family's keys begin with a fixed prefix and end with a scope chosen by its
// service; an owner key records which account the family belongs to. Keys
// are compared exactly, as the application names them (without the store's
// own prefix).
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

namespace quorvex {

class PreferencesStore;

namespace account_scoped_keys {
// The internal network in force (JSON text); its archives take the prefix.
inline const QString internalNetworkActive = QStringLiteral("client_internal_network_v1");
inline const QString internalNetworkPrefix = QStringLiteral("client_internal_network_v1.");
inline const QString internalNetworkOwner =
    QStringLiteral("client_internal_network_scope_owner_v1");
inline const QString chainProxyPrefix = QStringLiteral("client_chain_proxy_enabled_v1.");
inline const QString chainProxyOwner = QStringLiteral("client_chain_proxy_scope_owner_v1");
inline const QString userRulesPrefix = QStringLiteral("client_user_rules_v2.");
inline const QString userRulesPausedPrefix = QStringLiteral("client_user_rules_paused_v1.");
inline const QString userRulesOwner = QStringLiteral("client_user_rules_scope_owner_v1");
// The ids of the messages the account has read (a list of decimal texts).
inline const QString messageReadActive = QStringLiteral("app_messages_read_ids_v1");
inline const QString messageReadPrefix = QStringLiteral("app_messages_read_ids_v1.");
inline const QString messageReadOwner = QStringLiteral("app_messages_read_scope_owner_v1");
}  // namespace account_scoped_keys

bool isInternalNetworkArchiveKey(const QString& key);
bool isChainProxyArchiveKey(const QString& key);
bool isUserRulesArchiveKey(const QString& key);
bool isMessageReadArchiveKey(const QString& key);

// Removes every key of the store that `belongsToFamily` selects, then the
// family's owner key. True when every removal reached the file.
QCoro::Task<bool> deleteScopedPreferenceKeys(PreferencesStore* store,
                                             std::function<bool(const QString&)> belongsToFamily,
                                             QString ownerKey);

}  // namespace quorvex
