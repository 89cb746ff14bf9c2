/*
 * Shows one split-payment order and lets the user pay its next part, refresh it or cancel it.
 * Fetches, payment requests and blocked-order notices put the latest PurchaseIntent in record_,
 * and render() rebuilds the whole column from it. splitOrderView() picks the bottom panel, while
 * canPayNextChunk() and nextChunkLabel() drive its pay button. The network steps are coroutines
 * that can outlive the page, so they test a weak copy of alive_ after a wait before touching
 * members. Whichever way the page closes, finished() is emitted once, and runSplitOrderPage()
 * waits for that signal.
 */
#include "screens/shop/split_order_page.h"

#include <qcoro/qcorosignal.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "screens/shop/seat_view_kit.h"
#include "shop/shop_services.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

constexpr auto kNotice = std::chrono::seconds(4);

// Amounts are whole fen: anything under half a fen reads as nothing.
bool anyPaid(const PurchaseIntent& i) { return i.paidAmountFen > 0; }

// A refunded order counts as cancelled too, so both statuses lead to the same panel.
bool isCancelled(const PurchaseIntent& i) {
  return i.status == QLatin1String("cancelled") || i.status == QLatin1String("refunded");
}

// The stretch pushes the value to the right edge, and the value does not wrap, so an amount stays
// on one line. The returned layout has no owner until the caller adds it to another layout.
QHBoxLayout* amountRow(QWidget* parent, const QString& name, const QString& value) {
  auto* row = new QHBoxLayout;
  row->addWidget(seatLabel(name, TextRole::bodyMedium, parent));
  row->addStretch(1);
  QLabel* v = seatLabel(value, TextRole::bodyMedium, parent);
  v->setWordWrap(false);
  row->addWidget(v);
  return row;
}

}  // namespace

// The order of the tests decides which panel wins. A blocked order fails each of them and falls
// through to terminal, whatever its status. A completed order stays completed even if its figures
// disagree, but a pending one with wrong figures stops at figuresWrong and never gets a pay
// button. A pending order that needs manual handling likewise shows manual, not paying.
SplitOrderView splitOrderView(const PurchaseIntent& i) {
  if (!i.isBlocked && i.isCompleted()) return SplitOrderView::completed;
  if (!i.isBlocked && isCancelled(i)) return SplitOrderView::cancelled;
  if (!i.isBlocked && !i.figuresAddUp()) return SplitOrderView::figuresWrong;
  if (!i.isBlocked && i.needsManualIntervention) return SplitOrderView::manual;
  if (!i.isBlocked && i.status == QLatin1String("pending")) return SplitOrderView::paying;
  return SplitOrderView::terminal;
}

// Wrong figures rule out paying whatever else holds. With nothing remaining, payment is still
// possible when the balance needs a top-up: remaining 0 with needsBalanceTopup gives true,
// remaining 0 without it gives false.
bool canPayNextChunk(const PurchaseIntent& i) {
  return i.status == QLatin1String("pending") && i.figuresAddUp() && (i.remainingAmountFen > 0 || i.needsBalanceTopup);
}

// The first matching case wins: a pending amount is named as it stands, then a new part from the
// remainder, then the balance deficit. The last text is left for an order that only waits for its
// plan.
QString nextChunkLabel(const PurchaseIntent& i) {
  if (i.pendingAmountFen > 0) return localizedMessage("Pay the next chunk %1", "splitPayNext").arg(yuanText(i.pendingAmountFen));
  // The new part is the remainder capped at kSinglePaymentLimitFen, so a remainder of twice the
  // limit is labelled with the limit itself, and a smaller one with its full amount.
  if (i.remainingAmountFen > 0)
    return localizedMessage("Create and pay the next chunk %1", "splitCreateNext")
        .arg(yuanText(std::clamp<qint64>(i.remainingAmountFen, 0, kSinglePaymentLimitFen)));
  if (i.needsBalanceTopup) return localizedMessage("Pay the difference %1", "splitTopUp").arg(yuanText(i.balanceDeficitFen));
  return localizedMessage("All paid, waiting for the plan to open", "splitAllPaid");
}

