#pragma once
// The chat page over the whole window: back hides it, the action opens the
// service's web site. The body waits while the page checks whether it can
// embed the chat, then (always on this desktop) says it cannot and offers
// the browser, with the contact fallback when even that fails.
//
//   auto* page = new ChatOverlayPage(manager, {.addresses = ...}, window);
//
// Its start (when it first shows) takes the manager's availability, or
// checks and leaves it there.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include "foundation/port_audit.h"

class QStackedWidget;

namespace quorvex {

class PageMessageBar;
class SupportChatManager;
enum class WebViewAvailability;

// Puts `text` on the clipboard; false when it did not get there.
using ClipboardWrite = std::function<bool(const QString& text)>;
ClipboardWrite systemClipboardWrite();

// The fallback notice over `bar` for 8 s, with "重试" when `retry` is given;
// the addresses go to the clipboard when there are 2 or more. False without
// a bar.
bool showContactFallback(PageMessageBar* bar, const QStringList& addresses, std::function<void()> retry = {},
                         const ClipboardWrite& copy = systemClipboardWrite());

struct ChatOverlayPorts {
  // The contact fallback's addresses with this primary first.
  std::function<QStringList(const QString& primary)> addresses;
  std::function<QString()> siteUrl;
  ClipboardWrite copy = systemClipboardWrite();
  QV_PORTS(addresses, siteUrl)
};

class ChatOverlayPage : public QWidget {
  Q_OBJECT
 public:
  ChatOverlayPage(SupportChatManager& manager, ChatOverlayPorts ports, QWidget* window);

  // Shown while the manager says visible.
  void follow();
  WebViewAvailability availability() const { return availability_; }
  PageMessageBar* messageBar() const { return bar_; }
  // The unsupported view's "在浏览器中联系客服".
  void contactInBrowser();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void start();
  void show(WebViewAvailability availability);
  void place();

  SupportChatManager& manager_;
  ChatOverlayPorts ports_;
  QStackedWidget* body_;
  PageMessageBar* bar_;
  WebViewAvailability availability_;
};

}  // namespace quorvex
