#include "state/state_observers.h"

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "settings/config_store.h"

namespace quorvex {

StateObservers::StateObservers(std::shared_ptr<AppController> controller, ObserverPorts ports)
    : controller_(controller), ports_(std::move(ports)) {
  if (!ports_.saveConfig) ports_.saveConfig = [](Config config) { return saveConfig(config); };
  StateContainer& s = controller->state();
  DerivedState& d = controller->derived();
  std::weak_ptr<AppController> weak = controller;

  // A profile switch once attached: fresh delays, a forced apply, fresh
  // log and request lists.
  handles_ << s.currentProfileIdProvider.listen(
      [weak](const std::optional<qint64>&, const std::optional<qint64>&) {
        auto c = weak.lock();
        if (!c || !c->state().initProvider.value()) return;
        StateContainer& state = c->state();
        state.delayDataSourceProvider.set({});
        ApplyOptions options;
        options.force = true;
        [](std::shared_ptr<AppController> owner, ApplyOptions o) -> QCoro::Task<> {
          try {
            QCoro::Task<ConfigApplyReceipt> applying = owner->applyProfile(std::move(o));
            co_await std::move(applying);
          } catch (...) {
            appLog(QStringLiteral("[apply] profile switch apply failed: %1")
                       .arg(describeException(std::current_exception())),
                   LogLevel::warning);
          }
        }(c, options);
        state.logsProvider.set(CappedList<Log>(kSwitchedLogCap));
        state.requestsProvider.set(CappedList<TrackerInfo>(kSwitchedRequestCap));
      });

  if (!ports_.pushUpdate)
    ports_.pushUpdate = []() -> QCoro::Task<> {
      appLog(QStringLiteral("[update-config] no push joined; the change waits for the next apply"),
             LogLevel::warning);
      co_return;
    };
  std::function<QCoro::Task<>()> push = ports_.pushUpdate;
  handles_ << d.updateParamsProvider.listen([weak, push](const UpdateParams&, const UpdateParams&) {
    auto c = weak.lock();
    if (!c) return;
    c->debouncer().debounce(FunctionTag::updateConfig, [push] {
      auto pushing = push();
      Q_UNUSED(pushing);
    });
  });

  handles_ << s.appSettingProvider.listen(
      [weak, first = std::make_shared<bool>(true)](const AppSettingProps& previous,
                                                   const AppSettingProps& next) {
        const bool initial = std::exchange(*first, false);
        if (!initial && previous.openLogs == next.openLogs) return;
        auto c = weak.lock();
        if (!c) return;
        auto link = AppContext::current().service<CoreLauncher>().connectionPtr();
        invokeCoreAction(link, next.openLogs ? CoreAction::startLog : CoreAction::stopLog);
      },
      true);
  // A core starts with its log stream off: each one that connects (the first
  // after start-up, one the recovery brought back) is asked again while the
  // switch is on.
  handles_ << s.coreStatusProvider.listen([weak](const CoreStatus& previous, const CoreStatus& next) {
    if (next != CoreStatus::connected || previous == CoreStatus::connected) return;
    auto c = weak.lock();
    if (!c || !c->state().appSettingProvider.value().openLogs) return;
    auto link = AppContext::current().service<CoreLauncher>().connectionPtr();
    invokeCoreAction(link, CoreAction::startLog);
  });

  handles_ << s.patchClashConfigProvider.listen(
      [](const ClashConfig& previous, const ClashConfig& next) {
        if (previous.tun.enable != next.tun.enable)
          appLog(QStringLiteral("[state-change] tun %1→%2")
                     .arg(previous.tun.enable ? QStringLiteral("true") : QStringLiteral("false"),
                          next.tun.enable ? QStringLiteral("true") : QStringLiteral("false")));
        if (previous.mode != next.mode)
          appLog(QStringLiteral("[state-change] mode %1→%2")
                     .arg(memberName(previous.mode), memberName(next.mode)));
      });

  auto saver = ports_.saveConfig;
  handles_ << d.configProvider.listen([weak, saver](const Config&, const Config&) {
    if (auto c = weak.lock())
      c->debouncer().debounce(FunctionTag::savePreferences, [weak, saver] { save(weak, saver); });
  });

  handles_ << d.needUpdateGroupsProvider.listen([weak](const auto&, const auto&) {
    if (auto c = weak.lock()) c->scheduleUpdateGroups();
  });
}

QCoro::Task<> StateObservers::save(std::weak_ptr<AppController> weak,
                                   std::function<QCoro::Task<bool>(Config)> saveConfig) {
  auto c = weak.lock();
  if (!c) co_return;
  Config config = c->derived().configProvider.value();
  c.reset();
  try {
    QCoro::Task<bool> saving = saveConfig(std::move(config));
    co_await std::move(saving);
  } catch (...) {
    appLog(QStringLiteral("[settings] save failed (next change retries): %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace quorvex