SplitOrderPage::SplitOrderPage(qint64 intentId, SplitOrderPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Split payment", "splitTitle"), new QScrollArea, parent),
      intentId_(intentId),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("splitOrderPage"));
  setShowBack(true);
  setSearchEnabled(false);
  // The back button goes through finish(), so a waiting caller gets finished() before the page is
  // popped.
  connect(this, &PageScaffold::backRequested, this, [this] { finish(); });
  column_ = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(space::lg, space::lg, space::lg, space::lg),
                            space::md);
  bar_ = new PageMessageBar(this, ports_.clock);
  // Back from the browser's checkout: a quiet look at the order.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) resumed();
  });
  if (ports_.intents) {
    PurchaseIntentService* intents = ports_.intents;
    // The callback captures the page itself, so the destructor has to unsubscribe it. Notices
    // about other orders are skipped.
    blockedWatch_ = intents->blockedIntent.subscribe([this](const std::optional<PurchaseIntent>& blocked) {
      if (!blocked || blocked->intentId != intentId_) return;
      // Once the shown record is blocked, further notices change nothing and cause no redraw. A
      // later fetch can still replace the record through take().
      if (record_ && record_->isBlocked) return;
      record_ = blocked;
      render();
    });
  }
  // Draws once before loading, so the column already has content; load() then switches to the
  // spinner.
  render();
  load();
}

SplitOrderPage::~SplitOrderPage() {
  if (ports_.intents) ports_.intents->blockedIntent.unsubscribe(blockedWatch_);
  // Whoever waits for the page hears of it however it went.
  if (!finishedSent_) emit finished();
}

void SplitOrderPage::finish() {
  // The flag is set before the signal goes out, so a second call, or one made from a handler of
  // finished(), returns here. It also keeps the destructor from emitting again.
  if (finishedSent_) return;
  finishedSent_ = true;
  emit finished();
  popShopSubPage(this);
}

// The task is dropped on purpose: a QCoro task starts at once and runs on without its holder,
// which is why runLoad() guards itself against the page going away.
void SplitOrderPage::load(bool silent) { runLoad(silent); }

QCoro::Task<> SplitOrderPage::runLoad(bool silent) {
  std::weak_ptr<int> alive = alive_;
  // A silent load skips the loading state and the redraw, and leaves an earlier error in place
  // until an answer arrives.
  if (!silent) {
    loading_ = true;
    error_.reset();
    render();
  }
  try {
    auto fetching = ports_.intents->fetchIntentStatus(intentId_);
    const std::optional<PurchaseIntent> intent = co_await std::move(fetching);
    // After the wait the page may be gone. Nothing below may touch a member before this test, and
    // the catch branch needs its own.
    if (alive.expired()) co_return;
    loading_ = false;
    // An answer of the service's own error leaves no record (and the error
    // panel); a silent look keeps what is shown.
    if (intent) {
      take(*intent);
    } else if (!silent) {
      // Dropping the record is what makes render() show the error panel with its retry button.
      record_.reset();
      error_ = localizedMessage("Loading failed, please try again", "splitLoadFailed");
    }
  } catch (...) {
    if (alive.expired()) co_return;
    loading_ = false;
    // An exception keeps the record, so an order already on screen stays there; the error text
    // appears only when there is no record to draw.
    error_ = localizedMessage("Loading failed, please try again", "splitLoadFailed");
  }
  render();
}

void SplitOrderPage::take(const PurchaseIntent& intent) {
  record_ = intent;
  render();
  // Repeated loads of a completed order announce it once. Without a completed port the page just
  // stays open on its completed panel.
  if (intent.isCompleted() && !completionShown_) {
    completionShown_ = true;
    std::weak_ptr<int> alive = alive_;
    QPointer<SplitOrderPage> self = this;
    if (!ports_.completed) return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // parameters into its own frame while captures would die with the temporary lambda. The
    // QPointer turns null if the page is destroyed while the announcement is showing, and finish()
    // is then skipped.
    [](SplitOrderPorts ports, QString name, QPointer<SplitOrderPage> page) -> QCoro::Task<> {
      auto showing = ports.completed(name);
      co_await std::move(showing);
      if (page) page->finish();
    }(ports_, intent.shopName.isEmpty() ? localizedMessage("Plan", "splitPlanFallback") : intent.shopName, self);
  }
}

void SplitOrderPage::payNext() {
  // The paying_ test drops a second press while a request is running, and the record is checked
  // again because it may have changed since the button was drawn.
  if (paying_ || !record_ || !canPayNextChunk(*record_)) return;
  runPay();
}

