#include "screens/signin/help_entry_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "screens/signin/signin_widgets.h"
#include "shell/exit/safe_exit_page.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"

namespace quorvex {

HelpEntryCard::HelpEntryCard(HelpEntry entry, QWidget* parent) : QWidget(parent), entry_(std::move(entry)) {
  setObjectName(QStringLiteral("helpEntryCard"));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(space::tight);
  auto* title = roleLabel(entry_.title, TextRole::titleSmall, QStringLiteral("helpEntryTitle"));
  QFont strong = title->font();
  strong.setWeight(QFont::DemiBold);
  title->setFont(strong);
  column->addWidget(title);
  auto* text = roleLabel({}, TextRole::bodyMedium, QStringLiteral("helpEntryBody"));
  // Line height 1.5.
  text->setTextFormat(Qt::RichText);
  text->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>").arg(entry_.body.toHtmlEscaped()));
  column->addWidget(text);
  if (entry_.actionLabel && entry_.action) {
    button_ = tonalButton(*entry_.actionLabel, QStringLiteral("helpEntryAction"), [this] { press(); });
    auto* host = new QHBoxLayout(button_);
    host->setContentsMargins(space::md, 0, 0, 0);
    spinner_ = new SpinnerView(14);
    spinner_->hide();
    host->addWidget(spinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    host->addStretch(1);
    column->addWidget(button_, 0, Qt::AlignLeft);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new SharedCard(body));
}

void HelpEntryCard::press() {
  if (running_ || !entry_.action) return;
  setRunning(true);
  QCoro::Task<> task = run(QPointer<HelpEntryCard>(this), entry_.action);
  Q_UNUSED(task);
}

QCoro::Task<> HelpEntryCard::run(QPointer<HelpEntryCard> self, std::function<QCoro::Task<>()> action) {
  try {
    QCoro::Task<> t = action();
    co_await std::move(t);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[help] entry action failed: %1").arg(QString::fromUtf8(e.what())), LogLevel::warning);
  }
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
  showGuide(result.value ? std::make_optional(*result.value) : std::nullopt);
}

}  // namespace quorvex
