#include "screens/account/tun_authorization_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

TunAuthorizationCard::TunAuthorizationCard(TunAuthorizationCardPorts ports, QWidget* parent)
    : QWidget(parent), ports_(std::move(ports)) {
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
                            QStringLiteral("tunAuthorizationCardAuthorize"), [this] {
                              if (ports_.openDialog) ports_.openDialog();
                            });
  tintButton(authorize_, tone);
  row->addWidget(authorize_, 0, Qt::AlignVCenter);

  // Every input change re-decides; the listener goes with the card.
  if (ports_.watchInputs) {
    QPointer<TunAuthorizationCard> self(this);
    watch_ = ports_.watchInputs([self] {
      if (self) self->refresh();
    });
  }
  refresh();
}

QString TunAuthorizationCard::titleText() const { return title_->text(); }

void TunAuthorizationCard::refresh() {
  bool wanted = false;
  bool authorized = true;
  try {
    wanted = ports_.tunWanted && ports_.tunWanted();
    authorized = !ports_.authorized || ports_.authorized();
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