QCoro::Task<> SplitOrderPage::runPay() {
  std::weak_ptr<int> alive = alive_;
  // Set before the first wait, so payNext() refuses further presses, and the redraw disables the
  // button and shows "…" on it.
  paying_ = true;
  render();
  QString notice;
  try {
    QString host;
    if (ports_.webHost) {
      auto asking = ports_.webHost();
      // A missing host is no error: the request goes out with an empty string, as it does when
      // there is no webHost port.
      host = (co_await std::move(asking)).value_or(QString());
      if (alive.expired()) co_return;
    }
    auto requesting = ports_.intents->requestNextChunk(intentId_, host);
    const PurchaseIntentService::NextChunk next = co_await std::move(requesting);
    if (alive.expired()) co_return;
    if (!next.ok && !next.intent) {
      notice = next.message.isEmpty() ? localizedMessage("Could not get the next chunk", "splitNextFailed") : next.message;
    } else if (!next.ok) {
      // A refusal that carries the order is answered by showing that order's new state, so no
      // notice is set.
      take(*next.intent);
    } else if (next.checkoutUrl.isEmpty()) {
      notice = localizedMessage("The payment link could not be made, please try again later", "splitLinkFailed");
    } else if (!ports_.openExternal || !ports_.openExternal(next.checkoutUrl)) {
      QGuiApplication::clipboard()->setText(next.checkoutUrl);
      notice = localizedMessage("The browser could not be opened; the payment link was copied", "splitLinkCopied");
    }
  } catch (...) {
    if (alive.expired()) co_return;
    notice = localizedMessage("Network error, please try again later", "splitNetworkError");
  }
  // Reached after success and failure alike, so the button comes back in both; the early returns
  // skip it only when the page is gone.
  paying_ = false;
  if (!notice.isEmpty()) bar_->showMessage(notice, std::nullopt, kNotice);
  render();
}

void SplitOrderPage::cancelSplitOrder() { runCancel(); }

QCoro::Task<> SplitOrderPage::runCancel() {
  std::weak_ptr<int> alive = alive_;
  auto asking = showAppDialogRoute(
      [](DialogRoute& route) -> QWidget* {
        QLabel* text = seatLabel(localizedMessage("Once cancelled, this order is void.\nNote: amounts already paid cannot be cancelled here; please contact support.", "splitCancelText"),
                                 TextRole::bodyMedium);
        auto* card = new DialogCard(localizedMessage("Cancel the order?", "splitCancelTitle"), text);
        DialogRoute* r = &route;
        card->addAction(localizedMessage("Keep paying", "splitKeepPaying"), [r] { r->close(QVariant(false)); });
        card->actions()->addWidget(tonalButton(localizedMessage("Cancel order", "splitCancelOrder"), QStringLiteral("confirmCancel"),
                                               [r] { r->close(QVariant(true)); }));
        return card;
      },
      QPointer<QWidget>(this));
  const std::optional<QVariant> answer = co_await std::move(asking);
  // A dialog closed without a choice gives no answer and counts the same as "Keep paying": nothing
  // is sent.
  if (alive.expired() || !answer || !answer->toBool()) co_return;
  auto cancelling = ports_.intents->cancelIntent(intentId_);
  const PurchaseIntentService::Cancel result = co_await std::move(cancelling);
  if (alive.expired()) co_return;
  if (result.ok) {
    // The notice outlives the page: it goes to the page underneath.
    if (ports_.afterClose) ports_.afterClose(localizedMessage("Order cancelled", "splitCancelled"));
    else bar_->showMessage(localizedMessage("Order cancelled", "splitCancelled"), std::nullopt, kNotice);
    // Runs after the notice is handed over, because finish() pops this page.
    finish();
    co_return;
  }
  bar_->showMessage(result.message.isEmpty() ? localizedMessage("Cancelling failed", "splitCancelFailed") : result.message,
                    std::nullopt, kNotice);
}

