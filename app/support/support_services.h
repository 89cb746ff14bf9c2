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

#include "api/api_hosts.h"
#include "foundation/async/clock.h"
#include "foundation/async/revision_gate.h"
#include "foundation/json/json.h"
#include "foundation/observable_value.h"
#include "models/enums/screen_enums.h"
#include "support/support_session_guard.h"
#include "foundation/port_audit.h"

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
 public:
  QV_PORTS(openSite)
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

// One of the service's short messages to the user, as read from the answer.
struct AppMessage {
  qint64 id = 0;
  QString title;
  QString content;
  // "security", "maintenance", "promo" or any other the service sends.
  QString level = QStringLiteral("info");
  bool isPinned = false;
  bool isForcePopup = false;
  QString actionUrl;
  QString actionLabel;
  // Epoch seconds; 0: never expires / no time.
  qint64 expireAt = 0;
  qint64 createdAt = 0;
  bool unexpiredAt(qint64 nowSeconds) const { return expireAt == 0 || nowSeconds < expireAt; }
  bool operator==(const AppMessage&) const = default;
};

// The answer's messages: entries that are not objects or have no id above
// 0 are skipped; a non-list gives none. Texts lose their bidirectional
// controls; an action link not on `linkHosts` (isServiceHostLink) is
// dropped and logged.
QList<AppMessage> parseAppMessages(const Json& data, const LinkHosts& linkHosts);

// Whether the message's action is an https address a button may open.
bool hasOpenableAction(const AppMessage& message);

// What a fetch of the message list brought: the code, the list and the
// revision the answer's meta named.
struct AppMessageFetch {
  int code = -1;
  QString message;
  QList<AppMessage> messages;
  std::optional<qint64> revision;
};

class ApiClient;
class EndpointService;
class PreferencesStore;

// One fetch of the service's message list: the answer's code and message,
// its list read against the service's link hosts when it succeeded, and the
// revision its meta names, whether it succeeded or not.
QCoro::Task<AppMessageFetch> fetchAppMessages(ApiClient* api, const EndpointService* endpoints);

// "[AppMessageCoordinator]": the service's short messages to the user while
// signed in. The read marks are the signed-in account's (the account-scope
// switch moves them at each change of account; `start` reads them again);
// the pop-up shown marks and the revision are kept per installation.
class AppMessageCoordinator {
 public:
  static constexpr std::chrono::seconds kFirstFetch{3};
  static constexpr std::chrono::seconds kCoolDown{60};

  // The visible (unexpired) messages, in the answer's order.
  ObservableValue<QList<AppMessage>> messages;
  ObservableValue<int> unreadCount{0};

  bool started = false;
  // Followed by the message centre's refresh indicator.
  ObservableValue<bool> fetchInFlight{false};
  QSet<qint64> readIds;
  QSet<qint64> popupShownIds;

  // Joined by the root: the list's fetch, the preference store, the clock.
  std::function<QCoro::Task<AppMessageFetch>(qint64 revision)> fetch;
  PreferencesStore* prefs = nullptr;
  Clock* clock = nullptr;

  AppMessageCoordinator();
  ~AppMessageCoordinator();

  void start();
  void stop();
  void onRevisionReceived(qint64 revision);
  void refreshNow();
  void markRead(qint64 id);
  // Every held message, expired ones included.
  void markAllRead();
  // Recorded once its pop-up closed; it counts as read too.
  void markPopupShown(qint64 id);
  // The first held forced message, unexpired and not yet shown as a pop-up;
  // read or not. None while stopped.
  std::optional<AppMessage> pendingForcePopup() const;
  bool isRead(qint64 id) const { return readIds.contains(id); }
  std::optional<qint64> lastRevision() const { return lastRevision_; }
  const QList<AppMessage>& held() const { return held_; }
  bool coolingDown() const;

 private:
  Clock& clockRef() const;
  qint64 nowSeconds() const;
  void publish();
  void saveIds(const QString& key, const QSet<qint64>& ids);
  void fetchForRevision(qint64 revision);
  static QCoro::Task<> runFetch(AppMessageCoordinator* self, std::shared_ptr<bool> alive, int session,
                                qint64 revision);

  // Whether an announced revision needs a fetch.
  bool wantsRevision(qint64 revision) const;
  RevisionGate& announced();

  std::optional<qint64> lastRevision_;
  // Fetches that announcements start, at most one a minute.
  std::unique_ptr<RevisionGate> announced_;
  QList<AppMessage> held_;
  std::optional<qint64> coolDownUntilMs_;
  bool fetched_ = false;
  std::unique_ptr<Timer> firstFetch_;
  // Raised by every stop: an answer of an earlier session is dropped.
  int session_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
 public:
  QV_PORTS(fetch)
};

}  // namespace quorvex
