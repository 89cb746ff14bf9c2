#include "screens/account/tun_authorization_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "startup/startup_coordinator.h"
#include "screens/account/dialog_fit.h"
#include "tun_proxy/tun_authorization.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

TunAuthorizationDialog::TunAuthorizationDialog(DialogRoute& route, std::function<void()> retry,
                                               bool unsupportedLocation, QBindable<CoordinatorState> startup,
                                               QWidget* parent)
    : DialogCard(QString(), plainLabel(), parent),
      route_(&route),
      retry_(std::move(retry)),
      unsupported_(unsupportedLocation),
      startup_(startup) {
  title_ = titleLabel();
  title_->setObjectName(QStringLiteral("tunDialogTitle"));
  body_ = static_cast<QLabel*>(content());
  body_->setObjectName(QStringLiteral("tunDialogBody"));
  body_->setFont(Theme::current().font(TextRole::bodyMedium));
  body_->setProperty("textRole", QStringLiteral("muted"));
  body_->setWordWrap(true);
  later_ = addAction({}, [this] { closeDialog(); });
  later_->setObjectName(QStringLiteral("tunDialogLater"));
  if (!unsupported_) {
    authorize_ = addAction({}, [this] { pressAuthorize(); });
    authorize_->setObjectName(QStringLiteral("tunDialogAuthorize"));
    authorize_->setProperty("kind", QStringLiteral("filled"));
  }
  QPointer<TunAuthorizationDialog> self(this);
  watch_ = startup_.addNotifier([self] {
    if (!self) return;
    self->rebuild();
    self->scheduleCheck();
  });
  rebuild();
  scheduleCheck();
}

QString TunAuthorizationDialog::title() const { return title_->text(); }
QString TunAuthorizationDialog::body() const { return body_->text(); }

void TunAuthorizationDialog::rebuild() {
  const TunAuthorizeFailureKind kind =
      unsupported_ ? TunAuthorizeFailureKind::linuxUnsupportedLocation : TunAuthorizeFailureKind::linuxNeedsAuthorization;
  title_->setText(unsupported_ ? localizedMessage(QStringLiteral("This version needs installing before it can be "
                                                                 "authorized"),
                                                  QStringLiteral("tunDialogInstallFirst"))
                               : localizedMessage(QStringLiteral("Turn on the virtual adapter"),
                                                  QStringLiteral("tunDialogTitle")));
  body_->setText(tunAuthorizationNotice(kind).message);
  later_->setText(localizedMessage(QStringLiteral("Not now"), QStringLiteral("tunDialogNotNow")));
  if (authorize_) {
    const bool ready = startup_.value().kind == CoordinatorState::Kind::ready;
    authorize_->setText(ready ? localizedMessage(QStringLiteral("Authorize now"), QStringLiteral("tunDialogAuthorize"))
                              : localizedMessage(QStringLiteral("Preparing…"), QStringLiteral("tunDialogPreparing")));
    authorize_->setEnabled(ready);
  }
  fitDialogCard(this, 440);
}

void TunAuthorizationDialog::pressAuthorize() {
  if (startup_.value().kind != CoordinatorState::Kind::ready) return;
  if (retry_) retry_();
  closeDialog();
}

void TunAuthorizationDialog::scheduleCheck() {
  QPointer<TunAuthorizationDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->route_ || self->route_->isClosed()) return;
    const CoordinatorState::Kind kind = self->startup_.value().kind;
    if (kind == CoordinatorState::Kind::idle || kind == CoordinatorState::Kind::failed) self->closeDialog();
  });
}

void TunAuthorizationDialog::closeDialog() {
  if (route_ && !route_->isClosed()) route_->close(std::nullopt);
}


QCoro::Task<> showTunAuthorizationDialog(std::function<void()> retry, bool unsupportedLocation,
                                         QBindable<CoordinatorState> startup, QPointer<QWidget> context) {
  std::function<QWidget*(DialogRoute&)> builder = [retry, unsupportedLocation, startup](DialogRoute& route) {
    auto* dialog = new TunAuthorizationDialog(route, retry, unsupportedLocation, startup);
    QTimer::singleShot(0, dialog, [dialog] { fitDialogCard(dialog, 440); });
    return dialog;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

void useTunAuthorizationDialog(AppContext& context) {
  AppContext* owner = &context;
  context.service<TunAuthorizationService>().ports().showDialog = [owner](std::function<void()> retry,
                                                                          bool unsupportedLocation) {
    showTunAuthorizationDialog(std::move(retry), unsupportedLocation,
                               owner->require<StartupCoordinator>().bindableState());
  };
}

}  // namespace quorvex
