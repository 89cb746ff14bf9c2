#include "root/compose_support.h"

#include <QPointer>

#include "api/api_endpoint_settings.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "screens/account/account_ports.h"
#include "screens/home/home_sources.h"
#include "screens/settings/tools_page.h"
#include "screens/support/chat_overlay_page.h"
#include "support/support_services.h"

namespace quorvex {

namespace {

QString serviceSite(AppContext* context) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  return endpoints.urlFor(endpoints.webDomain(), QString());
}

QStringList knownSites(AppContext* context) {
  QStringList out;
  for (const SiteUrl& site : context->service<EndpointService>().catalog().siteUrls) out << site.url;
  return out;
}

QCoro::Task<> endSupportChat(SupportChatManager* manager) {
  appLog(QStringLiteral("[auth] reset-cs-session: no support chat view on this desktop; nothing to reset"));
  // The page was shown to the account that is leaving.
  manager->dispose();
  co_return;
}

}  // namespace

SupportChatManager& composeSupport(AppContext& context) {
  return context.service<SupportChatManager>();
}

void composeSupportChat(AppContext& context, QWidget* window) {
  AppContext* ctx = &context;
  SupportChatManager* manager = &composeSupport(context);
  manager->openSite = [ctx]() -> QCoro::Task<bool> {
    return ctx->service<EndpointService>().launchUrlViaWorkingDomain(serviceSite(ctx));
  };
  auto page = std::make_shared<QPointer<ChatOverlayPage>>();
  QPointer<QWidget> host(window);
  manager->surface.insert = [manager, page, host, ctx] {
    if (!host) throw std::runtime_error("the window is gone");
    ChatOverlayPorts ports;
    // This desktop's chat has no page of its own, so no embed address.
    ports.addresses = [ctx](const QString& primary) { return contactAddresses(primary, knownSites(ctx), {}); };
    ports.siteUrl = [ctx] { return serviceSite(ctx); };
    *page = new ChatOverlayPage(*manager, std::move(ports), host);
    (*page)->start();
  };
  manager->surface.rebuild = [page] {
    if (*page) (*page)->follow();
  };
  manager->surface.remove = [page] {
    if (*page) (*page)->deleteLater();
    *page = nullptr;
  };
}

void joinSupportBoundary(AppContext& context, AccountBoundaryHooks& hooks) {
  SupportChatManager* manager = &composeSupport(context);
  hooks.resetSupportChat = [manager] { return endSupportChat(manager); };
}

void joinSupportHome(AppContext& context, HomePorts& ports) {
  SupportChatManager* manager = &composeSupport(context);
  ports.openChat = [manager] { openCustomerServiceChat(*manager); };
}

void joinSupportTools(AppContext& context, ToolsPagePorts& ports) {
  SupportChatManager* manager = &composeSupport(context);
  ports.openChat = [manager](QWidget*) { openCustomerServiceChat(*manager); };
}

void joinAccountScreenSupport(AppContext& context, AccountScreenPorts& ports) {
  SupportChatManager* manager = &composeSupport(context);
  ports.openChat = [manager](QWidget*) { openCustomerServiceChat(*manager); };
}

}  // namespace quorvex
