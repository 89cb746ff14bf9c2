/*
 * Tells the user which local rules were left out, first as a card on the page and then, on
 * request, as a dialog that lists them. A change in the holder or in the current profile id leads
 * to rebuild(), which asks the holder whether its notice still counts and either builds a fresh
 * inner card or folds the widget to zero height. The dialog keeps its own reference to the notice
 * it was opened with and repeats that question while it stays open. Neither view edits a notice:
 * dismissing goes back to the holder.
 */
#include "screens/proxies/skipped_rules_notice.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/proxies/state_access.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {


}  // namespace

// Each rule gives two lines, the rule itself and its target, and an empty line parts one rule from
// the next. No rules give an empty string.
QString skippedRulesDetailsText(const SkippedLocalRulesNotice& notice) {
  QStringList blocks;
  for (const OmittedLocalRule& rule : notice.rules)
    blocks << QString::fromStdString(rule.line) + QLatin1Char('\n') +
                  localizedMessage("This time's target: {x}", "skippedRulesTarget", {QString::fromStdString(rule.target)});
  return blocks.join(QStringLiteral("\n\n"));
}

SkippedRulesNoticeCard::SkippedRulesNoticeCard(SkippedRulesNoticeHolder& holder, StateContainer& state,
                                               QWidget* parent)
    : QWidget(parent), holder_(holder), state_(state) {
  setObjectName(QStringLiteral("skippedRulesNotice"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  connect(&holder_, &SkippedRulesNoticeHolder::changed, this, &SkippedRulesNoticeCard::rebuild);
  QPointer<SkippedRulesNoticeCard> self(this);
  // The provider's listener is not a Qt connection with a receiver, so the guarded pointer turns a
  // call after the card's end into a no-op. The returned handle is kept in a member to last as
  // long as the card.
  profileWatch_ = state_.currentProfileIdProvider.listen(
      [self](const std::optional<qint64>&, const std::optional<qint64>&) {
        if (self) self->rebuild();
      });
  rebuild();
}

QString SkippedRulesNoticeCard::titleText() const { return title_ ? title_->text() : QString(); }

void SkippedRulesNoticeCard::rebuild() {
  const SkippedNoticePtr notice = holder_.current();
  const bool current = holder_.isNoticeCurrent(notice, state_.currentProfileIdProvider.value());
  // Compares the notice pointers, so an unrelated signal does not recreate widgets for a notice
  // already on show. A notice that is no longer current falls through, and folding an already
  // folded card changes nothing.
  if (current && notice == shown_) return;
  // The title label and the buttons are children of the inner card and go with it, so both
  // pointers are cleared before the early return below; titleText() then gives an empty string
  // instead of reading a dead label.
  delete card_;
  card_ = nullptr;
  title_ = nullptr;
  shown_ = current ? notice : nullptr;
  if (!shown_) {
    // Nothing to tell: the card takes no room at all.
    layout()->setContentsMargins(0, 0, 0, 0);
    setFixedHeight(0);
    return;
  }
  layout()->setContentsMargins(space::md, space::sm, space::md, space::xs);
  // The folded state pinned both the minimum and the maximum height to 0, so both have to be
  // released or the new card would stay squeezed to nothing.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  const ColorScheme& scheme = Theme::current().scheme();
  card_ = new QWidget;
  card_->setObjectName(QStringLiteral("skippedRulesCard"));
  card_->setAttribute(Qt::WA_StyledBackground);
  // An error-container fill on a frame: the kit's card has no such colour role.
  card_->setStyleSheet(QStringLiteral("#skippedRulesCard{background:%1;border-radius:%2px;}")
                           .arg(scheme.errorContainer.name())
                           .arg(radius::md));
  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(space::lg, space::md, space::sm, space::md);
  row->setSpacing(space::md);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::warning, scheme.onErrorContainer, 24, devicePixelRatioF()));
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xs);
  title_ = plainLabel(localizedMessage("The last configuration load skipped {x} local rules whose target does not exist.",
                        "skippedRulesTitle", {QString::number(shown_->rules.size())}));
  title_->setWordWrap(true);
  title_->setStyleSheet(QStringLiteral("color:%1;font-weight:600;").arg(scheme.onErrorContainer.name()));
  auto* subtitle = plainLabel(localizedMessage("Skipped rules may send traffic direct or lose a block they had; the next "
                                "configuration load checks again.",
                                "skippedRulesSubtitle"));
  subtitle->setWordWrap(true);
  subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(scheme.onErrorContainer.name()));
  texts->addWidget(title_);
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);
  QPointer<SkippedRulesNoticeCard> self(this);
  QPushButton* viewButton = compactActionButton(localizedMessage("View", "view"), [self] {
    if (self) self->view();
  });
  viewButton->setObjectName(QStringLiteral("local-rule-notice-view"));
  QToolButton* close = compactIconButton(IconName::close, localizedMessage("Close the notice", "skippedRulesDismiss"), [self] {
    if (self) self->dismiss();
  });
  close->setObjectName(QStringLiteral("local-rule-notice-dismiss"));
  row->addWidget(viewButton, 0, Qt::AlignVCenter);
  row->addWidget(close, 0, Qt::AlignVCenter);
  layout()->addWidget(card_);
}

