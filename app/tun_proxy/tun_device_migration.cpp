#include "tun_proxy/tun_device_migration.h"

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"

namespace quorvex {

QCoro::Task<bool> migrateTunDeviceName(AppContext* context, std::function<QString()> device,
                                       std::function<void(QString)> setDevice) {
  const QString key = QString::fromLatin1(kTunDeviceMigratedKey);
  try {
    auto* store = &context->service<PreferencesStore>();
    co_await store->open();
    if (store->getBool(key).value_or(false)) co_return true;
    const QString current = device();
    if (current == QLatin1String("Tandrel")) {
      appLog(QStringLiteral(
          "[tun-device-migrator] migrating tun.device from \"Tandrel\" -> \"Quorvex\""));
      setDevice(QStringLiteral("Quorvex"));
    } else if (current != QLatin1String("Quorvex")) {
      appLog(QStringLiteral("[tun-device-migrator] preserving user-set tun.device=\"%1\" (not "
                            "\"Tandrel\", not brand default)")
                 .arg(current));
    }
    if (!co_await store->setBool(key, true))
      throw std::runtime_error("the preferences file could not be written");
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[tun-device-migrator] aborted: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  co_return false;
}

}  // namespace quorvex
