/*
 * Shows a forced message in a modal dialog and records it once the dialog ends. The gate asks the
 * coordinator for a pending message and starts a detached coroutine that builds the card, waits
 * for it to close, frees the gate, marks the message shown and, only for the action button, opens
 * the link. While a pop-up is open its id sits in open_, which keeps a second one from stacking.
 * The coroutine and the list listener both hold a copy of the shared alive flag and test it before
 * touching the gate, which may be destroyed while they wait.
 */
#include "screens/support/message_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/support/message_center_page.h"
#include "support/support_services.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

constexpr int kMaxWidth = 480;
constexpr int kMaxBodyHeight = 320;
constexpr int kHeadIcon = space::xxl;
// The route result that tells the action button from the other closes. Those return a null
// QVariant, whose toString() is "" and so never equals "action".
const QString kAction = QStringLiteral("action");

// Builds the heading row and the scrolling text. The returned widget has no parent yet; the card
// that receives it takes it over. The close button holds the route through a QPointer, so a click
// after the route is gone does nothing.
QWidget* popupBody(const AppMessage& message, DialogRoute& route) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::sm);
  const MessageLevelLook look = messageLevelLook(message.level);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(look.icon, look.tone.color, kHeadIcon, box->devicePixelRatioF()));
  head->addWidget(mark, 0, Qt::AlignTop);
  auto* title = plainLabel(wrappableText(messageTitle(message)));
  title->setObjectName(QStringLiteral("messagePopupTitle"));
  title->setFont(Theme::current().font(TextRole::titleLarge));
  title->setWordWrap(true);
  head->addWidget(title, 1);
  QPointer<DialogRoute> r(&route);
  QToolButton* close = iconButton(IconName::close, localizedMessage("Close", "messagePopupClose"), [r] {
    if (r) r->close(QVariant());
  });
  close->setObjectName(QStringLiteral("messagePopupCloseButton"));
  head->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(head);

  // Only the message text scrolls: the heading and its close button stay in view however long the
  // content is.
  auto* area = new QScrollArea;
  area->setMaximumHeight(kMaxBodyHeight);
  QVBoxLayout* text = scrollingColumn(area, QMargins(), 0);
  auto* content = plainLabel(wrappableText(message.content));
  content->setObjectName(QStringLiteral("messagePopupContent"));
  content->setFont(Theme::current().font(TextRole::bodyMedium));
  content->setWordWrap(true);
  content->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->addWidget(content);
  text->addStretch(1);
  column->addWidget(area);
  return box;
}

}  // namespace

// One showing: the dialog, then the record, whichever way it closed.
struct MessagePopupRun {
  // A static coroutine whose parameters are copied into its frame, so the message and the alive
  // flag outlast the gate. The gate itself is a raw pointer and may be used after the wait only
  // once *alive has been checked.
  static QCoro::Task<> show(AppMessagePopupGate* gate, std::shared_ptr<bool> alive, AppMessage message) {
    // Empty unless the action can be opened. This one value decides both whether the button
    // appears and whether a link is opened afterwards.
    const QString actionUrl = hasOpenableAction(message) ? message.actionUrl : QString();
    std::function<QWidget*(DialogRoute&)> builder = [message, actionUrl](DialogRoute& route) -> QWidget* {
      auto* card = new DialogCard(messageTitle(message), popupBody(message, route));
      card->setObjectName(QStringLiteral("messagePopup"));
      // The card still receives the title, but popupBody draws its own heading with the level
      // icon, so the built-in label would show it twice.
      card->titleLabel()->hide();
      card->setMaximumWidth(kMaxWidth);
      QPointer<DialogRoute> r(&route);
      card->addAction(localizedMessage("Got it", "messagePopupGotIt"), [r] {
        if (r) r->close(QVariant());
      })->setObjectName(QStringLiteral("messagePopupGotIt"));
      if (!actionUrl.isEmpty()) {
        const QString label =
            message.actionLabel.isEmpty() ? localizedMessage("View now", "messageActionDefault") : message.actionLabel;
        QPushButton* act = card->addAction(label, [r] {
          if (r) r->close(QVariant(kAction));
        });
        act->setObjectName(QStringLiteral("messagePopupAction"));
        act->setProperty("kind", QStringLiteral("filled"));
      }
      return card;
    };
    // Stays empty when the dialog throws. The code below then still clears open_ and records the
    // message, but opens no link.
    std::optional<QVariant> result;
    try {
      auto shown = showAppDialogRoute(std::move(builder), gate->window);
      result = co_await std::move(shown);
    } catch (...) {
      appLog(QStringLiteral("[app_message_popup] _showPopup threw ") + describeException(std::current_exception()) +
                 QStringLiteral(" (fail-open; home not broken)"),
             LogLevel::warning);
    }
    if (!*alive) co_return;
    // Cleared before the message is recorded, so a list update set off by the recording finds the
    // gate free for the next pending message.
    gate->open_.reset();
    // Escape, the barrier, the close button, "知道了" and the action all
    // end here: the message is recorded once.
    try {
      if (gate->messages) gate->messages->markPopupShown(message.id);
    } catch (...) {
      appLog(QStringLiteral("[app_message_popup] markPopupShown(dismiss) threw ") +
                 describeException(std::current_exception()) +
                 QStringLiteral(" (fail-open; will re-prompt next launch — popup_shown_ids idempotent)"),
             LogLevel::warning);
    }
    // The link opens after the recording, so a throwing openLink cannot keep the message pending.
    if (result && result->toString() == kAction && !actionUrl.isEmpty() && gate->openLink) {
      try {
        gate->openLink(actionUrl);
      } catch (...) {
        appLog(QStringLiteral("[app_message_popup] _safeOpen(%1) threw ").arg(actionUrl.left(200)) +
                   describeException(std::current_exception()) + QStringLiteral(" (fail-open)"),
               LogLevel::warning);
      }
    }
  }
};

