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
#include <optional>

#include "foundation/json/json.h"
#include "foundation/observable_value.h"
#include "models/enums/screen_enums.h"
#include "support/support_session_guard.h"

namespace quorvex {

// The full-window chat page.
class SupportChatManager {
 public:
  bool visible = false;
  bool disposing = false;
  // Files written for the page, removed when it goes.
  QStringList temporaryFiles;
  // The chat's activity marker in the support folder while a chat runs;
  // the exit deletes it.
  std::optional<QString> activityMarker;

  // Opens the chat inside the window; false when it cannot (no embedded
  // web view here), and the caller goes to the service's web site.
  QCoro::Task<bool> openChat();
};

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
