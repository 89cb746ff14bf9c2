#include "screens/home/quick_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/enums/screen_enums.h"
#include "screens/home/status_card/status_card_controller.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

void runPurchaseEntry(HomeContext& home, const QString& source) {
  const StatusCardView view = home.statusCards ? home.statusCards->view() : StatusCardView{};
  switch (purchaseEntry(view)) {
    case PurchaseEntry::inAppShop:
      if (home.ports.openShop) home.ports.openShop();
      return;
    case PurchaseEntry::webPage: {
      const QString path = view.path.value_or(QString());
      appLog(QStringLiteral("[status-card] purchase entry on ") + source + QStringLiteral(" → web ") + path);
      if (home.statusCards) home.statusCards->openWebPage(path, source);
      else if (home.ports.openWebPage) home.ports.openWebPage(path, source);
      return;
    }
    case PurchaseEntry::none:
      appLog(QStringLiteral("[status-card] purchase entry on ") + source +
             QStringLiteral(" clicked while the rule is none → ignored"));
      return;
  }
}

void runStatusCardAction(HomeContext& home, const StatusAction& action, const QString& source) {
  const QString label = actionLabel(action);
  const StatusCardView view = home.statusCards ? home.statusCards->view() : StatusCardView{};
  if (!isStatusCardActionOffered(view, action)) {
    appLog(QStringLiteral("[status-card] action \"%1\" on %2 no longer offered → refresh only").arg(label, source));
    if (home.statusCards) home.statusCards->onUserAction(StatusCardTrigger::manualRefresh);
    return;
  }
  appLog(QStringLiteral("[status-card] action \"%1\" (%2) on %3").arg(label, actionKind(action), source));
  try {
    if (std::holds_alternative<ChatAction>(action)) {
      if (home.ports.openChat) home.ports.openChat();
    } else if (const auto* web = std::get_if<WebAction>(&action)) {
      if (home.statusCards) home.statusCards->openWebPage(web->path, source);
      else if (home.ports.openWebPage) home.ports.openWebPage(web->path, source);
    } else if (const auto* upgrade = std::get_if<UpgradeAction>(&action); upgrade && home.ports.openShopFor) {
      home.ports.openShopFor(upgrade->shopIds, QString());
    } else if (const auto* shop = std::get_if<ShopAction>(&action); shop && home.ports.openShopFor) {
      home.ports.openShopFor({}, shop->category);
    } else if (home.ports.openShop) {
      home.ports.openShop();
    }
  } catch (...) {
    const QString what = std::holds_alternative<ChatAction>(action) ? QStringLiteral("chat") : QStringLiteral("shop");
    appLog(QStringLiteral("[status-card] open %1 from %2 failed: %3\n")
               .arg(what, source, describeException(std::current_exception())));
  }
}

namespace {

class QuickActionTile : public QWidget {
 public:
  QuickActionTile(IconName icon, const QString& label, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(label);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::tight, space::snug, space::tight, space::snug);
    column->setSpacing(space::xxs);
    const ColorScheme& s = Theme::current().scheme();
    auto* iconLabel = plainLabel(this);
    iconLabel->setPixmap(iconPixmap(icon, s.primary, 20, devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(iconLabel);
    auto* text = plainLabel(label, this);
    QFont f = Theme::current().font(TextRole::labelSmall);
    f.setWeight(QFont::Medium);
    text->setFont(f);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(text);
  }
  void press() { onTap_(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::current().scheme().surfaceContainer);
    p.drawRoundedRect(QRectF(rect()), radius::md, radius::md);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

QuickActionsItem::QuickActionsItem(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (home_.statusCards) {
    connect(home_.statusCards, &StatusCardController::viewChanged, this, [this] {
      const QStringList before = tileLabels();
      rebuild();
      Q_UNUSED(before);
    });
  }
  rebuild();
}

void QuickActionsItem::rebuild() {
  delete row_;
  row_ = new QWidget(this);
  layout()->addWidget(row_);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::sm);
  const StatusCardView view = home_.statusCards ? home_.statusCards->view() : StatusCardView{};
  if (purchaseEntry(view) != PurchaseEntry::none) {
    row->addWidget(new QuickActionTile(IconName::cart, localizedMessage(QStringLiteral("Buy a plan"), QStringLiteral("homeBuyPlan")),
                                       [this] { runPurchaseEntry(home_, QStringLiteral("quick_actions")); }, row_),
                   1);
  }
  row->addWidget(new QuickActionTile(IconName::help, localizedMessage(QStringLiteral("Help"), QStringLiteral("homeHelp")),
                                     [this] {
                                       if (home_.ports.openHelp)
                                         home_.ports.openHelp();
                                       else
                                         showNotAvailable();
                                     },
                                     row_),
                 1);
  row->addWidget(new QuickActionTile(IconName::gift, localizedMessage(QStringLiteral("Invite & earn"), QStringLiteral("homeInvite")),
                                     [this] {
                                       if (home_.ports.openInvite) home_.ports.openInvite();
                                     },
                                     row_),
                 1);
}

QStringList QuickActionsItem::tileLabels() const {
  QStringList out;
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) out << w->objectName();
  return out;
}

void QuickActionsItem::pressTile(const QString& label) {
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->objectName() == label) static_cast<QuickActionTile*>(w)->press();
  }
}

}  // namespace quorvex
