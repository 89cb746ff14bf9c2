/*
 * Joins the customer-service chat and the in-app messages to the window, the dashboard, the tools
 * page, the account screens and the session's start and end. Each function fetches the chat
 * manager or the message coordinator from the context and hands out callbacks with raw pointers to
 * them, so all entry points work on the same objects. Messages run from the session start to the
 * sign-out: a revision named in an API answer is passed to the coordinator, and the pop-up gate
 * begins to listen only after the tour. The gate needs its window and coordinator first, so
 * composeSupportChat has to run before showMessagesAfterTour.
 */
#include "root/compose_support.h"

#include "foundation/port_audit.h"
#include "screens/diagnostics/diagnosis_page_host.h"

#include <QPointer>

#include "account/session_start.h"
#include "account/sign_out_listener.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/browser_open.h"
#include "platform/preferences_store.h"
#include "screens/account/account_ports.h"
#include "screens/home/home_sources.h"
#include "screens/settings/tools_rows.h"
#include "screens/support/chat_overlay_page.h"
#include "screens/support/help_page.h"
#include "screens/support/message_center_page.h"
#include "screens/support/message_popup.h"
#include "screens/support/message_strip.h"
#include "support/support_services.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

namespace {

// The address is built at each call from the current web domain, so a domain switched at run time
// is followed.
QString serviceSite(AppContext* context) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  return endpoints.urlFor(endpoints.webDomain(), QString());
}

// Lists the catalog's site addresses in catalog order, for the chat's contact addresses; an empty
// catalog gives an empty list.
QStringList knownSites(AppContext* context) {
  QStringList out;
  for (const SiteUrl& site : context->service<EndpointService>().catalog().siteUrls) out << site.url;
  return out;
}

// The work is done without waiting on anything, but the teardown step takes a task, hence a
// coroutine that returns at once.
QCoro::Task<> endSupportChat(SupportChatManager* manager) {
  appLog(QStringLiteral("[auth] reset-cs-session: no support chat view on this desktop; nothing to reset"));
  // The page was shown to the account that is leaving.
  manager->dispose();
  co_return;
}

void openMessageLink(const QString& url) {
  QCoro::Task<bool> opening = openInDesktopBrowser(url);
  Q_UNUSED(opening);
}

QCoro::Task<> takeMessagesRevision(AppMessageCoordinator* messages, ApiMeta meta, ApiMetaAnswer answer) {
  // A revision counts only if the session that asked is still the active one; an answer that comes
  // in after a sign-out or a change of account must not touch the next account's messages. Answers
  // whose meta names no revision are passed over.
  if (answer.generationActive && meta.appMessagesRevision) messages->onRevisionReceived(*meta.appMessagesRevision);
  co_return;
}

ChatOverlayPorts chatOverlayPorts(AppContext* ctx) {
  ChatOverlayPorts ports;
  // This desktop's chat has no page of its own, so no embed address.
  ports.addresses = [ctx](const QString& primary) { return contactAddresses(primary, knownSites(ctx), {}); };
  ports.siteUrl = [ctx] { return serviceSite(ctx); };
  return ports;
}

}  // namespace

SupportChatManager& composeSupport(AppContext& context) {
  // Every function here that needs the chat goes through this lookup and counts on it giving the
  // same manager each time.
  return context.service<SupportChatManager>();
}

void composeSupportChat(AppContext& context, QWidget* window) {
  AppContext* ctx = &context;
  SupportChatManager* manager = &composeSupport(context);
  manager->openSite = [ctx]() -> QCoro::Task<bool> {
    return ctx->service<EndpointService>().launchUrlViaWorkingDomain(serviceSite(ctx));
  };
  // The three surface callbacks share this one slot. The inner guarded pointer turns null by
  // itself if the window destroys the page, its child, before `remove` is called.
  auto page = std::make_shared<QPointer<ChatOverlayPage>>();
  QPointer<QWidget> host(window);
  manager->surface.insert = [manager, page, host, ctx] {
    // There is nothing to put the page on once the window is destroyed, so the caller gets an
    // exception and the slot is left as it was.
    if (!host) throw std::runtime_error("the window is gone");
    *page = new ChatOverlayPage(*manager, chatOverlayPorts(ctx), host);
  };
  AppMessagePopupGate& popups = context.service<AppMessagePopupGate>();
  // The gate's fields are set before the audit below looks at them.
  popups.messages = &context.service<AppMessageCoordinator>();
  popups.window = window;
  popups.openLink = openMessageLink;
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("SupportChatManager"), *manager);
  audit.check(QStringLiteral("AppMessagePopupGate"), popups);
  audit.check(QStringLiteral("ChatOverlayPorts"), chatOverlayPorts(ctx));
  manager->surface.rebuild = [page] {
    if (*page) (*page)->follow();
  };
  manager->surface.remove = [page] {
    // Deletion is deferred to the event loop, so `remove` may be called from one of the page's own
    // handlers. Clearing the slot at once makes a `rebuild` in between do nothing.
    if (*page) (*page)->deleteLater();
    *page = nullptr;
  };
}

void joinSupportBoundary(AppContext& context, AccountBoundaryHooks& hooks) {
  SupportChatManager* manager = &composeSupport(context);
  hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("reset-cs-session"),
                     [manager] { return endSupportChat(manager); });
}

