#pragma once
// Two policies on the core's configuration from outside the apply: the
// external controller stays closed for a signed-in user whatever an earlier
// version or the user left in the stored overrides, and the system DNS
// switch of the DNS page (for campus, company and hotel networks) that
// rebuilds the configuration with the system-only DNS rescue and rolls the
// preference back when the core did not take it.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "config_build/apply_records.h"

namespace quorvex {

class AppController;
class AuthService;

// Closes an open external controller when a user is signed in. Never
// throws; a failure is printed to the console.
void enforceExternalControllerClosed(const AuthService& auth, AppController& controller);

// The switch row of the DNS page and what the switch needs around it.
struct SystemDnsSwitchPage {
  std::optional<bool> value;
  bool busy = false;
  bool shown = true;
  // The confirmation dialog: true for "我知道了，启用".
  std::function<QCoro::Task<bool>()> confirm = []() -> QCoro::Task<bool> { co_return false; };
  std::function<void(const QString& text, std::chrono::milliseconds duration)> showMessage =
      [](const QString&, std::chrono::milliseconds) {};
  // Rebuilds from the raw copy of the last subscription answer: none on
  // success, an error text, or "__NO_RAW_CACHE__" without a raw copy. The
  // observer hears the apply's observation.
  std::function<QCoro::Task<std::optional<QString>>(ApplyObserver)> rebuildFromRawCopy =
      [](ApplyObserver) -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("__NO_RAW_CACHE__");
  };
  // A full refetch: its error text (none on success); the observer as above.
  std::function<QCoro::Task<std::optional<QString>>(ApplyObserver)> refetchSubscription =
      [](ApplyObserver) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  // The preference client_strip_dns_rescue; false when it was not written.
  std::function<QCoro::Task<bool>(bool)> writeStripDnsRescue;
};

QCoro::Task<> runSystemDnsSwitch(std::shared_ptr<SystemDnsSwitchPage> page, bool enable);

}  // namespace quorvex
