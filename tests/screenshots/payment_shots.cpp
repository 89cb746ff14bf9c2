// Photographs the payment page of an order (opened, payment received, could
// not open, polling ended) and the account status panel where it stands (the
// block dialog, the account card, the placeholder) through a confirmation
// (first and later attempt, not changed, updated), in Chinese and English,
// wide and narrow, light and dark.
//
//   quorvex_payment_screenshots <output folder>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "support/account_screen_ports.h"
#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "gallery_pages.h"
#include "l10n/localized_message.h"
#include "screens/account/account_status_panel.h"
#include "screens/shop/payment_page.h"
#include "shot_program.h"
#include "user_samples.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"

using namespace quorvex;

namespace {

// Fills one table of named page shots and hands it to the shot program for each variant. A payment
// shot opens the payment page over a backdrop with a sample order, and the scripted ports decide
// which look it ends in. A panel shot builds one page with three account status panels that all
// read the same fixed confirmation state. Small factories in main return the callbacks for both
// kinds. The AuthService is shared by the whole run, so main passes a callback that sets its state
// and user again.
OrderPrepareResult sampleOrder(const char* tradeno) {
  OrderPrepareResult o;
  o.ok = true;
  o.tradeno = QString::fromLatin1(tradeno);
  o.checkoutUrl = QStringLiteral("https://www.quorvex.example/user/checkout/") + o.tradeno;
  // The amount counts hundredths of a yuan: 2990 fen is 29.90 yuan.
  o.amountFen = 2990;
  o.planName = QStringLiteral("个人套餐 Pro · 月付");
  return o;
}

// The order's watch as a page sees it: readings given at once, then none.
PaymentPagePorts pagePorts(bool opens, std::optional<QString> reading, bool ends) {
  // Nothing completes this completer, so a watch that waits on it stays pending. The lambda shares
  // ownership, which keeps it alive as long as a copy of the ports exists.
  auto never = std::make_shared<Completer<OrderStatus>>();
  PaymentPagePorts ports;
  // The captures belong to the lambda object and not to the coroutine frame, so they are all read
  // before the co_await suspends.
  ports.watch = [never, reading, ends](QString, std::function<void(OrderStatus)> onStatus,
                                       std::function<bool()>) -> QCoro::Task<OrderStatus> {
    // A reading comes after the launch, as the first poll does.
    if (reading) QTimer::singleShot(50, [onStatus, reading] { onStatus(OrderStatus{*reading, {}}); });
    // The watch finishes at once with "timeout", which gives the polling-ended shot. A reading
    // given together with ends would arrive 50 ms after the watch had finished; the table in main
    // does not combine them.
    if (ends) co_return OrderStatus{QStringLiteral("timeout"), {}};
    auto waiting = never->task().wait();
    co_return co_await std::move(waiting);
  };
  ports.checkOnce = [](QString) -> QCoro::Task<OrderStatus> { co_return OrderStatus{}; };
  // The answer separates the opened page (true) from the one that could not open (false).
  ports.launch = [opens](QString) -> QCoro::Task<bool> { co_return opens; };
  ports.copyToClipboard = [](QString) {};
  return ports;
}

QWidget* backdropPage() {
  return shots::backdropPage(localizedMessage(QStringLiteral("Shop"), QStringLiteral("shop")));
}

// The three places of the panel, one framed section each.
QWidget* panelsPage(PaymentConfirmState state, std::optional<AccountBlockReason> reason) {
  AccountScreenPorts ports = test::plainAccountPorts(AppContext::current());
  // Captured by value, because the panels may ask again after this function has returned.
  ports.paymentConfirm = [state] { return state; };
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  box->setSpacing(space::lg);
  // The first value picks the panel's placement, the second labels the frame, the third is the
  // panel's feedback argument, which is off for the dialog alone.
  const struct {
    AccountBlockDialogEntry placement;
    const char* caption;
    bool feedback;
  } places[] = {
      {AccountBlockDialogEntry::dialog, "dialog", false},
      {AccountBlockDialogEntry::accountCard, "accountCard", true},
      {AccountBlockDialogEntry::placeholder, "placeholder", true},
  };
  for (const auto& place : places) {
    auto* frame = new QFrame(page);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(space::lg, space::md, space::lg, space::md);
    auto* caption = new QLabel(QString::fromLatin1(place.caption), frame);
    caption->setFont(Theme::current().font(TextRole::labelSmall));
    caption->setProperty("textRole", QStringLiteral("muted"));
    inner->addWidget(caption);
    inner->addWidget(new AccountStatusPanel(ports, reason, place.placement, place.feedback, {}, frame));
    box->addWidget(frame);
  }
  // The stretch takes the spare height, so the three frames keep their own height at the top of a
  // tall window.
  box->addStretch(1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AuthService& auth = program.context().service<AuthService>();
  const auto paymentShot = [](const char* tradeno, PaymentPagePorts ports) {
    // Only the pointer to tradeno is copied, so callers must pass text that outlives the table, as
    // the string literals below do.
    return [tradeno, ports](QWidget* page) {
      auto showing = showPaymentPage(page, sampleOrder(tradeno), ports);
      Q_UNUSED(showing);
      // Must stay longer than the 50 ms delay in pagePorts, or the picture would be taken before
      // the "payment_received" reading arrives.
      shots::settle(150);
    };
  };
  const auto confirm = [](PaymentConfirmStatus phase, int attempts, bool newest) {
    PaymentConfirmState s{phase, attempts, samples::expiredMember(), std::nullopt, AccountBlockReason::planExpired};
    // An updated confirmation carries a renewed member and no block reason; the other phases keep
    // the expired member and planExpired.
    if (newest) {
      UserInfo renewed = samples::expiredMember();
      renewed.accountStatus = QStringLiteral("active");
      // 30 * 86400 = 2,592,000 seconds, so the plan ends 30 days after the run, whatever its date.
      renewed.planExpire = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
      s.newest = renewed;
      s.block.reset();
    }
    return s;
  };
  const QList<shots::PageShot> shots = {
      {"payment_page_opened", backdropPage, paymentShot("T1001", pagePorts(true, std::nullopt, false))},
      {"payment_page_received", backdropPage,
       paymentShot("T1002", pagePorts(true, QStringLiteral("payment_received"), false))},
      {"payment_page_open_failed", backdropPage, paymentShot("T1003", pagePorts(false, std::nullopt, false))},
      {"payment_page_polling_ended", backdropPage, paymentShot("T1004", pagePorts(true, std::nullopt, true))},
      {"status_panel_first_attempt",
       [=] { return panelsPage(confirm(PaymentConfirmStatus::checking, 1, false), AccountBlockReason::planExpired); },
       [](QWidget*) {}},
      {"status_panel_later_attempt",
       [=] { return panelsPage(confirm(PaymentConfirmStatus::checking, 3, false), AccountBlockReason::planExpired); },
       [](QWidget*) {}},
      {"status_panel_not_changed",
       [=] { return panelsPage(confirm(PaymentConfirmStatus::notChanged, 8, false), AccountBlockReason::planExpired); },
       [](QWidget*) {}},
      {"status_panel_updated",
       [=] { return panelsPage(confirm(PaymentConfirmStatus::updated, 2, true), std::nullopt); }, [](QWidget*) {}},
  };
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    program.shootAll(shots, variant, [&](const shots::PageShot&) {
      auth.setAuthState(AuthState::authenticated);
      auth.setCurrentUser(samples::expiredMember());
    });
  });
  return program.finish();
}
