/*
 * Clears a stored transport choice of "tcp" once and then sets a marker that makes later runs
 * return early. The marker is written last, so a failure at an earlier step leaves it unset and
 * the work is repeated. The store is watched through a QPointer because it can be destroyed during
 * a wait.
 */
#include "core/core_ipc_migration.h"

#include <QPointer>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

const QString kMigratedKey = QStringLiteral("client_block3_ipc_migrated");
const QString kTransportKey = QStringLiteral("client_windows_ipc_transport");

}  // namespace

QCoro::Task<> migrateIpcTransportPreference() {
  try {
    QPointer<PreferencesStore> prefs = &AppContext::current().service<PreferencesStore>();
    QCoro::Task<void> opening = prefs->open();
    co_await opening;
    if (!prefs) throw std::runtime_error("preferences store went away");
    if (prefs->getBool(kMigratedKey) == true) co_return;
    // Other stored values are kept, and the marker is set for them too.
    if (prefs->getString(kTransportKey) == QStringLiteral("tcp")) {
      QCoro::Task<bool> removing = prefs->remove(kTransportKey);
      if (!co_await removing)
        throw std::runtime_error("could not remove " + kTransportKey.toStdString());
      appLog(QStringLiteral(
          "[ipc-transport] Block3 migration: cleared pre-Block3 cached \"tcp\" (let server "
          "re-assert current intent on next heartbeat)"));
      // The removal was another wait, so the store has to be tested again before it is used.
      if (!prefs) throw std::runtime_error("preferences store went away");
    }
    QCoro::Task<bool> marking = prefs->setBool(kMigratedKey, true);
    if (!co_await marking)
      throw std::runtime_error("could not store " + kMigratedKey.toStdString());
  } catch (...) {
    appLog(
        QStringLiteral("[ipc-transport] Block3 migration failed (non-fatal, retry next launch): ") +
            describeException(std::current_exception()),
        LogLevel::warning);
  }
}

}  // namespace quorvex
