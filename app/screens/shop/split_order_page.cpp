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

bool isCancelled(const PurchaseIntent& i) {
  return i.status == QLatin1String("cancelled") || i.status == QLatin1String("refunded");
}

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

SplitOrderView splitOrderView(const PurchaseIntent& i) {
  if (!i.isBlocked && i.isCompleted()) return SplitOrderView::completed;
  if (!i.isBlocked && isCancelled(i)) return SplitOrderView::cancelled;
  if (!i.isBlocked && !i.figuresAddUp()) return SplitOrderView::figuresWrong;
  if (!i.isBlocked && i.needsManualIntervention) return SplitOrderView::manual;
  if (!i.isBlocked && i.status == QLatin1String("pending")) return SplitOrderView::paying;
  return SplitOrderView::terminal;
}

bool canPayNextChunk(const PurchaseIntent& i) {
  return i.status == QLatin1String("pending") && i.figuresAddUp() && (i.remainingAmountFen > 0 || i.needsBalanceTopup);
}

QString nextChunkLabel(const PurchaseIntent& i) {
  if (i.pendingAmountFen > 0) return seatText("splitPayNext", "Pay the next chunk %1").arg(yuanText(i.pendingAmountFen));
  if (i.remainingAmountFen > 0)
    return seatText("splitCreateNext", "Create and pay the next chunk %1")
        .arg(yuanText(std::clamp<qint64>(i.remainingAmountFen, 0, kSinglePaymentLimitFen)));
  if (i.needsBalanceTopup) return seatText("splitTopUp", "Pay the difference %1").arg(yuanText(i.balanceDeficitFen));
  return seatText("splitAllPaid", "All paid, waiting for the plan to open");
}

SplitOrderPage::SplitOrderPage(qint64 intentId, SplitOrderPorts ports, QWidget* parent)
    : PageScaffold(seatText("splitTitle", "Split payment"), new QScrollArea, parent),
      intentId_(intentId),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("splitOrderPage"));
  setShowBack(true);
  setSearchEnabled(false);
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
    blockedWatch_ = intents->blockedIntent.subscribe([this](const std::optional<PurchaseIntent>& blocked) {
      if (!blocked || blocked->intentId != intentId_) return;
      if (record_ && record_->isBlocked) return;
      record_ = blocked;
      render();
    });
  }
  render();
  load();
}

SplitOrderPage::~SplitOrderPage() {
  if (ports_.intents) ports_.intents->blockedIntent.unsubscribe(blockedWatch_);
  // Whoever waits for the page hears of it however it went.
  if (!finishedSent_) emit finished();
}

void SplitOrderPage::finish() {
  if (finishedSent_) return;
  finishedSent_ = true;
  emit finished();
  popShopSubPage(this);
}

void SplitOrderPage::load(bool silent) { runLoad(silent); }

QCoro::Task<> SplitOrderPage::runLoad(bool silent) {
  std::weak_ptr<int> alive = alive_;
  if (!silent) {
    loading_ = true;
    error_.reset();
    render();
  }
  try {
    auto fetching = ports_.intents->fetchIntentStatus(intentId_);
    const std::optional<PurchaseIntent> intent = co_await std::move(fetching);
    if (alive.expired()) co_return;
    loading_ = false;
    // An answer of the service's own error leaves no record (and the error
    // panel); a silent look keeps what is shown.
    if (intent) take(*intent);
    else if (!silent) record_.reset();
  } catch (...) {
    if (alive.expired()) co_return;
    loading_ = false;
    error_ = seatText("splitLoadFailed", "Loading failed, please try again");
  }
  render();
}

