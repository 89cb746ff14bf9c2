/*
 * Shows a button, a spinner and a line of feedback, all derived from the payment confirmation read
 * through the ports. The constructor builds the widgets, subscribes to confirmation and account
 * changes and then calls refresh(), which recomputes the whole display on every notification. A
 * click goes through tapped(), which starts a confirmation and refreshes at once. The panel keeps
 * no copy of the confirmation state, only the block reason and placement it was built with.
 */
#include "screens/account/account_status_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/json/enum_desc.h"
#include "screens/account/account_texts.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QString placementOrigin(AccountBlockDialogEntry placement) { return memberName(placement); }

AccountStatusPanel::AccountStatusPanel(AccountScreenPorts ports, std::optional<AccountBlockReason> reason,
                                       AccountBlockDialogEntry placement, bool feedback, std::function<void()> onTap,
                                       QWidget* parent)
    : QWidget(parent),
      ports_(std::move(ports)),
      reason_(reason),
      placement_(placement),
      feedback_(feedback),
      onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("accountStatusPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::xs);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::sm);
  // The watch callbacks are handed to the ports, so a notification arriving after the panel is
  // gone must find a null pointer and do nothing.
  QPointer<AccountStatusPanel> self(this);
  button_ = makeButton(ButtonKind::tonal, confirmLabel(reason_), QStringLiteral("accountStatusConfirm"));
  connect(button_, &QPushButton::clicked, this, [self] {
    if (self) self->tapped();
  });
  spinner_ = new RotatingIcon(IconName::refresh, space::lg, this);
  spinner_->setObjectName(QStringLiteral("accountStatusBusy"));
  const bool centred = placement_ == AccountBlockDialogEntry::placeholder;
  if (centred) row->addStretch(1);
  row->addWidget(spinner_);
  row->addWidget(button_);
  // The placeholder centres the row between two equal stretches, the account card pushes it to the
  // left, and the dialog gets a trailing stretch of factor 0.
  if (centred || placement_ == AccountBlockDialogEntry::dialog) row->addStretch(centred ? 1 : 0);
  else row->addStretch(1);
  column->addLayout(row);
  line_ = plainLabel(this);
  line_->setObjectName(QStringLiteral("accountStatusFeedback"));
  line_->setWordWrap(true);
  line_->setFont(Theme::current().font(TextRole::bodySmall));
  line_->setProperty("textRole", QStringLiteral("muted"));
  line_->setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
  column->addWidget(line_);

  if (ports_.attachPaymentConfirm) consumer_ = ports_.attachPaymentConfirm();
  const auto again = [self] {
    if (self) self->refresh();
  };
  if (ports_.watchPaymentConfirm) watches_ << ports_.watchPaymentConfirm(again);
  if (ports_.watchAccount) watches_ << ports_.watchAccount(again);
  // Comes last because it reads button_, spinner_ and line_, and it sets the state shown before
  // the first notification.
  refresh();
}

AccountStatusPanel::~AccountStatusPanel() = default;

bool AccountStatusPanel::busy() const {
  const PaymentConfirmStatus phase = ports_.paymentConfirm().phase;
  // Tested first, so a confirmation that ended in success reads as not busy even while an account
  // refresh is still running.
  if (phase == PaymentConfirmStatus::updated) return false;
  return phase == PaymentConfirmStatus::checking || (ports_.accountRefreshBusy && ports_.accountRefreshBusy());
}

// isHidden() reports the line's own flag, so the text is returned even when a parent has not been
// shown yet; isVisible() would be false then.
QString AccountStatusPanel::feedbackText() const { return line_->isHidden() ? QString() : line_->text(); }

void AccountStatusPanel::refresh() {
  // A host without a block shows nothing.
  const bool shown = reason_.has_value() || ports_.paymentConfirm().phase == PaymentConfirmStatus::updated;
  button_->setVisible(reason_.has_value());
  const bool isBusy = busy();
  button_->setEnabled(!isBusy);
  spinner_->setVisible(isBusy && reason_.has_value());
  spinner_->setSpinning(isBusy && reason_.has_value());
  const QString text = feedback_ && shown ? paymentConfirmFeedbackText(ports_.paymentConfirm(), reason_, placement_,
                                                                       statusDescriber(ports_))
                                          : QString();
  line_->setText(text);
  line_->setVisible(!text.isEmpty());
  // With neither the button nor a line the panel takes no room in its
  // host (after a renewal the card keeps no empty space).
  const bool anything = reason_.has_value() || !text.isEmpty();
  // hiddenEmpty_ records that the panel hid itself. Only then does it show itself again, so a
  // hide() made by the host is not undone by a later notification.
  if (!anything) {
    hide();
    hiddenEmpty_ = true;
  } else if (hiddenEmpty_) {
    hiddenEmpty_ = false;
    show();
  }
}

void AccountStatusPanel::tapped() {
  // Checked again here because the ports may have become busy since the last refresh() disabled
  // the button.
  if (busy()) return;
  if (onTap_) onTap_();
  ports_.startPaymentConfirm(placementOrigin(placement_));
  refresh();
}

}  // namespace quorvex
