#include "update/update_services.h"

#include <QRandomGenerator>
#include <algorithm>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "update/update_check.h"
#include "update/update_state_store.h"

namespace quorvex {
namespace {

constexpr auto kLoadBarrier = std::chrono::seconds(3);

QString errorOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

bool nonEmptyText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

QCoro::Task<> awaitShared(SharedTask<void> task) { co_await task; }

}  // namespace

UpdateRefreshCoordinator::UpdateRefreshCoordinator()
    : random([](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); }) {}

QCoro::Task<> UpdateRefreshCoordinator::runStartupChecks() {
  if (!controller) {
    appLog(QStringLiteral("[attach] update checks not joined; skipped"), LogLevel::debug);
    co_return;
  }
  auto step = controller->startupStep();
  Q_UNUSED(step);
  auto check = controller->autoCheckUpdate(random);
  Q_UNUSED(check);
}

UpdateRevocationRegistry::UpdateRevocationRegistry() = default;

std::optional<RevocationTombstone> UpdateRevocationRegistry::readTombstone(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto code = entry.find("version_code");
  const auto name = entry.find("version_name");
  const auto at = entry.find("revoked_at");
  if (code == entry.end() || !code->is_number_integer() || code->get<qint64>() <= 0) return std::nullopt;
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  const QString versionName = QString::fromStdString(name->get<std::string>());
  if (versionName.size() > 64) return std::nullopt;
  if (at == entry.end() || !at->is_number_integer() || at->get<qint64>() < 0) return std::nullopt;
  const auto seen = entry.find("first_seen_at");
  const qint64 firstSeen =
      seen != entry.end() && seen->is_number_integer() ? std::max<qint64>(0, seen->get<qint64>()) : 0;
  return RevocationTombstone{code->get<qint64>(), versionName, at->get<qint64>(), firstSeen};
}

std::optional<QString> UpdateRevocationRegistry::rejectReason(const Json& envelope) {
  if (!envelope.is_object()) return QStringLiteral("envelope is not an object");
  const auto revoked = envelope.find("revoked");
  if (revoked == envelope.end() || !revoked->is_array()) return QStringLiteral("revoked is not a list");
  if (revoked->size() > size_t(kMaxEnvelopeEntries))
    return QStringLiteral("revoked has %1 entries (> %2)").arg(revoked->size()).arg(kMaxEnvelopeEntries);
  std::string text;
  try {
    text = envelope.dump();
  } catch (const std::exception& e) {
    return QStringLiteral("envelope not JSON-encodable: ") + QString::fromUtf8(e.what());
  }
  if (text.size() > size_t(kMaxEnvelopeChars))
    return QStringLiteral("envelope is %1 bytes (> %2)").arg(text.size()).arg(kMaxEnvelopeChars);
  const auto schema = envelope.find("schema");
  if (schema == envelope.end() || !schema->is_number_integer() || schema->get<qint64>() != 2)
    return QStringLiteral("unsupported schema ") +
           (schema == envelope.end() ? QStringLiteral("null") : QString::fromStdString(schema->dump()).left(32));
  if (!nonEmptyText(envelope, "site") || !nonEmptyText(envelope, "platform"))
    return QStringLiteral("site/platform missing");
  for (const Json& entry : *revoked)
    if (!readTombstone(entry)) return QStringLiteral("malformed revoked entry: ") + QString::fromStdString(entry.dump()).left(256);
  const std::string site = envelope["site"].get<std::string>();
  const std::string platform = envelope["platform"].get<std::string>();
  if (site != "quorvex" || platform != "linux")
    return QStringLiteral("site/platform mismatch (envelope %1/%2, this client quorvex/linux)")
        .arg(QString::fromStdString(site).left(64), QString::fromStdString(platform).left(64));
  return std::nullopt;
}

QCoro::Task<> UpdateRevocationRegistry::onEnvelope(Json envelope) {
  try {
    if (const std::optional<QString> reason = rejectReason(envelope)) {
      lastRejectReason_ = *reason;
      appLog(QStringLiteral("[update-revoke] envelope rejected: ") + *reason, LogLevel::warning);
      co_return;
    }
    const qint64 now = appClock().nowMs();
    QList<qint64> added;
    for (const Json& entry : envelope["revoked"]) {
      RevocationTombstone stone = *readTombstone(entry);
      if (tombstones_.count(stone.version_code)) continue;
      if (int(tombstones_.size()) >= kMaxTombstones) {
        appLog(QStringLiteral("[update-revoke] registry full (%1); ignoring v%2").arg(kMaxTombstones).arg(stone.version_code),
               LogLevel::warning);
        break;
      }
      stone.first_seen_at = now;
      added << stone.version_code;
      tombstones_.emplace(stone.version_code, std::move(stone));
    }
    if (added.isEmpty()) co_return;
    QStringList codes;
    for (qint64 code : added) codes << QString::number(code);
    const bool truncated = envelope.value("truncated", Json(false)) == Json(true);
    appLog(QStringLiteral("[update-revoke] envelope latched %1 new tombstone(s): %2 (truncated=%3)")
               .arg(added.size())
               .arg(codes.join(QLatin1Char(',')), truncated ? QStringLiteral("true") : QStringLiteral("false")));
    for (qint64 code : added) tell(code);
    auto writing = persist();
    co_await std::move(writing);
  } catch (...) {
    appLog(QStringLiteral("[update-revoke] onEnvelope failed: ") + errorOf(std::current_exception()), LogLevel::warning);
  }
}

