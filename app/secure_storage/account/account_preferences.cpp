/*
 * Writes the account's failover maps, line tier, default region and policy scope into the
 * preferences as text, with JSON values dumped first. The policy scope is saved without the shared
 * lock, the others inside it. A save opens the preferences, sets one key and hands the flush
 * result to requireFlushed, so a refused flush and a thrown error end in the same catch block.
 * That block logs a warning and returns normally, so the caller can't tell from the return that
 * nothing was persisted.
 */
#include "secure_storage/account/account_preferences.h"

#include <stdexcept>

#include "platform/preferences_store.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/storage_log.h"

namespace quorvex {

namespace keys = secure_storage_keys;
using namespace account_values;
using Json = nlohmann::ordered_json;

// Both map saves call this from inside the lock and pass their own name for the log; it takes no
// lock itself.
QCoro::Task<> AccountPreferences::saveFailoverMapLocked(const char* name, const char* key,
                                                        Json map) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    // Null or a scalar counts as 0 entries and passes. With the cap at 2000, a map of 2000 entries
    // is stored; one of 2001 is logged and dropped, and the earlier stored text stays.
    const std::size_t entries = map.is_object() || map.is_array() ? map.size() : 0;
    if (entries > std::size_t(kFailoverMapCap)) {
      appLog(QStringLiteral("[secure-storage] %1 rejected oversized map (entries=%2, cap=%3)")
                 .arg(QLatin1String(name))
                 .arg(entries)
                 .arg(kFailoverMapCap),
             LogLevel::warning);
      co_return;
    }
    // dump() throws on strings that are not valid UTF-8; inside the try that becomes a log line,
    // like a failed write.
    requireFlushed(co_await self->prefs().setString(key, QString::fromStdString(map.dump())));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] %1 persist failed: %2")
               .arg(QLatin1String(name), errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<> AccountPreferences::saveFailoverProtocolMap(Json map, const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("saveFailoverProtocolMap", owner, [self, map = std::move(map)]() {
    return self->saveFailoverMapLocked("saveFailoverProtocolMap", keys::failoverProtocolMap, map);
  });
  co_await std::move(locked);
}

QCoro::Task<> AccountPreferences::saveFailoverSidecarMap(Json map, const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("saveFailoverSidecarMap", owner, [self, map = std::move(map)]() {
    return self->saveFailoverMapLocked("saveFailoverSidecarMap", keys::failoverSidecarMap, map);
  });
  co_await std::move(locked);
}

QCoro::Task<> AccountPreferences::saveLineTierPreference(QString value, const OwnerToken* owner) {
  // Another value ends here before the lock is asked for, without a log line, and the stored
  // choice stays.
  if (value != u"auto" && value != u"prefer_non_relay" && value != u"relay_first") co_return;
  auto self = shared_from_this();
  auto locked = self->lock().run("saveLineTierPreference", owner, [self, value]() -> QCoro::Task<> {
    try {
      co_await self->prefs().open();
      requireFlushed(co_await self->prefs().setString(keys::lineTierPreference, value));
    } catch (...) {
      appLog(QStringLiteral("[secure-storage] saveLineTierPreference persist failed "
                            "(value=\"%1\"): %2")
                 .arg(value, errorText(std::current_exception())),
             LogLevel::warning);
    }
  });
  co_await std::move(locked);
}

// The region is not checked: an empty one is stored as it is, and storedText would answer none for
// it.
QCoro::Task<> AccountPreferences::saveDefaultRegion(QString region, const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("saveDefaultRegion", owner, [self, region]() -> QCoro::Task<> {
    try {
      co_await self->prefs().open();
      requireFlushed(co_await self->prefs().setString(keys::defaultRegion, region));
    } catch (...) {
      appLog(QStringLiteral("[secure-storage] saveDefaultRegion persist failed "
                            "(region=\"%1\"): %2")
                 .arg(region, errorText(std::current_exception())),
             LogLevel::warning);
    }
  });
  co_await std::move(locked);
}

QCoro::Task<> AccountPreferences::saveFailoverPolicyScope(Json scope) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().setString(keys::failoverPolicyScope,
                                                    QString::fromStdString(scope.dump())));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] saveFailoverPolicyScope persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}
}  // namespace quorvex
