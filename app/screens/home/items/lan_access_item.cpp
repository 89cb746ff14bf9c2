/*
 * Draws a card that shows either the proxy address other devices can use or a sentence saying why
 * none is offered. The constructor builds both forms once, and refresh() decides between them from
 * the local IP and the proxy configuration, running at construction and again from the two
 * listeners. The choice lives in the visibility of the address row: bodyText() and copyAddress()
 * test that instead of working the state out again. A click travels from the row to copyAddress(),
 * which takes the text straight from the label, so what is copied is what is displayed.
 */
#include "screens/home/items/lan_access_item.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "state/state_container.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// A colon in the host can only mean IPv6 here. Without the brackets the port would read as one
// more group of the address.
QString lanAccessAddress(const QString& localAddress, int port) {
  const QString host = localAddress.contains(u':') ? u'[' + localAddress + u']' : localAddress;
  return host + u':' + QString::number(port);
}

namespace {

// Passes clicks back to the card. The card is both owner and parent, so Qt deletes the row along
// with it and the raw pointer stays valid for the row's lifetime.
class AddressRow : public QWidget {
 public:
  AddressRow(LanAccessAddressItem* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Qt sends the release to the widget where the press began, even if the pointer has since left
    // it. Checking the position lets the user cancel by dragging off the row before letting go.
    if (rect().contains(event->position().toPoint())) owner_->copyAddress();
  }

 private:
  LanAccessAddressItem* owner_;
};

}  // namespace

LanAccessAddressItem::LanAccessAddressItem(StateContainer& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::md, space::md, space::md, space::md);
  column->setSpacing(0);
  auto* title = plainLabel(localizedMessage(QStringLiteral("Address for other devices"), QStringLiteral("homeLanTitle")), this);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  column->addWidget(title);
  column->addSpacing(space::xs);
  body_ = plainLabel(this);
  body_->setWordWrap(true);
  column->addWidget(body_);
  row_ = new AddressRow(this, this);
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(0, space::xs, 0, space::xs);
  address_ = plainLabel(row_);
  QFont bold = Theme::current().font(TextRole::bodyLarge);
  bold.setBold(true);
  address_->setFont(bold);
  rowLayout->addWidget(address_, 1);
  rowLayout->addSpacing(space::sm);
  auto* copy = plainLabel(row_);
  copy->setPixmap(iconPixmap(IconName::copy, Theme::current().scheme().onSurfaceVariant, 18, devicePixelRatioF()));
  rowLayout->addWidget(copy);
  column->addWidget(row_);
  column->addSpacing(space::tight);
  auto* hint = hint_ = plainLabel(localizedMessage(QStringLiteral("In the Wi-Fi proxy settings of a phone, tablet or other computer, set the proxy server to the address above to share this computer's network (the device must be on the same local network)."), QStringLiteral("homeLanHint")),
                          this);
  hint->setWordWrap(true);
  hint->setFont(Theme::current().font(TextRole::bodySmall));
  hint->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(hint);
  watches_ << state_.localIpProvider.listen([this](const auto&, const auto&) { refresh(); });
  // refresh() reads just these two fields of the configuration, so a change to any other one is
  // ignored.
  watches_ << state_.patchClashConfigProvider.listen([this](const ClashConfig& a, const ClashConfig& b) {
    if (a.mixedPort != b.mixedPort || a.allowLan != b.allowLan) refresh();
  });
  // Fills in the first state. It must come after the labels and the row are created, since
  // refresh() dereferences them.
  refresh();
}

// The order of the tests matters: LAN access off wins even when an address is known, a missing
// value means the lookup has no result yet, and an empty string means it found no network. Only a
// non-empty address with LAN access on reaches the last branch.
void LanAccessAddressItem::refresh() {
  const std::optional<QString> local = state_.localIpProvider.value();
  const QColor secondary = Theme::current().scheme().onSurfaceVariant;
  // With LAN access off the core listens on loopback only: an address
  // offered then would not answer from any other device.
  const bool lanAllowed = state_.patchClashConfigProvider.value().allowLan;
  if (!lanAllowed) {
    body_->setText(localizedMessage(QStringLiteral("Other devices cannot connect while \"Allow LAN\" is off; turn it on in the advanced settings to share this computer's network."),
                                    QStringLiteral("homeLanOff")));
    body_->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
  } else if (!local) {
    body_->setText(localizedMessage(QStringLiteral("Getting this computer's address…"), QStringLiteral("homeLanFetching")));
    body_->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
  } else if (local->isEmpty()) {
    body_->setText(localizedMessage(QStringLiteral("No local network connection found; make sure this computer is on Wi-Fi or a wired network"), QStringLiteral("homeLanNoNetwork")));
    // An empty style sheet drops the muted colour a previous state may have set, so this message
    // appears in the label's normal colour.
    body_->setStyleSheet({});
  } else {
    address_->setText(lanAccessAddress(*local, state_.patchClashConfigProvider.value().mixedPort));
  }
  // Has to match the last branch above. Exactly one of the message and the row is shown, and the
  // hidden one may still hold text from an earlier state.
  const bool hasAddress = lanAllowed && local && !local->isEmpty();
  body_->setVisible(!hasAddress);
  row_->setVisible(hasAddress);
  // How to use the address says nothing while no address is offered.
  if (hint_) hint_->setVisible(lanAllowed);
}

// isHidden() reports the flag set by refresh(), whereas isVisible() would also be false while the
// window itself is not shown. The answer is therefore right before the card appears.
QString LanAccessAddressItem::bodyText() const { return row_->isHidden() ? body_->text() : address_->text(); }

void LanAccessAddressItem::copyAddress() {
  // The label keeps its last address while the row is hidden, so this stops a direct call from
  // copying an outdated one.
  if (row_->isHidden()) return;
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Thrown to share the handler below with failures of the copy itself. Both are logged and
    // return early, so the confirmation toast appears only after the text was handed over.
    if (!clipboard) throw std::runtime_error("no clipboard");
    clipboard->setText(address_->text());
  } catch (...) {
    appLog(QStringLiteral("[lan-access] 复制本机地址失败: ") + describeException(std::current_exception()));
    return;
  }
  showToast(localizedMessage(QStringLiteral("Address copied; paste it into the proxy settings of the other device"), QStringLiteral("homeLanCopied")), std::nullopt, false, std::chrono::seconds(2));
}

void LanAccessAddressItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().scheme().surfaceContainerHighest);
  p.drawRoundedRect(QRectF(rect()), radius::md, radius::md);
}

}  // namespace quorvex