void SplitOrderPage::render() {
  clearSeatLayout(column_);
  // These pointers belong to the previous drawing. They are reset before the early returns below,
  // so the spinner and error states leave none of them set.
  action_ = nullptr;
  pay_ = nullptr;
  cancel_ = nullptr;
  explain_ = nullptr;
  QWidget* host = column_->parentWidget();
  // The spinner is only for a page with nothing to show; a reload keeps the current order visible
  // while it runs.
  if (loading_ && !record_) {
    auto* spinner = new QProgressBar(host);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    column_->addWidget(spinner);
    column_->addStretch(1);
    return;
  }
  if (!record_) {
    auto* panel = new NoticeBox(NoticeTone::danger, host);
    panel->setObjectName(QStringLiteral("splitErrorPanel"));
    panel->addLine(error_.value_or(localizedMessage("The order failed to load", "splitOrderLoadFailed")));
    panel->column()->addWidget(filledButton(localizedMessage("Retry", "splitRetry"), QStringLiteral("retryLoad"), [this] { load(); }),
                               0, Qt::AlignLeft);
    column_->addWidget(panel);
    column_->addStretch(1);
    return;
  }
  const PurchaseIntent& i = *record_;
  const bool pending = i.status == QLatin1String("pending");

  auto* summary = seatCard();
  QLabel* name = seatLabel(i.shopName.isEmpty() ? localizedMessage("Plan", "splitPlanFallback") : i.shopName,
                           TextRole::titleMedium, summary, true);
  // Caps the name at two lines of text, so a long one cannot push the amounts down.
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2);
  summary->column()->addWidget(name);
  summary->column()->addLayout(amountRow(summary, localizedMessage("Total", "splitTotal"), yuanText(i.targetAmountFen)));
  QString number = localizedMessage("Order #%1", "splitOrderNumber").arg(i.intentId);
  if (i.expiresAt > 0 && pending) number += localizedMessage("  ·  unpaid orders are cancelled after 24 hours", "splitExpiryNote");
  summary->column()->addWidget(seatLabel(number, TextRole::bodySmall, summary));
  column_->addWidget(summary);

  auto* progress = seatCard();
  // A target of zero gives 0 instead of a division by zero, and an overpaid order stops at 1. Paid
  // 3333 of 10000 fen gives 0.3333: the text rounds to 33%, and the bar, which runs to 1000 for
  // finer steps, stands at 333.
  const double ratio =
      i.targetAmountFen > 0 ? std::clamp(double(i.paidAmountFen) / double(i.targetAmountFen), 0.0, 1.0) : 0.0;
  progress->column()->addLayout(
      amountRow(progress, localizedMessage("Payment progress", "splitProgress"), QStringLiteral("%1%").arg(qRound(ratio * 100))));
  auto* bar = new QProgressBar(progress);
  bar->setObjectName(QStringLiteral("splitProgressBar"));
  bar->setTextVisible(false);
  bar->setRange(0, 1000);
  bar->setValue(int(ratio * 1000));
  progress->column()->addWidget(bar);
  progress->column()->addLayout(amountRow(progress, localizedMessage("Paid", "splitPaid"),
                                          localizedMessage("%1  ·  payments: %2", "splitPaidCount").arg(yuanText(i.paidAmountFen)).arg(i.paidCount)));
  progress->column()->addLayout(amountRow(progress, localizedMessage("Remaining", "splitRemaining"), yuanText(i.remainingAmountFen)));
  progress->column()->addLayout(amountRow(progress, localizedMessage("Planned payments", "splitChunks"),
                                          QStringLiteral("%1 / %2").arg(i.chunksCreated).arg(i.chunkCount)));
  column_->addWidget(progress);

  if (pending) {
    auto* about = new NoticeBox(NoticeTone::info, host);
    about->addLine(localizedMessage("About split payment", "splitAboutTitle"), true);
    QString text = localizedMessage("· This order was split into %1 payments; each amount is as the payment page shows.\n· After each payment return to the app and press \"Pay the next chunk\".\n· Paid amounts go into your account balance; do not spend them before the order is paid off, or the plan cannot open automatically and support must handle it.\n", "splitAboutText")
                       .arg(i.chunkCount);
    // An order that needs manual handling never reaches the paying panel, the one with the refresh
    // button, so its text does not mention that button.
    text += i.needsManualIntervention
                ? localizedMessage("· If the plan does not open once paid off, please contact support.", "splitAboutManual")
                : localizedMessage("· If the plan does not open once paid off, press \"Refresh status\" below; if it still does not, contact support.", "splitAboutRefresh");
    explain_ = about->addLine(text);
    column_->addWidget(about);
  }

  switch (splitOrderView(i)) {
    case SplitOrderView::completed: {
      auto* box = new NoticeBox(NoticeTone::success, host);
      box->addLine(localizedMessage("Order completed, plan opened", "splitDone"), true);
      action_ = box;
      break;
    }
    case SplitOrderView::cancelled: {
      auto* box = new NoticeBox(NoticeTone::warning, host);
      box->addLine(localizedMessage("Order cancelled", "splitCancelled"), true);
      action_ = box;
      break;
    }
    case SplitOrderView::figuresWrong: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->setObjectName(QStringLiteral("splitFiguresWrong"));
      box->addLine(localizedMessage("Support needs to help", "splitManualTitle"), true);
      box->addLine(localizedMessage("The amounts of this order do not add up, so it cannot be paid here.\nPlease contact support with the order number.\n\nOrder: #%1", "splitFiguresWrongText")
                       .arg(i.intentId));
      action_ = box;
      break;
    }
    case SplitOrderView::manual: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->addLine(localizedMessage("Support needs to help", "splitManualTitle"), true);
      // Each arg() call fills the lowest-numbered places still left: the first pair takes %1 and
      // %2, the order number %3, and the last pair %4 and %5. Changing the order of the calls
      // would put amounts in the wrong places.
      box->addLine(localizedMessage("You have paid %1, but your balance is %2 short of what is needed (below the smallest online top-up).\n\nOrder: #%3\nPaid: %4 / due: %5", "splitManualText")
                       .arg(yuanText(i.paidAmountFen), yuanText(i.balanceDeficitFen))
                       .arg(i.intentId)
                       .arg(yuanText(i.paidAmountFen), yuanText(i.targetAmountFen)));
      action_ = box;
      break;
    }
    case SplitOrderView::paying: {
      auto* panel = new QWidget(host);
      auto* col = new QVBoxLayout(panel);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(space::sm);
      if (i.needsBalanceTopup) {
        auto* warn = new NoticeBox(NoticeTone::warning, panel);
        warn->setObjectName(QStringLiteral("topUpWarning"));
        warn->addLine(localizedMessage("Your balance is not enough to open this plan (%1 short).\nPay the difference and the plan opens by itself.", "splitTopUpWarning")
                          .arg(yuanText(i.balanceDeficitFen)));
        col->addWidget(warn);
      }
      pay_ = filledButton(paying_ ? QStringLiteral("…") : nextChunkLabel(i), QStringLiteral("payNextChunk"), [this] { payNext(); });
      // The button can be visible but disabled: when nothing remains and no top-up is needed, it
      // only carries the text that the plan is awaited.
      pay_->setEnabled(!paying_ && canPayNextChunk(i));
      col->addWidget(pay_);
      QPushButton* refresh = outlinedButton(localizedMessage("Refresh status", "splitRefresh"), QStringLiteral("refreshStatus"),
                                            [this] { load(); });
      refresh->setIcon(icon(IconName::refresh, Theme::current().scheme().primary, 16));
      col->addWidget(refresh);
      // Cancelling is offered only while nothing has been paid. From the first paid fen the note
      // takes its place, and cancel_ stays null.
      if (anyPaid(i)) {
        QLabel* note = seatLabel(localizedMessage("%1 is paid and cannot be cancelled here.\nTo stop, please contact support (the balance can be adjusted).", "splitNoCancel")
                                     .arg(yuanText(i.paidAmountFen)),
                                 TextRole::bodySmall, panel);
        note->setAlignment(Qt::AlignCenter);
        note->setObjectName(QStringLiteral("noCancelNote"));
        col->addWidget(note);
      } else {
        cancel_ = textButton(localizedMessage("Cancel order", "splitCancelOrder"), QStringLiteral("cancelOrder"), [this] { cancelSplitOrder(); });
        tintText(cancel_, Theme::current().scheme().error);
        col->addWidget(cancel_, 0, Qt::AlignHCenter);
      }
      action_ = panel;
      break;
    }
    case SplitOrderView::terminal: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->addLine(localizedMessage("The order needs manual handling", "splitTerminalTitle"), true);
      box->addLine(anyPaid(i) ? localizedMessage("This order cannot open the plan by itself. The %1 paid went into your account balance.\nPlease contact us under Settings → Online support with the order number below and we handle it by hand.", "splitTerminalPaid")
                                    .arg(yuanText(i.paidAmountFen))
                              : localizedMessage("This order has ended and cannot be paid further.\nIf you paid but the status did not change, contact us under Settings → Online support; to buy, return to the shop and order again.", "splitTerminalUnpaid"));
      QLabel* number = box->addLine(localizedMessage("Order #%1", "splitOrderNumber").arg(i.intentId));
      // Lets the user select and copy the number to give to support.
      number->setTextInteractionFlags(Qt::TextSelectableByMouse);
      action_ = box;
      break;
    }
  }
  // Each case above sets action_, and a new case must do so too, or this line would use a null
  // pointer. The property exposes the chosen view on the widget.
  action_->setProperty("view", int(splitOrderView(i)));
  column_->addWidget(action_);
  column_->addStretch(1);
}

QCoro::Task<> runSplitOrderPage(QPointer<QWidget> from, qint64 intentId, SplitOrderPorts ports) {
  if (!from) co_return;
  QPointer<SplitOrderPage> page = new SplitOrderPage(intentId, std::move(ports));
  pushShopSubPage(from, page);
  // If the page is already gone after the push, there is no signal left to wait for.
  if (!page) co_return;
  // Ends on finish() or, if the page is destroyed without it, on the signal from the destructor.
  co_await qCoro(page.data(), &SplitOrderPage::finished);
}

}  // namespace quorvex