void SplitOrderPage::take(const PurchaseIntent& intent) {
  record_ = intent;
  render();
  if (intent.isCompleted() && !completionShown_) {
    completionShown_ = true;
    std::weak_ptr<int> alive = alive_;
    QPointer<SplitOrderPage> self = this;
    if (!ports_.completed) return;
    [](SplitOrderPorts ports, QString name, QPointer<SplitOrderPage> page) -> QCoro::Task<> {
      auto showing = ports.completed(name);
      co_await std::move(showing);
      if (page) page->finish();
    }(ports_, intent.shopName.isEmpty() ? seatText("splitPlanFallback", "Plan") : intent.shopName, self);
  }
}

void SplitOrderPage::payNext() {
  if (paying_ || !record_ || !canPayNextChunk(*record_)) return;
  runPay();
}

QCoro::Task<> SplitOrderPage::runPay() {
  std::weak_ptr<int> alive = alive_;
  paying_ = true;
  render();
  QString notice;
  try {
    QString host;
    if (ports_.webHost) {
      auto asking = ports_.webHost();
      host = (co_await std::move(asking)).value_or(QString());
      if (alive.expired()) co_return;
    }
    auto requesting = ports_.intents->requestNextChunk(intentId_, host);
    const PurchaseIntentService::NextChunk next = co_await std::move(requesting);
    if (alive.expired()) co_return;
    if (!next.ok && !next.intent) {
      notice = next.message.isEmpty() ? seatText("splitNextFailed", "Could not get the next chunk") : next.message;
    } else if (!next.ok) {
      take(*next.intent);
    } else if (next.checkoutUrl.isEmpty()) {
      notice = seatText("splitLinkFailed", "The payment link could not be made, please try again later");
    } else if (!ports_.openExternal || !ports_.openExternal(next.checkoutUrl)) {
      QGuiApplication::clipboard()->setText(next.checkoutUrl);
      notice = seatText("splitLinkCopied", "The browser could not be opened; the payment link was copied");
    }
  } catch (...) {
    if (alive.expired()) co_return;
    notice = seatText("splitNetworkError", "Network error, please try again later");
  }
  paying_ = false;
  if (!notice.isEmpty()) bar_->showMessage(notice, std::nullopt, kNotice);
  render();
}

void SplitOrderPage::cancelOrder() { runCancel(); }

QCoro::Task<> SplitOrderPage::runCancel() {
  std::weak_ptr<int> alive = alive_;
  auto asking = showAppDialogRoute(
      [](DialogRoute& route) -> QWidget* {
        QLabel* text = seatLabel(seatText("splitCancelText", "Once cancelled, this order is void.\nNote: amounts already paid cannot be cancelled here; please contact support."),
                                 TextRole::bodyMedium);
        auto* card = new DialogCard(seatText("splitCancelTitle", "Cancel the order?"), text);
        DialogRoute* r = &route;
        card->addAction(seatText("splitKeepPaying", "Keep paying"), [r] { r->close(QVariant(false)); });
        card->actions()->addWidget(tonalButton(seatText("splitCancelOrder", "Cancel order"), QStringLiteral("confirmCancel"),
                                               [r] { r->close(QVariant(true)); }));
        return card;
      },
      QPointer<QWidget>(this));
  const std::optional<QVariant> answer = co_await std::move(asking);
  if (alive.expired() || !answer || !answer->toBool()) co_return;
  auto cancelling = ports_.intents->cancelIntent(intentId_);
  const PurchaseIntentService::Cancel result = co_await std::move(cancelling);
  if (alive.expired()) co_return;
  if (result.ok) {
    // The notice outlives the page: it goes to the page underneath.
    if (ports_.afterClose) ports_.afterClose(seatText("splitCancelled", "Order cancelled"));
    else bar_->showMessage(seatText("splitCancelled", "Order cancelled"), std::nullopt, kNotice);
    finish();
    co_return;
  }
  bar_->showMessage(result.message.isEmpty() ? seatText("splitCancelFailed", "Cancelling failed") : result.message,
                    std::nullopt, kNotice);
}