void UpdateRevocationRegistry::tell(qint64 versionCode) {
  for (const Listener& listener : listeners_) {
    try {
      listener(versionCode);
    } catch (...) {
      appLog(QStringLiteral("[update-revoke] listener for v%1 threw: %2")
                 .arg(versionCode)
                 .arg(errorOf(std::current_exception())),
             LogLevel::warning);
    }
  }
}

bool UpdateRevocationRegistry::isRevoked(qint64 versionCode, const QString& gate) {
  if (versionCode <= 0) return false;
  if (isRevokedInMemory(versionCode)) {
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2").arg(gate).arg(versionCode));
    return true;
  }
  if (diskState_ == RevocationDiskState::notLoaded || diskState_ == RevocationDiskState::loading) {
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2: registry not loaded (%3) and not in memory → allowing")
               .arg(gate)
               .arg(versionCode)
               .arg(enumText(diskState_).section(QLatin1Char('.'), -1)),
           LogLevel::debug);
  } else if ((diskState_ == RevocationDiskState::unavailable || diskState_ == RevocationDiskState::corrupt) &&
             !warnedOnce_) {
    warnedOnce_ = true;
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2: registry disk hint is %3; gates run on memory only until "
                          "the next envelope")
               .arg(gate)
               .arg(versionCode)
               .arg(enumText(diskState_).section(QLatin1Char('.'), -1)),
           LogLevel::warning);
  }
  return false;
}

QCoro::Task<> UpdateRevocationRegistry::ensureLoaded() {
  if (diskState_ == RevocationDiskState::loaded || diskState_ == RevocationDiskState::unavailable ||
      diskState_ == RevocationDiskState::corrupt || !store_)
    co_return;
  if (!loading_) {
    diskState_ = RevocationDiskState::loading;
    loading_ = SharedTask<void>::start(load());
  }
  auto waiting = withBudget(awaitShared(*loading_), kLoadBarrier);
  const BudgetResult<void> result = co_await std::move(waiting);
  if (result.timedOut())
    appLog(QStringLiteral("[update-revoke] registry load exceeded 3s; barrier released, late result will still merge"),
           LogLevel::warning);
}

QCoro::Task<> UpdateRevocationRegistry::load() {
  std::optional<QString> raw;
  try {
    auto reading = store_->getUpdateRevocationRegistryRaw();
    raw = co_await std::move(reading);
  } catch (...) {
    diskState_ = RevocationDiskState::unavailable;
    persistDeferred_ = false;
    appLog(QStringLiteral("[update-revoke] registry disk read failed → unavailable (memory-only this session, "
                          "nothing persisted): ") +
               errorOf(std::current_exception()),
           LogLevel::warning);
    co_return;
  }
  if (!raw || raw->isEmpty()) {
    diskState_ = RevocationDiskState::loaded;
  } else {
    const std::optional<Json> stored = parseJson(*raw);
    std::vector<RevocationTombstone> entries;
    bool valid = stored && stored->is_object() && stored->value("schema", Json()) == Json(2) &&
                 stored->contains("entries") && (*stored)["entries"].is_array();
    if (valid) {
      for (const Json& entry : (*stored)["entries"]) {
        std::optional<RevocationTombstone> stone = readTombstone(entry);
        if (!stone) {
          valid = false;
          break;
        }
        entries.push_back(*stone);
      }
    }
    if (!valid) {
      diskState_ = RevocationDiskState::corrupt;
      appLog(QStringLiteral("[update-revoke] registry on disk is corrupt → treated as empty; the next envelope "
                            "overwrites it"),
             LogLevel::warning);
    } else {
      int added = 0;
      for (RevocationTombstone& stone : entries) {
        if (tombstones_.count(stone.version_code)) continue;
        if (int(tombstones_.size()) >= kMaxTombstones) break;
        const qint64 code = stone.version_code;
        tombstones_.emplace(code, std::move(stone));
        ++added;
        tell(code);
      }
      diskState_ = RevocationDiskState::loaded;
      if (added > 0)
        appLog(QStringLiteral("[update-revoke] registry loaded: %1 tombstone(s) from disk, %2 total")
                   .arg(added)
                   .arg(tombstones_.size()));
    }
  }
  if (persistDeferred_) {
    persistDeferred_ = false;
    auto writing = persist();
    co_await std::move(writing);
  }
}

QCoro::Task<> UpdateRevocationRegistry::persist() {
  if (!store_) co_return;
  if (diskState_ == RevocationDiskState::unavailable) {
    appLog(QStringLiteral("[update-revoke] disk unavailable; tombstones kept in memory only"), LogLevel::warning);
    co_return;
  }
  if (diskState_ == RevocationDiskState::notLoaded || diskState_ == RevocationDiskState::loading) {
    // The stored set is merged first; the write follows the read.
    persistDeferred_ = true;
    appLog(QStringLiteral("[update-revoke] registry persist deferred: disk hint still loading"));
    if (diskState_ == RevocationDiskState::notLoaded) {
      auto loading = ensureLoaded();
      co_await std::move(loading);
    }
    co_return;
  }
  Json entries = Json::array();
  for (const auto& [code, stone] : tombstones_)
    entries.push_back({{"version_code", code},
                       {"version_name", stone.version_name.toStdString()},
                       {"revoked_at", stone.revoked_at},
                       {"first_seen_at", stone.first_seen_at}});
  const Json form = {{"schema", 2}, {"entries", entries}};
  try {
    auto writing = store_->saveUpdateRevocationRegistryRaw(QString::fromStdString(form.dump()));
    if (!co_await std::move(writing))
      appLog(QStringLiteral("[update-revoke] registry persist returned false (%1 entries)").arg(tombstones_.size()),
             LogLevel::warning);
  } catch (...) {
    appLog(QStringLiteral("[update-revoke] registry persist threw: ") + errorOf(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
