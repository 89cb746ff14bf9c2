#pragma once
// The customer-service chat and the in-app messages as process-wide
// services, in their starting state. This desktop has no embedded web view,
// so the chat's page never opens here; its state stays as it starts.
//
//   auto& messages = context.service<AppMessageCoordinator>();
//   badge.setCount(messages.unreadCount.value());
#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/json/json.h"
#include "foundation/observable_value.h"
#include "models/enums/screen_enums.h"
#include "support/support_session_guard.h"

namespace quorvex {

// Whether the chat page can embed the chat: checked once per run and kept
// by the manager. This desktop has no embedded web view.
enum class WebViewAvailability { checking, unavailable };

// Where the chat page lives in the window; joined by the root.
struct ChatOverlaySurface {
  // Builds the page into the window's root overlay.
  std::function<void()> insert;
  // The page follows the manager's `visible` again.
  std::function<void()> rebuild;
  std::function<void()> remove;
};

// The full-window chat page.
class SupportChatManager {
 public:
  // Kept this long while hidden before the page goes.
  static constexpr std::chrono::seconds kIdleDispose{900};

  bool visible = false;
  bool disposing = false;
  // Files written for the page, removed when it goes.
  QStringList temporaryFiles;
  // The chat's activity marker in the support folder while a chat runs;
  // the exit deletes it. Never set here: no chat runs in a web view.
  std::optional<QString> activityMarker;
  // Known once a page has checked; later pages take it.
  std::optional<WebViewAvailability> availability;

  ChatOverlaySurface surface;
  // The service's web site in the browser; false when it did not open.
  std::function<QCoro::Task<bool>()> openSite;
  // The idle timer's clock; the context's when none.
  Clock* clock = nullptr;

  SupportChatManager();
  ~SupportChatManager();

  // Opens the chat inside the window; when the page cannot be shown, the
  // service's web site. False when neither opened and the caller falls back.
  QCoro::Task<bool> openChat();
  QCoro::Task<bool> openServiceSiteInBrowser();

  // Throws what inserting the page throws.
  void showOverlay();
  // Hides the page and keeps it for the idle span.
  void hideOverlay();
  void dispose();
  bool hasEntry() const { return entry_; }
  bool idleTimerActive() const;

 private:
  bool entry_ = false;
  std::unique_ptr<Timer> idle_;
};

// Every "contact us" of the client: the chat and its fallbacks; the answer
// is not awaited.
void openCustomerServiceChat(SupportChatManager& manager);

// The chat's warm restore at sign-in ("login"), a slow start ("slow-init")
// or a fast start ("fast-start"): never eligible on this desktop.
WarmRestoreOutcome restoreWarmSupport(const QString& entry);

// The contact fallback's addresses, in order and without repeats: the
// primary, the service's known web sites, the chat page's own address.
QStringList contactAddresses(const QString& primary, const QStringList& webSites, const QString& chatPage);
// The fallback notice for `addresses`; `copied` whether they reached the clipboard.
QString contactFallbackText(const QStringList& addresses, bool copied);

// The chat kept alive in a hidden panel card.
class SupportChatHost {
 public:
  ObservableValue<int> unreadCount{0};
  // The latest message's text.
  ObservableValue<std::optional<QString>> latestPreview{std::nullopt};
  ObservableValue<bool> panelOpen{false};
  ObservableValue<SupportPanelLoadState> panelState{SupportPanelLoadState::loading};

  QSize panelSize{400, 560};
  bool ready = false;
  bool lifecycleObserver = false;
  // Raised by every disposal; a step begun before it stops.
  int generation = 0;
  int rebuildAttempts = 0;
  int pullAttempts = 0;
  // The user id last pushed into the page.
  QString pushedIdentity;
  SupportLifeState life;
};

// "[AppMessageCoordinator]": the service's short messages to the user,
// each the message object as the service sent it.
class AppMessageCoordinator {
 public:
  ObservableValue<QList<Json>> messages;
  ObservableValue<int> unreadCount{0};

  // Forced messages waiting for their pop-up.
  QList<qint64> popupQueue;
  bool started = false;
  bool fetchInFlight = false;
  QSet<qint64> readIds;
  QSet<qint64> popupShownIds;
};

}  // namespace quorvex
