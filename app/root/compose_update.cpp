#include "root/compose_update.h"

#include <QPropertyNotifier>
#include <stdexcept>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "account/session_start.h"
#include "account/sign_out_listener.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/logging/app_log.h"
#include "platform/browser_open.h"
#include "screens/account/account_ports.h"
#include "secure_storage/secure_storage.h"
#include "shell/navigation/app_shell.h"
#include "ui_common/toast/toast_host.h"
#include "update/post_update_notice.h"
#include "update/update_check.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"

namespace quorvex {
namespace {

// The entry's check: a failure goes back to the screen's guard; what was
// found is kept as the pending hint and shown on the dot.
QCoro::Task<> manualCheck(UpdateController* updates) {
  auto checking = updates->checkForUpdateOutcome();
  const UpdateCheckOutcome outcome = co_await std::move(checking);
  switch (outcome.kind) {
    case UpdateCheckKind::updateCheckFailed:
      throw std::runtime_error(outcome.error.toStdString());
    case UpdateCheckKind::noUpdate: {
      auto clearing = updates->store()->clearPendingUpdateHint();
      co_await std::move(clearing);
      auto reloading = updates->reloadBadge();
      co_await std::move(reloading);
      break;
    }
    case UpdateCheckKind::nonAuthoritativeDemote:
      appLog(QStringLiteral("[update] manualCheck: server 无更新但本地有更高待安装版本(非权威 demote)→ 保留红点,中性提示"));
      break;
    case UpdateCheckKind::updateAvailable: {
      auto saving = updates->store()->savePendingUpdateHint(QStringLiteral("normal"), outcome.info->version_code);
      co_await std::move(saving);
      auto reloading = updates->reloadBadge();
      co_await std::move(reloading);
      break;
    }
  }
}

// Hands an offer to the user: this build downloads nothing, and the update
// dialog is not built yet, so an offer that would show is reported failed.
QCoro::Task<DispatchOutcome> hintPush(UpdateController* updates, std::function<bool()> windowVisible,
                                      UpdateInfo info) {
  updates->service().startBackgroundDownload(info);
  if (info.update_type == QLatin1String("silent")) co_return DispatchOutcome::suppressedSilent;
  if (!updates->skippedVersionTag.isEmpty() && updates->skippedVersionTag == info.version)
    co_return DispatchOutcome::suppressedSkipped;
  if (windowVisible && !windowVisible()) co_return DispatchOutcome::suppressedHidden;
  appLog(QStringLiteral("[update] hintPush: v%1: the update dialog is not built; offer kept on the badge")
             .arg(info.version_code));
  co_return DispatchOutcome::failed;
}

}  // namespace

void joinUpdateSessionStart(AppContext& context, SessionStartSteps& steps, std::function<bool()> windowVisible) {
  UpdateController* updates = &context.service<UpdateController>();
  UpdateRefreshCoordinator* hints = &context.service<UpdateRefreshCoordinator>();
  steps.add(SessionStartStep::updateRefresh, QStringLiteral("UpdateRefreshCoordinator.start"),
            [updates, hints, windowVisible] {
              hints->start(applicationBuildNumber(QStringLiteral("0")).toInt(),
                           [updates, windowVisible](UpdateInfo info) {
                             return hintPush(updates, windowVisible, std::move(info));
                           });
            });
}

void joinUpdateSignOut(AppContext& context, SignOutListener& listener) {
  UpdateRefreshCoordinator* hints = &context.service<UpdateRefreshCoordinator>();
  listener.add(SignOutStep::updateRefresh, QStringLiteral("UpdateRefreshCoordinator.stop"), [hints] { hints->stop(); });
}

void composeUpdates(AppContext& context) {
  AppContext* ctx = &context;
  auto store = std::make_shared<UpdateStateStore>(context.service<SecureStorage>().sharedBase());
  UpdateController& updates = context.install<UpdateController>(
      std::make_unique<UpdateController>(store, &context.service<UpdateRevocationRegistry>()));
  // No bearer token: the check works signed out as well.
  updates.setRequest([ctx](bool includeLatest) {
    QList<QPair<QString, QString>> query;
    if (includeLatest) query.append({QStringLiteral("include_latest"), QStringLiteral("1")});
    return ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/system/update-check"), {}, false,
                                         std::move(query));
  });
  updates.setLauncher([](QString address) { return openInDesktopBrowser(std::move(address)); });
  updates.setRecoveryPorts([ctx] { return QStringLiteral("https://") + ctx->service<ApiEndpointSettings>().webDomain(); },
                           [](QString text) { showToast(text); });

  // Revoked builds: kept with the update state, latched from every answer's
  // meta, cleaned and taken off the badge.
  context.service<UpdateRefreshCoordinator>().controller = &updates;
  UpdateRevocationRegistry& registry = context.service<UpdateRevocationRegistry>();
  registry.attach(store);
  updates.attachRevocations(&context.service<UpdateStatus>());
  updates.setPostUpdateNotice(&context.install<PostUpdateNoticeController>(
      std::make_unique<PostUpdateNoticeController>(store, &registry)));
  // Every answer's update hint; "normal" when the service gives none.
  UpdateRefreshCoordinator* hints = &context.service<UpdateRefreshCoordinator>();
  context.service<ApiClient>().metaHooks().addOwner(
      ApiMetaStep::sideEffects, QStringLiteral("update.hint"), [hints](ApiMeta meta, ApiMetaAnswer) -> QCoro::Task<> {
        if (!meta.appUpdate) co_return;
        auto taking = hints->onHintReceived(meta.appUpdate->revision, meta.appUpdate->urgency);
        co_await std::move(taking);
      });
  context.service<ApiClient>().metaHooks().addOwner(
      ApiMetaStep::revocations, QStringLiteral("update.revocations"),
      [registry = &registry](ApiMeta meta, ApiMetaAnswer) -> QCoro::Task<> {
        if (!meta.activeRevocations) co_return;
        auto taking = registry->onEnvelope(*meta.activeRevocations);
        co_await std::move(taking);
      });
}

void joinAccountScreenUpdates(AppContext& context, AccountScreenPorts& account) {
  UpdateController* updates = &context.service<UpdateController>();
  account.manualUpdateCheck = [updates] { return manualCheck(updates); };
}

std::function<bool()> updateBadge(AppContext& context) {
  // The tools destination's dot: an update to install.
  UpdateStatus* updates = &context.service<UpdateStatus>();
  return [updates] {
    const UpdateState state = updates->state();
    return state.available || state.downloaded;
  };
}

std::shared_ptr<void> followUpdateBadge(AppContext& context, QPointer<AppShell> shell) {
  UpdateStatus* updates = &context.service<UpdateStatus>();
  return std::make_shared<QPropertyNotifier>(updates->bindableState().addNotifier([guard = shell] {
    if (guard) guard->refreshBadge();
  }));
}

}  // namespace quorvex