void SplitOrderPage::render() {
  clearSeatLayout(column_);
  action_ = nullptr;
  pay_ = nullptr;
  cancel_ = nullptr;
  explain_ = nullptr;
  QWidget* host = column_->parentWidget();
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
    panel->addLine(error_.value_or(seatText("splitOrderLoadFailed", "The order failed to load")));
    panel->column()->addWidget(filledButton(seatText("splitRetry", "Retry"), QStringLiteral("retryLoad"), [this] { load(); }),
                               0, Qt::AlignLeft);
    column_->addWidget(panel);
    column_->addStretch(1);
    return;
  }
  const PurchaseIntent& i = *record_;
  const bool pending = i.status == QLatin1String("pending");

  auto* summary = seatCard();
  QLabel* name = seatLabel(i.shopName.isEmpty() ? seatText("splitPlanFallback", "Plan") : i.shopName,
                           TextRole::titleMedium, summary, true);
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2);
  summary->column()->addWidget(name);
  summary->column()->addLayout(amountRow(summary, seatText("splitTotal", "Total"), yuanText(i.targetAmountFen)));
  QString number = seatText("splitOrderNumber", "Order #%1").arg(i.intentId);
  if (i.expiresAt > 0 && pending) number += seatText("splitExpiryNote", "  ·  unpaid orders are cancelled after 24 hours");
  summary->column()->addWidget(seatLabel(number, TextRole::bodySmall, summary));
  column_->addWidget(summary);

  auto* progress = seatCard();
  const double ratio =
      i.targetAmountFen > 0 ? std::clamp(double(i.paidAmountFen) / double(i.targetAmountFen), 0.0, 1.0) : 0.0;
  progress->column()->addLayout(
      amountRow(progress, seatText("splitProgress", "Payment progress"), QStringLiteral("%1%").arg(qRound(ratio * 100))));
  auto* bar = new QProgressBar(progress);
  bar->setObjectName(QStringLiteral("splitProgressBar"));
  bar->setTextVisible(false);
  bar->setRange(0, 1000);
  bar->setValue(int(ratio * 1000));
  progress->column()->addWidget(bar);
  progress->column()->addLayout(amountRow(progress, seatText("splitPaid", "Paid"),
                                          seatText("splitPaidCount", "%1  ·  payments: %2").arg(yuanText(i.paidAmountFen)).arg(i.paidCount)));
  progress->column()->addLayout(amountRow(progress, seatText("splitRemaining", "Remaining"), yuanText(i.remainingAmountFen)));
  progress->column()->addLayout(amountRow(progress, seatText("splitChunks", "Planned payments"),
                                          QStringLiteral("%1 / %2").arg(i.chunksCreated).arg(i.chunkCount)));
  column_->addWidget(progress);

  if (pending) {
    auto* about = new NoticeBox(NoticeTone::info, host);
    about->addLine(seatText("splitAboutTitle", "About split payment"), true);
    QString text = seatText("splitAboutText", "· This order was split into %1 payments; each amount is as the payment page shows.\n· After each payment return to the app and press \"Pay the next chunk\".\n· Paid amounts go into your account balance; do not spend them before the order is paid off, or the plan cannot open automatically and support must handle it.\n")
                       .arg(i.chunkCount);
    text += i.needsManualIntervention
                ? seatText("splitAboutManual", "· If the plan does not open once paid off, please contact support.")
                : seatText("splitAboutRefresh", "· If the plan does not open once paid off, press \"Refresh status\" below; if it still does not, contact support.");
    explain_ = about->addLine(text);
    column_->addWidget(about);
  }

  switch (splitOrderView(i)) {
    case SplitOrderView::completed: {
      auto* box = new NoticeBox(NoticeTone::success, host);
      box->addLine(seatText("splitDone", "Order completed, plan opened"), true);
      action_ = box;
      break;
    }
    case SplitOrderView::cancelled: {
      auto* box = new NoticeBox(NoticeTone::warning, host);
      box->addLine(seatText("splitCancelled", "Order cancelled"), true);
      action_ = box;
      break;
    }
    case SplitOrderView::figuresWrong: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->setObjectName(QStringLiteral("splitFiguresWrong"));
      box->addLine(seatText("splitManualTitle", "Support needs to help"), true);
      box->addLine(seatText("splitFiguresWrongText", "The amounts of this order do not add up, so it cannot be paid here.\nPlease contact support with the order number.\n\nOrder: #%1")
                       .arg(i.intentId));
      action_ = box;
      break;
    }
    case SplitOrderView::manual: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->addLine(seatText("splitManualTitle", "Support needs to help"), true);
      box->addLine(seatText("splitManualText", "You have paid %1, but your balance is %2 short of what is needed (below the smallest online top-up).\n\nOrder: #%3\nPaid: %4 / due: %5")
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
        warn->addLine(seatText("splitTopUpWarning", "Your balance is not enough to open this plan (%1 short).\nPay the difference and the plan opens by itself.")
                          .arg(yuanText(i.balanceDeficitFen)));
        col->addWidget(warn);
      }
      pay_ = filledButton(paying_ ? QStringLiteral("…") : nextChunkLabel(i), QStringLiteral("payNextChunk"), [this] { payNext(); });
      pay_->setEnabled(!paying_ && canPayNextChunk(i));
      col->addWidget(pay_);
      QPushButton* refresh = outlinedButton(seatText("splitRefresh", "Refresh status"), QStringLiteral("refreshStatus"),
                                            [this] { load(); });
      refresh->setIcon(icon(IconName::refresh, Theme::current().scheme().primary, 16));
      col->addWidget(refresh);
      if (anyPaid(i)) {
        QLabel* note = seatLabel(seatText("splitNoCancel", "%1 is paid and cannot be cancelled here.\nTo stop, please contact support (the balance can be adjusted).")
                                     .arg(yuanText(i.paidAmountFen)),
                                 TextRole::bodySmall, panel);
        note->setAlignment(Qt::AlignCenter);
        note->setObjectName(QStringLiteral("noCancelNote"));
        col->addWidget(note);
      } else {
        cancel_ = textButton(seatText("splitCancelOrder", "Cancel order"), QStringLiteral("cancelOrder"), [this] { cancelOrder(); });
        tintText(cancel_, Theme::current().scheme().error);
        col->addWidget(cancel_, 0, Qt::AlignHCenter);
      }
      action_ = panel;
      break;
    }
    case SplitOrderView::terminal: {
      auto* box = new NoticeBox(NoticeTone::danger, host);
      box->addLine(seatText("splitTerminalTitle", "The order needs manual handling"), true);
      box->addLine(anyPaid(i) ? seatText("splitTerminalPaid", "This order cannot open the plan by itself. The %1 paid went into your account balance.\nPlease contact us under Settings → Online support with the order number below and we handle it by hand.")
                                    .arg(yuanText(i.paidAmountFen))
                              : seatText("splitTerminalUnpaid", "This order has ended and cannot be paid further.\nIf you paid but the status did not change, contact us under Settings → Online support; to buy, return to the shop and order again."));
      QLabel* number = box->addLine(seatText("splitOrderNumber", "Order #%1").arg(i.intentId));
      number->setTextInteractionFlags(Qt::TextSelectableByMouse);
      action_ = box;
      break;
    }
  }
  action_->setProperty("view", int(splitOrderView(i)));
  column_->addWidget(action_);
  column_->addStretch(1);
}

QCoro::Task<> runSplitOrderPage(QPointer<QWidget> from, qint64 intentId, SplitOrderPorts ports) {
  if (!from) co_return;
  QPointer<SplitOrderPage> page = new SplitOrderPage(intentId, std::move(ports));
  pushShopSubPage(from, page);
  if (!page) co_return;
  co_await qCoro(page.data(), &SplitOrderPage::finished);
}

}  // namespace quorvex
