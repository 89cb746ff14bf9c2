#include "root/compose_support.h"

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "support/support_services.h"

namespace quorvex {

namespace {

QCoro::Task<> noSupportChat() {
  appLog(QStringLiteral("[auth] reset-cs-session: no support chat view on this desktop; nothing to reset"));
  co_return;
}

}  // namespace

SupportChatManager& composeSupport(AppContext& context) {
  return context.service<SupportChatManager>();
}

void joinSupportBoundary(AccountBoundaryHooks& hooks) {
  hooks.resetSupportChat = [] { return noSupportChat(); };
}

}  // namespace quorvex