AppMessagePopupGate::AppMessagePopupGate() = default;

// The coordinator may already be gone (both live until the process ends):
// the listener checks the flag instead of being removed here.
AppMessagePopupGate::~AppMessagePopupGate() { *alive_ = false; }

// Does nothing without a coordinator, without a pending message or while a pop-up is open, so it
// can be called on every list change.
void AppMessagePopupGate::showIfPending() {
  if (!messages) return;
  std::optional<AppMessage> pending;
  try {
    pending = messages->pendingForcePopup();
  } catch (...) {
    appLog(QStringLiteral("[app_message_popup] pendingForcePopup threw ") + describeException(std::current_exception()) +
               QStringLiteral(" (fail-open; no popup shown, message stays in inbox)"),
           LogLevel::warning);
    return;
  }
  // The open pop-up's message stays pending until it closes: no second one.
  if (!pending || open_) return;
  // Set before the coroutine starts, because a QCoro task runs at once up to its first wait and a
  // list update during that time must already see the gate as taken.
  open_ = pending->id;
  // Dropping the task object does not stop the coroutine; it finishes by itself when the dialog
  // closes.
  QCoro::Task<> showing = MessagePopupRun::show(this, alive_, *pending);
  Q_UNUSED(showing);
}

void AppMessagePopupGate::attachListener() {
  if (listener_ || !messages) return;
  // The flag is captured by value beside this, so it can still be read when the gate is gone and
  // this dangles.
  listener_ = messages->messages.subscribe([this, alive = alive_](const QList<AppMessage>&) {
    if (!*alive) return;
    try {
      showIfPending();
    } catch (...) {
      appLog(QStringLiteral("[auth_gate] AppMessagePopupGate.showIfPending(listener) threw ") +
                 describeException(std::current_exception()) +
                 QStringLiteral(" (fail-open; listener will fire again on next message update)"),
             LogLevel::warning);
    }
  });
}

void AppMessagePopupGate::showPendingAndListen() {
  try {
    showIfPending();
  } catch (...) {
    appLog(QStringLiteral("[auth_gate] AppMessagePopupGate.showIfPending(post-tour) threw ") +
               describeException(std::current_exception()) +
               QStringLiteral(" (fail-open; listener attached below will retry on next message update)"),
           LogLevel::warning);
  }
  // Attached after the first attempt: open_ is already set if a pop-up came up, so an early
  // notification cannot open another.
  attachListener();
}

// Zero is the "not listening" value, so a later attachListener can subscribe again.
void AppMessagePopupGate::detachListener() {
  if (listener_ && messages) messages->messages.unsubscribe(listener_);
  listener_ = 0;
}

}  // namespace quorvex
