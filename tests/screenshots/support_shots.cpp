// Photographs the customer-service screens: the chat page while it checks
// (connecting) and on this desktop (not supported), and its contact notice
// when the browser did not open; the help page, closed and with two
// answers open. Chinese and English, wide and narrow,
// light and dark.
//
//   quorvex_support_screenshots <output folder>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "screens/support/chat_overlay_page.h"
#include "screens/support/help_entry_card.h"
#include "screens/support/help_page.h"
#include "screens/support/message_strip.h"
#include "shot_program.h"
#include "support/support_services.h"

using namespace quorvex;

namespace {

struct ChatShot {
  std::optional<WebViewAvailability> availability;
  bool notice = false;
};

// The chat page over a backdrop, as the window shows it.
QWidget* chatPage(SupportChatManager& manager, const ChatShot& shot) {
  manager.dispose();
  manager.availability = shot.availability;
  auto* host = new QWidget;
  auto* backdrop = shots::backdropPage(QStringLiteral("Quorvex"));
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(backdrop);
  manager.openSite = []() -> QCoro::Task<bool> { co_return false; };
  manager.surface.insert = [&manager, host, shot] {
    ChatOverlayPorts ports;
    ports.siteUrl = [] { return QStringLiteral("https://quorvex.example"); };
    ports.addresses = [](const QString& primary) {
      return contactAddresses(primary, {QStringLiteral("https://b.quorvex.example")}, {});
    };
    ports.copy = [](const QString&) { return true; };
    const QStringList addresses = ports.addresses(ports.siteUrl());
    auto* page = new ChatOverlayPage(manager, std::move(ports), host);
    if (shot.notice) showContactFallback(page->messageBar(), addresses, {}, [](const QString&) { return true; });
  };
  manager.surface.rebuild = [] {};
  manager.surface.remove = [] {};
  manager.showOverlay();
  return host;
}

// The dashboard's strip over a plain page: three unread messages, the first
// with a title long enough to take its two lines.
QWidget* stripPage(AppMessageCoordinator& messages) {
  QList<AppMessage> list;
  for (qint64 id = 1; id <= 3; ++id) {
    AppMessage m;
    m.id = id;
    m.title = id == 1 ? QStringLiteral("系统维护通知：本周六凌晨 2:00 至 4:00 部分线路将进行升级维护，期间可能短暂中断，请提前切换线路")
                      : QStringLiteral("消息 %1").arg(id);
    list << m;
  }
  messages.messages.set(list);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new HomeMessageStrip(messages, {}));
  column->addStretch(1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  SupportChatManager manager;
  AppMessageCoordinator messages;
  const QList<shots::PageShot> list = {
      {"chat_connecting", [&] { return chatPage(manager, {WebViewAvailability::checking}); }, {}},
      {"chat_unsupported", [&] { return chatPage(manager, {}); }, {}},
      {"chat_contact_notice", [&] { return chatPage(manager, {std::nullopt, true}); }, {}},
      {"message_strip", [&] { return stripPage(messages); }, {}},
      {"help", [] { return new HelpPage({}); }, {}},
      {"help_open", [] { return new HelpPage({}); },
       [](QWidget* page) {
         auto* help = static_cast<HelpPage*>(page);
         help->cards().at(1)->setExpanded(true);
         help->cards().at(11)->setExpanded(true);
         // The bottom of the list: the port answer and the two buttons.
         QCoreApplication::processEvents();
         if (auto* area = help->findChild<QScrollArea*>(QStringLiteral("helpList")))
           area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
       }},
  };
  program.forEachVariant([&](const shots::ShotVariant& variant) { program.shootAll(list, variant); });
  return program.finish();
}
