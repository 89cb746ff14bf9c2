#include "screens/home/post_update_banner.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"
#include "update/post_update_notice.h"

namespace quorvex {

double bannerVisibleFraction(const QWidget* host) {
  if (!host || !host->isVisible() || host->width() <= 0 || host->height() <= 0) return 0;
  const QRect card(host->mapToGlobal(QPoint(0, 0)), host->size());
  const QWidget* viewport = nullptr;
  for (const QWidget* w = host->parentWidget(); w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) {
      viewport = w;
      break;
    }
  }
  if (!viewport || viewport->width() <= 0 || viewport->height() <= 0) return 1;
  const QRect seen = card.intersected(QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()));
  if (seen.width() <= 0 || seen.height() <= 0) return 0;
  const double share = double(seen.width()) * seen.height() / (double(card.width()) * card.height());
  return std::clamp(share, 0.0, 1.0);
}

PostUpdateBanner::PostUpdateBanner(PostUpdateNoticeController& notice, QWidget* parent)
    : QWidget(parent), notice_(notice) {
  setObjectName(QStringLiteral("PostUpdateBanner"));
  setProperty("noticeHost", QStringLiteral("PostUpdateBanner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<PostUpdateBanner> self(this);
  watch_ = notice_.bindableVisible().addNotifier([self] {
    if (self) self->rebuild();
  });
  rebuild();
  // Checked once per process; a later host only attaches.
  notice_.maybeShow();
  generation_ = notice_.exposure().attachBanner([self]() -> std::optional<double> {
    if (!self) return std::nullopt;
    return bannerVisibleFraction(self->card_ ? self->card_ : self.data());
  });
}

PostUpdateBanner::~PostUpdateBanner() { notice_.exposure().detachBanner(generation_); }

void PostUpdateBanner::rebuild() {
  if (card_) {
    // The dismiss button of the old card may be what runs this.
    layout()->removeWidget(card_);
    card_->hide();
    card_->deleteLater();
  }
  card_ = nullptr;
  dismiss_ = nullptr;
  if (!notice_.visible()) {
    // Nothing to tell: no room taken.
    layout()->setContentsMargins(0, 0, 0, 0);
    setFixedHeight(0);
    return;
  }
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  layout()->setContentsMargins(0, 0, 0, space::md);
  notice_.exposure().setSubtreeEnabled(isEnabled());
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(space::lg, space::md, space::sm, space::md);
  row->setSpacing(space::md);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::check, Theme::current().status().success.color, 24, devicePixelRatioF()));
  row->addWidget(mark, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xxs);
  QLabel* title = plainLabel(localizedMessage(QStringLiteral("Update complete"), QStringLiteral("updBannerTitle")));
  title->setObjectName(QStringLiteral("postUpdateTitle"));
  QFont bold = Theme::current().font(TextRole::titleSmall);
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  texts->addWidget(title);
  QLabel* version = plainLabel(localizedMessage("Current version {x}", "updBannerVersion", {notice_.shownVersion()}));
  version->setObjectName(QStringLiteral("postUpdateVersion"));
  version->setFont(Theme::current().font(TextRole::bodyMedium));
  version->setProperty("textRole", QStringLiteral("muted"));
  texts->addWidget(version);
  row->addLayout(texts, 1);
  PostUpdateNoticeController* notice = &notice_;
  dismiss_ = iconButton(IconName::close, localizedMessage(QStringLiteral("Got it"), QStringLiteral("updBannerDismiss")),
                        [notice] { notice->clearPostUpdateMarker(QStringLiteral("user dismissed")); });
  dismiss_->setObjectName(QStringLiteral("postUpdateDismiss"));
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);
  auto* card = new SharedCard(inner);
  card->setObjectName(QStringLiteral("postUpdateCard"));
  card_ = card;
  layout()->addWidget(card_);
}

}  // namespace quorvex
