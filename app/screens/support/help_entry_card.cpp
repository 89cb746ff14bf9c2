/*
 * Builds a card from an entry's text and runs the entry's optional action as a coroutine. press()
 * marks the card running and starts run(), which waits for the action, logs a failure and resets
 * the state if the card still exists. The constructor creates the button and its spinner together
 * or not at all, and setRunning() relies on that. A separate coroutine races a detection against a
 * time limit and hands the outcome to a guide callback.
 */
#include "screens/support/help_entry_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "shell/exit/safe_exit_page.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"

namespace quorvex {

HelpEntryCard::HelpEntryCard(HelpEntry entry, QWidget* parent, bool collapsible)
    : QWidget(parent), entry_(std::move(entry)) {
  setObjectName(QStringLiteral("helpEntryCard"));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::tight);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  auto* title = roleLabel(entry_.title, TextRole::titleSmall, QStringLiteral("helpEntryTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont strong = title->font();
  strong.setWeight(QFont::DemiBold);
  title->setFont(strong);
  head->addWidget(title, 1);
  if (collapsible) {
    chevron_ = new QToolButton;
    chevron_->setObjectName(QStringLiteral("helpEntryChevron"));
    chevron_->setAutoRaise(true);
    chevron_->setFocusPolicy(Qt::NoFocus);
    connect(chevron_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    head->addWidget(chevron_, 0, Qt::AlignTop);
  }
  column->addLayout(head);
  details_ = new QWidget;
  auto* detail = new QVBoxLayout(details_);
  detail->setContentsMargins(0, space::tight, 0, 0);
  detail->setSpacing(space::sm);
  auto* text = roleLabel({}, TextRole::bodyMedium, QStringLiteral("helpEntryBody"));
  // Line height 1.5; the body is shown as text, line breaks kept.
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  // Escaping comes first: done after the replacement, it would turn the inserted break tags into
  // visible text. A body holding a less-than sign and a newline shows both as written.
  text->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>")
                    .arg(entry_.body.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
  detail->addWidget(text);
  // A label without an action, or the reverse, gives no button; button_ and spinner_ then stay
  // null.
  if (entry_.actionLabel && entry_.action) {
    button_ = tonalButton(*entry_.actionLabel, QStringLiteral("helpEntryAction"), [this] { press(); });
    auto* host = new QHBoxLayout(button_);
    host->setContentsMargins(space::md, 0, 0, 0);
    spinner_ = new SpinnerView(14);
    spinner_->hide();
    host->addWidget(spinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    host->addStretch(1);
    detail->addWidget(button_, 0, Qt::AlignLeft);
  }
  column->addWidget(details_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // A collapsible card opens and closes by a tap anywhere on it.
  outer->addWidget(new SharedCard(body, collapsible ? std::function<void()>([this] { setExpanded(!expanded_); })
                                                    : std::function<void()>()));
  // Needs details_ and chevron_, so it comes after both. Other cards start open, with expanded_ at
  // its initial true.
  if (collapsible) setExpanded(false);
}

void HelpEntryCard::setExpanded(bool expanded) {
  expanded_ = expanded;
  details_->setVisible(expanded);
  if (chevron_) {
    chevron_->setIcon(icon(expanded ? IconName::expandLess : IconName::expandMore,
                           Theme::current().scheme().onSurfaceVariant, 20));
    chevron_->setToolTip(expanded ? localizedMessage(QStringLiteral("Collapse"), QStringLiteral("helpCollapse"))
                                  : localizedMessage(QStringLiteral("Expand"), QStringLiteral("helpExpand")));
  }
}

void HelpEntryCard::press() {
  // press() is public, so the disabled button alone would not stop a second run.
  if (running_ || !entry_.action) return;
  setRunning(true);
  // QCoro lets the coroutine go on after its task object is dropped, so nothing has to be kept
  // here.
  QCoro::Task<> task = run(QPointer<HelpEntryCard>(this), entry_.action);
  Q_UNUSED(task);
}

// Static and with parameters by value, so the coroutine's frame holds its own copy of the action:
// deleting the card in the middle does not destroy the callable being awaited.
QCoro::Task<> HelpEntryCard::run(QPointer<HelpEntryCard> self, std::function<QCoro::Task<>()> action) {
  try {
    QCoro::Task<> t = action();
    co_await std::move(t);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[help] entry action failed: %1").arg(QString::fromUtf8(e.what())), LogLevel::warning);
  }
  // Reached after success and after a logged failure alike. The pointer is null when the card was
  // deleted during the wait.
  if (self) self->setRunning(false);
}

void HelpEntryCard::setRunning(bool running) {
  running_ = running;
  if (!button_) return;
  button_->setEnabled(!running);
  spinner_->setVisible(running);
}

QCoro::Task<> securitySoftwareTrustGuide(std::function<QCoro::Task<QStringList>()> detect,
                                         std::function<void(std::optional<QStringList> products)> showGuide) {
  QCoro::Task<QStringList> detection = detect();
  auto raced = withBudget(std::move(detection), std::chrono::milliseconds(3000), {});
  BudgetResult<QStringList> result = co_await std::move(raced);
  if (result.timedOut()) {
    appLog(QStringLiteral("[help-av-trust] AV detect exceeded 3000ms; generic guide"), LogLevel::warning);
    showGuide(std::nullopt);
    co_return;
  }
  // An empty list is still passed as a list, so showGuide can tell "nothing detected" from no
  // result; a detection that ends without a value gives nullopt.
  showGuide(result.value ? std::make_optional(*result.value) : std::nullopt);
}

}  // namespace quorvex
