/*
 * Draws the support chat as a page over its window, with a connecting view and a browser hint in
 * one stack. On the first show start() settles whether a web view is available, keeps the answer
 * in the manager, and show() picks the view. The hint's button runs contactInBrowser(), which
 * falls back to a message with the contact addresses when the browser does not open. Visibility
 * belongs to the manager: follow() copies its flag, and the back button and back keys ask it to
 * hide the page.
 */
#include "screens/support/chat_overlay_page.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "shell/exit/safe_exit_page.h"
#include "support/support_services.h"
#include "ui_common/page/view_start.h"
#include "ui_common/page/overlay_route.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

constexpr std::chrono::milliseconds kFallbackNotice{8000};
constexpr int kSpinnerSize = space::xxxl + space::xs;
constexpr int kIconSize = space::xxxl * 2;

// Returns the label it was given, so that styling and adding to a layout fit in one expression.
QLabel* centred(QLabel* label, TextRole role, const QString& name) {
  label->setObjectName(name);
  label->setFont(Theme::current().font(role));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

QWidget* connectingView() {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  column->addWidget(new SpinnerView(kSpinnerSize, view), 0, Qt::AlignHCenter);
  column->addSpacing(space::lg);
  column->addWidget(centred(plainLabel(localizedMessage("Connecting to support...", "supportConnecting")),
                            TextRole::bodyMedium, QStringLiteral("chatConnecting")));
  column->addStretch(1);
  return view;
}

}  // namespace

// setText() reports no result, so reading the text back is the only check; a missing clipboard
// gives false as well.
ClipboardWrite systemClipboardWrite() {
  return [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    // Without a clipboard owner on the desktop the text does not stay.
    return clipboard->text() == text;
  };
}

