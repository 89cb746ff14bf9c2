/*
 * Turns environment findings into notice cards and keeps a column of them in step with the state
 * holder. Each published list goes to rebuild, which discards the old cards and makes new ones in
 * list order. A card's close only calls the dismiss callback with the finding's id; the card
 * leaves when a list without that finding arrives.
 */
#include "screens/net_env/environment_cards.h"

#include <QVBoxLayout>

#include "models/diagnostic_report.h"
#include "state/state_holder.h"

#include "ui_common/theme/tokens.h"
#include "ui_common/views/notice_card.h"

namespace quorvex {

namespace {

NoticeSeverity severityOf(BlockerSeverity severity) {
  switch (severity) {
    case BlockerSeverity::critical: return NoticeSeverity::critical;
    case BlockerSeverity::warning: return NoticeSeverity::warning;
    case BlockerSeverity::info: return NoticeSeverity::info;
  }
  return NoticeSeverity::info;
}

}  // namespace

NoticeCard* sharedNoticeCard(const EnvBlockerResult& finding, std::function<void()> dismiss, QWidget* parent) {
  const DiagnosticFinding& f = finding.finding;
  // The texts in the interface's language; the Chinese ones are support's.
  QList<NoticeAction> actions;
  // The shown label wins whenever it is set, even if empty; an empty one gives no button rather
  // than falling back. A label without an action gives no button either.
  const std::optional<QString> label = f.shownActionLabel ? f.shownActionLabel : f.actionLabel;
  if (label && !label->isEmpty() && f.action) actions.append({*label, f.action});
  std::optional<QString> suggestion = f.shownSuggestion ? f.shownSuggestion : f.suggestion;
  auto* card = new NoticeCard(severityOf(finding.severity), f.shownTitle.value_or(f.title),
                              f.shownDetail.value_or(f.detail), suggestion, std::move(actions), std::move(dismiss),
                              parent);
  card->setProperty("findingId", f.id);
  return card;
}

EnvironmentBlockerCardList::EnvironmentBlockerCardList(const StateHolder<QList<EnvBlockerResult>>& findings,
                                                       std::function<void(QString id)> dismiss, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("environmentBlockerCardList"));
  // The cards line up with the pages' content under them.
  column_->setContentsMargins(space::md, 0, space::md, space::sm);
  column_->setSpacing(0);
  watch_ = findings.listen(
      [this](const QList<EnvBlockerResult>&, const QList<EnvBlockerResult>& next) { rebuild(next); }, true);
}

void EnvironmentBlockerCardList::rebuild(const QList<EnvBlockerResult>& findings) {
  for (NoticeCard* card : cards_) {
    // deleteLater leaves the card alive until the event loop runs, so it is hidden now to keep it
    // from being drawn beside its replacement.
    card->hide();
    card->deleteLater();
  }
  // The loop below frees only the layout's items and spacings; the card widgets were handled
  // above.
  cards_.clear();
  while (QLayoutItem* item = column_->takeAt(0)) delete item;
  for (const EnvBlockerResult& finding : findings) {
    const QString id = finding.finding.id;
    // The close publishes at once, which rebuilds this list; the pressed
    // card is only deleted later, so its handler may finish.
    NoticeCard* card = sharedNoticeCard(finding, [this, id] {
      if (dismiss_) dismiss_(id);
    }, this);
    column_->addWidget(card);
    column_->addSpacing(space::tight);
    cards_ << card;
  }
  // An empty list hides the whole widget, so its margins take no room in the page.
  setVisible(!findings.isEmpty());
  updateGeometry();
}

}  // namespace quorvex