void joinSupportHome(AppContext& context, HomePorts& ports, std::function<void(QWidget* page)> pushPage) {
  SupportChatManager* manager = &composeSupport(context);
  ports.openChat = [manager] { openCustomerServiceChat(*manager); };
  HelpPagePorts help;
  // Copies the function assigned just above, so the order of these lines matters: taken earlier,
  // the help page would get whatever the port held before.
  help.openChat = ports.openChat;
  help.openDiagnosis = diagnosisPageOpener(context);
  context.service<PortAudit>().check(QStringLiteral("HelpPagePorts"), help);
  ports.openHelp = [help, pushPage] {
    // The page is created without a parent, and `pushPage` takes it over. With no `pushPage`
    // nothing is created.
    if (pushPage) pushPage(new HelpPage(help));
  };
  AppMessageCoordinator* messages = &context.service<AppMessageCoordinator>();
  MessageCenterPorts centre;
  centre.pushPage = pushPage;
  centre.openLink = openMessageLink;
  context.service<PortAudit>().check(QStringLiteral("MessageCenterPorts"), centre);
  // The strip is made later, once for each parent the dashboard gives, so the lambda keeps its own
  // copy of the centre's ports.
  context.require<DashboardCards>().add(
      DashboardCardPlace::noticeList, QStringLiteral("messages.strip"), [messages, centre](QWidget* parent) {
        return new HomeMessageStrip(
            *messages, [messages, centre] {
              if (centre.pushPage) centre.pushPage(new MessageCenterPage(*messages, centre));
            },
            parent);
      });
}

void joinSupportTools(AppContext& context, ToolsRows& rows, std::function<void(QWidget* page)> pushPage) {
  SupportChatManager* manager = &composeSupport(context);
  rows.add(ToolsRowPlace::chat, QStringLiteral("support.chat"), [manager](QWidget* parent) {
    return toolsEntryRow(ToolsRowPlace::chat, [manager](QWidget*) { openCustomerServiceChat(*manager); }, parent);
  });
  AppMessageCoordinator* messages = &context.service<AppMessageCoordinator>();
  MessageCenterPorts centre;
  centre.pushPage = std::move(pushPage);
  centre.openLink = openMessageLink;
  context.service<PortAudit>().check(QStringLiteral("MessageCenterPorts"), centre);
  rows.add(ToolsRowPlace::messages, QStringLiteral("messages.centre"), [messages, centre](QWidget* parent) {
    auto open = [messages, centre] {
      if (centre.pushPage) centre.pushPage(new MessageCenterPage(*messages, centre));
    };
    auto watchUnread = [messages](std::function<void(int)> changed) -> std::shared_ptr<void> {
      // Reports the present count at once, so the badge is right before the first change. It must
      // come before the next line, which moves `changed` away.
      changed(messages->unreadCount.value());
      const int id = messages->unreadCount.subscribe(std::move(changed));
      // The pointer is null but the deleter still runs when the last owner lets go, and that ends
      // the subscription. Holders must keep the handle and must not test it for null to see
      // whether it is active.
      return std::shared_ptr<void>(nullptr, [messages, id](void*) { messages->unreadCount.unsubscribe(id); });
    };
    return toolsMessagesRow(open, watchUnread, parent);
  });
}

void joinAccountScreenSupport(AppContext& context, AccountScreenPorts& ports) {
  SupportChatManager* manager = &composeSupport(context);
  ports.openChat = [manager](QWidget*) { openCustomerServiceChat(*manager); };
}

void composeSupportMessages(AppContext& context, SignOutListener& signOut) {
  AppContext* ctx = &context;
  AppMessageCoordinator* messages = &context.service<AppMessageCoordinator>();
  // The argument is ignored; the services are looked up at each fetch.
  messages->fetch = [ctx](qint64) {
    return fetchAppMessages(&ctx->service<ApiClient>(), &ctx->service<EndpointService>());
  };
  // Given, like `fetch`, before the start step is registered, so that the coordinator is complete
  // when the session starts it.
  messages->prefs = &context.service<PreferencesStore>();
  context.service<PortAudit>().check(QStringLiteral("AppMessageCoordinator"), *messages);
  context.require<SessionStartSteps>().add(SessionStartStep::messages, QStringLiteral("AppMessageCoordinator.start"),
                                           [messages] { messages->start(); });
  signOut.add(SignOutStep::messages, QStringLiteral("AppMessageCoordinator.stop"), [messages] { messages->stop(); });
  AppMessagePopupGate* popups = &context.service<AppMessagePopupGate>();
  // A step of its own beside the stop above: the coordinator stops its work, while the gate lets
  // go of its listener. The next session needs showMessagesAfterTour again to listen.
  signOut.add(SignOutStep::messageListener, QStringLiteral("AppMessagePopupGate.detachListener"),
              [popups] { popups->detachListener(); });
  context.service<ApiClient>().metaHooks().addOwner(
      ApiMetaStep::sideEffects, QStringLiteral("AppMessageCoordinator.revision"),
      [messages](ApiMeta meta, ApiMetaAnswer answer) {
        return takeMessagesRevision(messages, std::move(meta), std::move(answer));
      });
}

QCoro::Task<> showMessagesAfterTour(AppContext* context, QCoro::Task<> tour) {
  // If the tour ends with an exception, it is rethrown here and the gate is not started.
  co_await std::move(tour);
  context->service<AppMessagePopupGate>().showPendingAndListen();
}

}  // namespace quorvex