// The result tells whether a message was shown, not whether the copy worked; that goes into the
// message text. Copying is tried first and only for two or more addresses, so the clipboard may
// have changed even when a missing bar makes this return false.
bool showContactFallback(PageMessageBar* bar, const QStringList& addresses, std::function<void()> retry,
                         const ClipboardWrite& copy) {
  bool copied = false;
  if (addresses.size() >= 2) {
    try {
      copied = copy && copy(addresses.join('\n'));
      // Throwing here sends a false answer down the same path as an exception from the copy
      // function or an empty one: a single warning is logged, and the message is still shown with
      // copied as false.
      if (!copied) throw std::runtime_error("the clipboard kept another text");
    } catch (...) {
      copied = false;
      appLog(QStringLiteral("[CustomerServiceProvider] clipboard write failed (showing the address instead): ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (!bar) {
    appLog(QStringLiteral("[CustomerServiceProvider] clipboard fallback could not be shown (no host surface): no "
                          "message bar"),
           LogLevel::warning);
    return false;
  }
  std::optional<MessageBarAction> action;
  // An empty retry leaves the message without a button.
  if (retry) action = MessageBarAction{localizedMessage("Retry", "supportRetry"), std::move(retry)};
  bar->hideMessage();
  bar->showMessage(contactFallbackText(addresses, copied), std::move(action), kFallbackNotice);
  return true;
}

// The manager is held by reference and must outlive the page. Without a window there is no event
// filter and no placing.
ChatOverlayPage::ChatOverlayPage(SupportChatManager& manager, ChatOverlayPorts ports, QWidget* window)
    : QWidget(window), manager_(manager), ports_(std::move(ports)), availability_(WebViewAvailability::checking) {
  setObjectName(QStringLiteral("chatOverlayPage"));
  setAutoFillBackground(true);
  body_ = new QStackedWidget;
  // The order of adding matters: show() selects by index, 0 for this view and 1 for the browser
  // hint.
  body_->addWidget(connectingView());

  auto* unsupported = new QWidget;
  auto* column = new QVBoxLayout(unsupported);
  column->setContentsMargins(space::xxl, 0, space::xxl, 0);
  column->addStretch(1);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::help, Theme::current().scheme().onSurfaceVariant, kIconSize,
                             devicePixelRatioF()));
  column->addWidget(mark, 0, Qt::AlignHCenter);
  column->addSpacing(space::lg);
  column->addWidget(centred(plainLabel(localizedMessage("Embedded support is not available on this system",
                                                        "supportUnsupportedTitle")),
                            TextRole::titleMedium, QStringLiteral("chatUnsupportedTitle")));
  column->addSpacing(space::sm);
  column->addWidget(centred(plainLabel(localizedMessage("Please contact our support team in the browser.",
                                                        "supportUnsupportedHint")),
                            TextRole::bodyMedium, QStringLiteral("chatUnsupportedHint")));
  column->addSpacing(space::xl);
  column->addWidget(filledButton(localizedMessage("Contact support in the browser", "supportContactInBrowser"),
                                 QStringLiteral("chatContactInBrowser"), [this] { contactInBrowser(); }),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
  body_->addWidget(unsupported);

  auto* scaffold = new PageScaffold(localizedMessage("Online support", "toolsChat"), body_);
  scaffold->setShowBack(true);
  connect(scaffold, &PageScaffold::backRequested, this, [this] { manager_.hideOverlay(); });
  scaffold->setActions({iconButton(IconName::globe, localizedMessage("Open in browser", "supportOpenInBrowser"),
                                   [this] {
                                     // A QCoro task starts at once and runs on after its handle is
                                     // dropped, so nothing has to keep it.
                                     QCoro::Task<bool> opening = manager_.openServiceSiteInBrowser();
                                     Q_UNUSED(opening);
                                   })});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold);
  bar_ = new PageMessageBar(this);
  if (window) {
    // The page sets its own geometry, so it has to watch the window to keep covering it after a
    // resize.
    window->installEventFilter(this);
    place();
  }
  raise();
  follow();
  runOnFirstShow(this, [this] { start(); });
}

// Uses the parent without a null check, as both callers run only when there is a window. Only the
// top edge moves: in a window 700 high with a caption of 32, the page starts at 32 and is 668
// high.
void ChatOverlayPage::place() {
  // The window's own buttons stay reachable above the page.
  QWidget* window = parentWidget();
  setGeometry(window->rect().adjusted(0, windowCaptionHeight(window), 0, 0));
}

// The answer is stored in the manager, so a page created later with the same manager reuses it and
// skips the check.
void ChatOverlayPage::start() {
  if (manager_.availability) {
    show(*manager_.availability);
    return;
  }
  // No embedded web view on this desktop: the check answers at once.
  manager_.availability = WebViewAvailability::unavailable;
  show(WebViewAvailability::unavailable);
}

void ChatOverlayPage::show(WebViewAvailability availability) {
  availability_ = availability;
  body_->setCurrentIndex(availability == WebViewAvailability::checking ? 0 : 1);
}

// Raising puts the page above siblings added since, and the focus is needed for the back keys to
// reach this page.
void ChatOverlayPage::follow() {
  setVisible(manager_.visible);
  if (manager_.visible) {
    raise();
    setFocus();
  }
}

void ChatOverlayPage::contactInBrowser() {
  // The page and manager are passed as parameters because a coroutine keeps copies of those in its
  // frame, while captures would be gone with the lambda when this function returns. The QPointer
  // turns null if the page is deleted during the wait.
  auto run = [](QPointer<ChatOverlayPage> self, SupportChatManager* manager) -> QCoro::Task<> {
    QCoro::Task<bool> opening = manager->openServiceSiteInBrowser();
    const bool opened = co_await std::move(opening);
    // Must stay ahead of each use of self: after the wait the page may no longer exist.
    if (opened || !self) co_return;
    // Both ports are optional. Without them the primary address is empty and the list comes from
    // contactAddresses() alone.
    const QString primary = self->ports_.siteUrl ? self->ports_.siteUrl() : QString();
    const QStringList addresses =
        self->ports_.addresses ? self->ports_.addresses(primary) : contactAddresses(primary, {}, {});
    showContactFallback(self->bar_, addresses, {}, self->ports_.copy);
  };
  QCoro::Task<> task = run(QPointer<ChatOverlayPage>(this), &manager_);
  Q_UNUSED(task);
}

// The event is only observed and goes on to the base class, so the window still handles its own
// resize.
bool ChatOverlayPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

namespace {

// Escape counts with any modifiers, Left only when Alt is among them, so Ctrl+Alt+Left is a back
// key too.
bool isBackKey(const QKeyEvent* key) {
  return key->key() == Qt::Key_Escape || (key->key() == Qt::Key_Left && key->modifiers() & Qt::AltModifier);
}

}  // namespace

// Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press instead of a
// shortcut, and it then arrives in keyPressEvent. A hidden page leaves the key to the shell.
bool ChatOverlayPage::event(QEvent* event) {
  // The shell's window-wide back shortcut would take the key first and go
  // back on the page under this one.
  if (event->type() == QEvent::ShortcutOverride && isVisible() && isBackKey(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void ChatOverlayPage::keyPressEvent(QKeyEvent* event) {
  // The back key hides the chat; it stays for a while.
  if (isBackKey(event)) {
    manager_.hideOverlay();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quorvex
