#include "root/compose_update.h"

#include <QPropertyNotifier>
#include <stdexcept>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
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

}  // namespace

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
