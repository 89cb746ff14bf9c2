#include "screens/account/tun_authorization_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "state/state_container.h"
#include "tun_proxy/tun_authorization.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

TunAuthorizationCard::TunAuthorizationCard(StateContainer& state, TunAuthorizationPrompt& tun, QWidget* parent)
    : QWidget(parent), state_(state), tun_(tun) {
  setObjectName(QStringLiteral("tunAuthorizationCard"));
  setProperty("noticeHost", QStringLiteral("TunAuthorizationPrompt"));
  const StatusColor& tone = Theme::current().status().warning;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, space::sm);
  auto* frame = new QWidget(this);
  outer->addWidget(frame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(space::lg, space::md, space::md, space::md);
  row->setSpacing(space::md);
  auto* icon = plainLabel(frame);
  icon->setPixmap(iconPixmap(IconName::shield, tone.color, 20, devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignVCenter);
  title_ = plainLabel(localizedMessage("Turning on the VPN needs a one-time system authorization", "tunCardTitle"),
                      frame);
  title_->setWordWrap(true);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  title_->setFont(f);
  title_->setStyleSheet(QStringLiteral("color:%1;").arg(tone.onContainer.name()));
  row->addWidget(title_, 1);
  authorize_ = filledButton(localizedMessage("Authorize now", "tunCardAuthorize"),
                            QStringLiteral("tunAuthorizationCardAuthorize"),
                            [this] { tun_.openAuthorizationDialog(); });
  tintButton(authorize_, tone);
  row->addWidget(authorize_, 0, Qt::AlignVCenter);

  // Every input change re-decides (the core's authorization shows in its
  // status and the adapter); the listeners go with the card.
  QPointer<TunAuthorizationCard> self(this);
  auto changed = [self](const auto&, const auto&) {
    if (self) self->refresh();
  };
  watches_ << state.patchClashConfigProvider.listen(changed) << state.realTunEnableProvider.listen(changed)
           << state.coreStatusProvider.listen(changed);
  refresh();
}

QString TunAuthorizationCard::titleText() const { return title_->text(); }

void TunAuthorizationCard::refresh() {
  bool wanted = false;
  bool authorized = true;
  try {
    wanted = state_.patchClashConfigProvider.value().tun.enable;
    authorized = tun_.coreAuthorized();
  } catch (...) {
    appLog(QStringLiteral("[tun-auth] prompt card inputs failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  shown_ = wanted && !authorized;
  setVisible(shown_);
}

void TunAuthorizationCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().status().warning.container);
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -space::sm), radius::md, radius::md);
}

}  // namespace quorvex
