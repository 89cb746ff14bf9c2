/*
 * Reads and writes three on/off preferences through two shared coroutines, readFlag and writeFlag,
 * which open the store before they touch it. Failures are logged and become a plain answer, so
 * callers need no handling of their own for an unreadable store.
 */
#include "config_build/build_preferences.h"

#include <QString>

#include "config_build/build_log.h"
#include "foundation/app_context.h"
#include "platform/preferences_store.h"

namespace quorvex {
namespace {

const QString kSnifferRemoteEnabled = QStringLiteral("client_sniffer_remote_enabled");
const QString kSnifferOverrideDestination = QStringLiteral("client_sniffer_override_destination");
const QString kStripDnsRescue = QStringLiteral("client_strip_dns_rescue");

// The key is taken by value so that the coroutine frame holds its own copy across the suspension.
// The fallback serves both a key that was never stored and a store that throws.
QCoro::Task<bool> readFlag(QString key, bool fallback) {
  try {
    auto& prefs = AppContext::current().service<PreferencesStore>();
    auto open = prefs.open();
    co_await std::move(open);
    co_return prefs.getBool(key).value_or(fallback);
  } catch (const std::exception& e) {
    buildLog("[config-build] preference " + key.toStdString() +
                 " unreadable, using default: " + e.what(),
             LogLevel::warning);
    co_return fallback;
  }
}

// False covers both a write the store reports as failed and an exception on the way.
QCoro::Task<bool> writeFlag(QString key, bool value) {
  try {
    auto& prefs = AppContext::current().service<PreferencesStore>();
    auto open = prefs.open();
    co_await std::move(open);
    auto write = prefs.setBool(key, value);
    co_return co_await std::move(write);
  } catch (const std::exception& e) {
    buildLog("[config-build] preference " + key.toStdString() + " not written: " + e.what(),
             LogLevel::warning);
    co_return false;
  }
}

}  // namespace

QCoro::Task<bool> snifferRemoteEnabled() {
  return readFlag(kSnifferRemoteEnabled, true);
}

QCoro::Task<bool> snifferOverrideDestination() {
  return readFlag(kSnifferOverrideDestination, true);
}

QCoro::Task<bool> readStripDnsRescue() {
  return readFlag(kStripDnsRescue, false);
}

std::optional<bool> storedStripDnsRescue() {
  auto& prefs = AppContext::current().service<PreferencesStore>();
  // An open store without the key answers false, the same default as readStripDnsRescue; nullopt
  // only means the store is not open.
  if (!prefs.isOpen()) return std::nullopt;
  return prefs.getBool(kStripDnsRescue).value_or(false);
}

QCoro::Task<bool> setSnifferRemoteEnabled(bool value) {
  return writeFlag(kSnifferRemoteEnabled, value);
}

QCoro::Task<bool> setSnifferOverrideDestination(bool value) {
  return writeFlag(kSnifferOverrideDestination, value);
}

QCoro::Task<bool> writeStripDnsRescue(bool value) {
  return writeFlag(kStripDnsRescue, value);
}

}  // namespace quorvex
