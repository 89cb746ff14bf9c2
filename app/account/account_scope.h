#pragma once
// Small helpers shared by sign-in, the account-scope switch, sign-out and
// the account page.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/byte_size.h"

namespace quorvex {

class PreferencesStore;

QString normalizeEmail(const QString& email);
// The first 32 hex characters of SHA-256("quorvex|" + normalized address).
QString accountScopeKey(const QString& email);
// "x/chain_exit_v1.bin" and K -> "x/chain_exit_v1.K.bin".
QString accountScopedFileName(const QString& path, const QString& scopeKey);
// The stored value of whatever type, or none.
std::optional<nlohmann::ordered_json> readRawPreference(const PreferencesStore& prefs,
                                                        const QString& key);

}  // namespace quorvex
