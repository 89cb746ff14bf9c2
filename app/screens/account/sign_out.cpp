#include "screens/account/sign_out.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "account/account_scope.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/account/account_page.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

QString cancelText() { return localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")); }

QPushButton* filled(QPushButton* button) {
  button->setProperty("kind", QStringLiteral("filled"));
  return button;
}

struct ConfirmQuestion {
  QString title;
  QString text;
  QString confirm;
  QWidget* extra = nullptr;
};

// True only for the confirm button; a barrier tap or Escape is a cancel.
QCoro::Task<bool> askConfirmation(QPointer<QWidget> context, ConfirmQuestion question) {
  std::function<QWidget*(DialogRoute&)> builder = [question](DialogRoute& route) {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(space::md);
    auto* text = plainLabel(question.text);
    text->setObjectName(QStringLiteral("confirmText"));
    text->setWordWrap(true);
    text->setFont(Theme::current().font(TextRole::bodyMedium));
    text->setProperty("textRole", QStringLiteral("muted"));
    text->setMinimumWidth(300);
    box->addWidget(text);
    if (question.extra) box->addWidget(question.extra);
    auto* card = new DialogCard(question.title, content);
    QPointer<DialogRoute> r(&route);
    card->addAction(cancelText(), [r] {
      if (r) r->close(false);
    });
    filled(card->addAction(question.confirm, [r] {
      if (r) r->close(true);
    }))->setObjectName(QStringLiteral("confirmButton"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

// The overlay lives from here to the end of the scope, also when it ends by
// an exception.
class OverlayScope {
 public:
  explicit OverlayScope(QWidget* anchor) {
    if (anchor && anchor->window()) overlay_ = new SignOutProgressOverlay(anchor->window());
  }
  ~OverlayScope() {
    if (overlay_) overlay_->deleteLater();
    if (overlay_) overlay_->hide();
  }
  OverlayScope(const OverlayScope&) = delete;
  OverlayScope& operator=(const OverlayScope&) = delete;

 private:
  QPointer<SignOutProgressOverlay> overlay_;
};

}  // namespace

QCoro::Task<SignOutAnswer> showSignOutConfirmDialog(QPointer<QWidget> context, bool offerChainClear) {
  auto ticked = std::make_shared<bool>(false);
  ConfirmQuestion question;
  question.title = localizedMessage(QStringLiteral("Sign out"), QStringLiteral("acctSignOut"));
  question.text = localizedMessage(QStringLiteral("Sign out of this account?"), QStringLiteral("acctSignOutQuestion")) +
              QStringLiteral("\n\n") +
              localizedMessage(QStringLiteral("Signing out disconnects you; your subscription and settings come back "
                                              "when you sign in again."),
                               QStringLiteral("acctSignOutExplain"));
  question.confirm = localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm"));
  if (offerChainClear) {
    auto* option = new QWidget;
    auto* box = new QVBoxLayout(option);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(space::xxs);
    auto* check = new QCheckBox(
        localizedMessage(QStringLiteral("Also clear the chained proxy settings"), QStringLiteral("acctClearChain")));
    check->setObjectName(QStringLiteral("clearChainCheck"));
    QObject::connect(check, &QCheckBox::toggled, check, [ticked](bool on) { *ticked = on; });
    auto* sub = plainLabel(localizedMessage(QStringLiteral("Includes proxy credentials; recommended on shared devices."),
                                            QStringLiteral("acctClearChainDesc")));
    sub->setWordWrap(true);
    sub->setFont(Theme::current().font(TextRole::bodySmall));
    sub->setProperty("textRole", QStringLiteral("muted"));
    sub->setContentsMargins(space::wide, 0, 0, 0);
    box->addWidget(check);
    box->addWidget(sub);
    question.extra = option;
  }
  auto asking = askConfirmation(context, std::move(question));
  const bool confirmed = co_await std::move(asking);
  co_return SignOutAnswer{confirmed, confirmed && *ticked};
}

SignOutProgressOverlay::SignOutProgressOverlay(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("signOutProgressOverlay"));
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  auto* spinnerRoom = new QWidget;
  spinnerRoom->setFixedSize(24, 24);
  column->addWidget(spinnerRoom, 0, Qt::AlignHCenter);
  column->addSpacing(space::lg);
  auto* text = plainLabel(localizedMessage(QStringLiteral("Signing out…"), QStringLiteral("acctSigningOut")));
  text->setObjectName(QStringLiteral("signOutProgressText"));
  text->setStyleSheet(QStringLiteral("color: white;"));
  text->setFont(Theme::current().font(TextRole::bodyLarge));
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch(1);
  column->setSpacing(0);
  spin_.setStartValue(0.0);
  spin_.setEndValue(1.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    turn_ = v.toReal();
    update();
  });
  spin_.start();
  window->installEventFilter(this);
  setGeometry(window->rect());
  show();
  raise();
  setFocus();
}

SignOutProgressOverlay* SignOutProgressOverlay::over(QWidget* window) {
  if (!window) return nullptr;
  for (auto* overlay : window->findChildren<SignOutProgressOverlay*>(Qt::FindDirectChildrenOnly))
    if (overlay->isVisible()) return overlay;
  return nullptr;
}

bool SignOutProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded) raise();
  return QWidget::eventFilter(watched, event);
}

void SignOutProgressOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.5411764705882353));
  const QWidget* room = findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
  if (!room) return;
  QPen pen(Qt::white, 2.5);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QRectF box = QRectF(room->geometry()).adjusted(1.25, 1.25, -1.25, -1.25);
  p.drawArc(box, int(-turn_ * 360 * 16), 270 * 16);
}

QCoro::Task<> signOutFromAccountPage(QPointer<QWidget> page, AccountScreenPorts ports) {
  bool chainConfigured = false;
  try {
    auto probing = ports.chainedExitConfigured();
    chainConfigured = co_await std::move(probing);
  } catch (...) {
    appLog(QStringLiteral("[account] chain probe before logout failed: ") + describeException(std::current_exception()));
  }
  if (!page) co_return;
  auto asking = showSignOutConfirmDialog(page, chainConfigured);
  const SignOutAnswer answer = co_await std::move(asking);
  if (!answer.confirmed || !page) co_return;
  OverlayScope overlay(page);
  if (answer.clearChainedExit) {
    try {
      auto reading = ports.lastLoginEmail();
      const std::optional<QString> email = co_await std::move(reading);
      std::optional<QString> scope;
      if (email && !email->isEmpty()) scope = accountScopeKey(*email);
      auto wiping = ports.wipeChainedExit(scope);
      co_await std::move(wiping);
    } catch (...) {
      appLog(QStringLiteral("[account] wipe chain config on logout failed (logout continues): ") +
             describeException(std::current_exception()));
    }
  }
  auto leaving = ports.logout();
  co_await std::move(leaving);
}

QCoro::Task<> confirmAndSignOut(QPointer<QWidget> settingsList, AccountScreenPorts ports) {
  ConfirmQuestion question;
  question.title = localizedMessage(QStringLiteral("Sign out"), QStringLiteral("acctSignOut"));
  question.text = localizedMessage(QStringLiteral("Sign out of this account?"), QStringLiteral("acctSignOutQuestion"));
  question.confirm = localizedMessage(QStringLiteral("Sign out"), QStringLiteral("acctConfirmSignOut"));
  auto asking = askConfirmation(settingsList, std::move(question));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !settingsList) co_return;
  OverlayScope overlay(settingsList);
  auto leaving = ports.logout();
  co_await std::move(leaving);
}

QCoro::Task<> confirmAndQuit(QPointer<QWidget> settingsList, AccountScreenPorts ports) {
  ConfirmQuestion question;
  question.title = localizedMessage(QStringLiteral("Quit"), QStringLiteral("acctQuitTitle"));
  question.text = localizedMessage(QStringLiteral("Quit the app completely? This disconnects you and closes the app."),
                               QStringLiteral("acctQuitQuestion"));
  question.confirm = localizedMessage(QStringLiteral("Quit"), QStringLiteral("acctConfirmQuit"));
  auto asking = askConfirmation(settingsList, std::move(question));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed) co_return;
  auto exiting = ports.handleExit();
  co_await std::move(exiting);
}

namespace {

QCoro::Task<> logEscapes(QCoro::Task<> running, QString label) {
  try {
    co_await std::move(running);
  } catch (...) {
    appLog(label + QStringLiteral(" failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace

void startLeaving(QCoro::Task<> task, QString tag) { logEscapes(std::move(task), std::move(tag)); }

UpdateCheckTile::UpdateCheckTile(AccountScreenPorts ports, QWidget* parent) : QWidget(parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("updateCheckTile"));
  const ColorScheme& s = Theme::current().scheme();
  QWidget* icon = rowIcon(IconName::refresh);
  dot_ = new QWidget;
  dot_->setObjectName(QStringLiteral("updateDot"));
  dot_->setFixedSize(8, 8);
  // A round dot in the error colour beside the row.
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(s.error.name()).arg(radius::xs));
  QPointer<UpdateCheckTile> self(this);
  row_ = new ListItem({.title = localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("checkUpdate")),
                       .subtitle = QString(),
                       .leading = icon,
                       .trailing = dot_,
                       .onTap = [self] {
                         if (!self) return;
                         if (AppContext::current().service<UpdateStatus>().state().checking) return;
                         runManualUpdateCheck(self->ports_);
                       }});
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(row_);
  watch_ = AppContext::current().service<UpdateStatus>().bindableState().addNotifier([self] {
    if (self) self->refresh();
  });
  refresh();
}

QString UpdateCheckTile::subtitle() const {
  // Without an update service nothing was checked: never "latest".
  if (!ports_.manualUpdateCheck) return notAvailableText();
  const UpdateState state = AppContext::current().service<UpdateStatus>().state();
  if (state.checking) return localizedMessage(QStringLiteral("Checking..."), QStringLiteral("acctUpdateChecking"));
  // This desktop installs through the browser: a ready download is an offer.
  if (state.available || state.downloaded)
    return localizedMessage(QStringLiteral("A new version is available"), QStringLiteral("acctUpdateAvailable"));
  // "Latest" only once a check said so.
  if (!state.checked) return localizedMessage(QStringLiteral("Not checked yet"), QStringLiteral("acctUpdateNotChecked"));
  return localizedMessage(QStringLiteral("You are on the latest version"), QStringLiteral("acctUpdateLatest"));
}

void UpdateCheckTile::refresh() {
  const UpdateState state = AppContext::current().service<UpdateStatus>().state();
  if (row_->subtitleLabel()) row_->subtitleLabel()->setText(subtitle());
  dot_->setVisible(state.available || state.downloaded);
  row_->setCursor(state.checking ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

}  // namespace quorvex