// Passes on the notice that is shown, not whatever the holder has by then, so the dialog matches
// the card that was clicked. The task is not awaited here; the coroutine carries on by itself.
void SkippedRulesNoticeCard::view() {
  if (!isVisible() || !shown_) return;
  showSkippedRulesDetails(&holder_, &state_, shown_, QPointer<QWidget>(this));
}

// Touches no widget itself: the card is taken down only in rebuild(), once the holder no longer
// calls the notice current.
void SkippedRulesNoticeCard::dismiss() { holder_.dismissNotice(shown_); }

QCoro::Task<> showSkippedRulesDetails(SkippedRulesNoticeHolder* holder, StateContainer* state,
                                      SkippedNoticePtr notice, QPointer<QWidget> context) {
  // The holder may go away while the dialog is open and is therefore guarded. The state is kept as
  // a plain pointer, so it has to outlive the dialog.
  QPointer<SkippedRulesNoticeHolder> guard(holder);
  auto builder = [guard, state, notice](DialogRoute& route) -> QWidget* {
    auto* content = new QScrollArea;
    content->setObjectName(QStringLiteral("skippedRulesDetails"));
    content->setWidgetResizable(true);
    content->setFrameShape(QFrame::NoFrame);
    // 600 wide where the window has room; the card narrows it otherwise.
    content->setMinimumWidth(std::min(600, std::max(280, route.width() - 160)));
    // Together with the minimum above: a route 1000 wide gives a fixed 600, one of 700 allows 540
    // to 600, and one of 400 stops at the floor of 280.
    content->setMaximumWidth(600);
    content->setMaximumHeight(360);
    content->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    content->viewport()->setAutoFillBackground(false);
    auto* text = plainLabel();
    text->setAutoFillBackground(false);
    text->setStyleSheet(QStringLiteral("background:transparent;"));
    text->setObjectName(QStringLiteral("skippedRulesDetailsText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->setWidget(text);
    auto* card = new DialogCard(QString(), content);
    card->addAction(localizedMessage("Close", "skippedRulesClose"), [&route] { route.close(std::nullopt); });
    // The text label is captured as a plain pointer below, so this guard is tested before the
    // label is touched.
    QPointer<DialogCard> cardGuard(card);
    // Decided again on every change while the dialog stays open.
    auto fill = [guard, state, notice, cardGuard, text] {
      if (!cardGuard) return;
      // A holder that is gone counts as an expired notice. The same test covers a change of
      // profile, which the holder's own signal need not report.
      const bool current = guard && guard->isNoticeCurrent(notice, state->currentProfileIdProvider.value());
      cardGuard->titleLabel()->setText(current ? localizedMessage("The rules skipped last time", "skippedRulesDetailsTitle")
                                               : localizedMessage("The notice has changed", "skippedRulesChangedTitle"));
      text->setText(current ? skippedRulesDetailsText(*notice)
                            : localizedMessage("This notice has expired; close it to see the current one.",
                                "skippedRulesChangedBody"));
      cardGuard->setProperty("current", current);
    };
    // Sets title and text once by hand, since the dialog opens without any change to trigger it.
    fill();
    if (guard) QObject::connect(guard.data(), &SkippedRulesNoticeHolder::changed, card, fill);
    // The holder's connection ends with the card because the card is its context object; this
    // subscription has no such context and is released by hand when the card is destroyed. The
    // outer shared pointer lets the destroyed handler reset the very handle stored here.
    auto watch = std::make_shared<std::shared_ptr<void>>(
        state->currentProfileIdProvider.listen([fill](const std::optional<qint64>&, const std::optional<qint64>&) { fill(); }));
    QObject::connect(card, &QObject::destroyed, [watch] { watch->reset(); });
    return card;
  };
  QCoro::Task<std::optional<QVariant>> showing = showAppDialogRoute(builder, context);
  co_await std::move(showing);
}

}  // namespace quorvex
