// The account block dialog: one at a time, its buttons for each purchase
// channel and server notice, following the account while open, and the
// web site's guidance.
#include <gtest/gtest.h>

#include <QUrl>

#include "account_fixture.h"
#include "foundation/async/shared_task.h"
#include "screens/account/account_block_dialog.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// Drives the account block dialog through its ports and checks what it shows, logs and calls. Each
// test starts with an account signed in as "expired"; ports() takes the base fixture's ports and
// puts the status card, the site opener and the shop under the test's control. show() hands back a
// running task, so a test settles the event loop, looks at the dialog on the top route, ends it by
// closing the route or pressing a button, and then waits for the task. The port lambdas capture
// the fixture, so that wait has to come before the test returns.
class BlockDialogTest : public AccountScreenTest {
 public:
  void SetUp() override {
    AccountScreenTest::SetUp();
    UserInfo expired = sampleUser();
    expired.accountStatus = QStringLiteral("expired");
    signIn(expired);
  }
  // The status card and the site opener live here; everything else is the
  // context's (the real AuthService).
  AccountScreenPorts ports() {
    AccountScreenPorts p = accountPorts();
    p.statusCard = [this] { return card; };
    // There is one callback slot, so a later watcher replaces an earlier one. The handle is a
    // plain token: releasing it does not empty the slot.
    p.watchStatusCard = [this](std::function<void()> onChange) -> WatchHandle {
      cardChanged = std::move(onChange);
      return std::make_shared<int>(0);
    };
    p.webHost = [] { return QStringLiteral("www.quorvex.test"); };
    p.openSite = [this](QString url) -> QCoro::Task<OpenUrlResult> {
      // The address is recorded before the wait, so a test can check the request while the site
      // still counts as opening. The result is read only after the gate opens.
      opened << url;
      co_await siteGate.task().wait();
      co_return siteResult;
    };
    // Both ways into the shop share one list: a call with plan ids is noted as "plans", a call
    // without them as its category.
    p.openShop = [this](QList<qint64> plans, QString category) { shop << (plans.isEmpty() ? category : "plans"); };
    return p;
  }
  QCoro::Task<> show(AccountBlockReason reason) {
    return showAccountBlockDialog(window.get(), reason, AccountBlockDialogOpener::startButton, ports());
  }
  // Null when no route is open or the top route holds no block dialog, so tests assert on it
  // before they use it.
  AccountBlockDialog* dialog() const {
    return topRoute() ? topRoute()->findChild<AccountBlockDialog*>() : nullptr;
  }
  QStringList buttonTexts() const {
    QStringList out;
    if (AccountBlockDialog* d = dialog())
      for (QPushButton* b : d->buttons()) out << b->text();
    return out;
  }
  void setCard(StatusCardState next) {
    card = std::move(next);
    if (cardChanged) cardChanged();
  }

  StatusCardState card;
  std::function<void()> cardChanged;
  Completer<> siteGate;
  OpenUrlResult siteResult = OpenUrlResult::opened;
  QStringList opened;
  QStringList shop;
};

TEST_F(BlockDialogTest, ASecondRequestWhileOneIsOpenIsDropped) {
  LogCapture logs;
  auto first = show(AccountBlockReason::planExpired);
  settle();
  ASSERT_EQ(routes().size(), 1);
  // A different reason and opener are used here, so the title and the entry= part of the log would
  // both give away a second dialog that replaced the first.
  auto second = showAccountBlockDialog(window.get(), AccountBlockReason::disabled, AccountBlockDialogOpener::authGate,
                                       ports());
  // The dropped request has to finish by itself: nothing has been closed yet, and the first dialog
  // still stands after this wait.
  waitRethrow(std::move(second));
  EXPECT_EQ(routes().size(), 1);
  EXPECT_EQ(dialog()->title(), "套餐已到期");
  EXPECT_TRUE(logs.contains("[AccountBlockDialog] shown reason=planExpired entry=startButton"));
  EXPECT_TRUE(logs.contains("[AccountBlockDialog] suppressed duplicate show"));
  EXPECT_FALSE(logs.contains("entry=authGate"));
  // Once closed, the next request shows again.
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(first));
  settle();
  auto third = show(AccountBlockReason::disabled);
  settle();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title(), "账户已停用");
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(third));
}

TEST_F(BlockDialogTest, ButtonsFollowReasonChannelAndServerNotice) {
  StatusCardNotice notice;
  notice.title = QStringLiteral("套餐即将用完");
  // The line ends in a comma, while the bodies expected below read "本月流量已用完。", so the trailing
  // comma has to become a full stop before more guidance is appended.
  notice.lines = {QStringLiteral("本月流量已用完，")};
  // The upgrade action comes first here but is expected as the last button, with the customer
  // service action first and "我已支付" between them.
  notice.actions = {{StatusCardActionKind::upgrade, QStringLiteral("升级套餐"), {}, {7}, {}},
                    {StatusCardActionKind::cs, QStringLiteral("联系客服"), {}, {}, {}}};
  struct Case {
    const char* what;
    AccountBlockReason reason;
    StatusCardState card;
    QString title;
    QStringList buttons;
    QString bodyEnd;
  };
  // Without a channel the purchase buttons go and "稍后" takes the first place. A server notice
  // brings its own buttons, the same in both of its cases; there a missing channel only removes
  // the sentence about paying twice. The body check sees that because "本月流量已用完。" must then run
  // straight into "如已连接".
  const QList<Case> cases = {
      {"in-app channel", AccountBlockReason::planExpired, {}, "套餐已到期", {"在网页购买", "我已支付", "立即续费"},
       "如已连接且页面打不开，可先在首页断开连接再试。"},
      {"no purchase channel", AccountBlockReason::trialExpired,
       {true, PurchaseChannel{PaymentConfirmSurface::none, {}}, std::nullopt, {}}, "试用已结束",
       {"稍后", "我已支付"}, "如已连接且页面打不开，可先在首页断开连接再试。"},
      {"disabled without notice", AccountBlockReason::disabled, {}, "账户已停用", {"稍后", "刷新状态", "前往官网"},
       "如已在官网完成升级或解封，请点「刷新状态」确认。如已连接且官网打不开，可先在首页断开连接再试。"},
      {"server notice", AccountBlockReason::trafficExhausted, {true, std::nullopt, notice, {}}, "套餐即将用完",
       {"联系客服", "我已支付", "升级套餐"},
       "本月流量已用完。刚付过款？先点「我已支付」确认，避免重复购买。如已连接且页面打不开，可先在首页断开连接再试。"},
      {"server notice without channel", AccountBlockReason::trafficExhausted,
       {true, PurchaseChannel{PaymentConfirmSurface::none, {}}, notice, {}}, "套餐即将用完",
       {"联系客服", "我已支付", "升级套餐"}, "本月流量已用完。如已连接且页面打不开，可先在首页断开连接再试。"},
  };
  for (const Case& c : cases) {
    // The card is put in place before the dialog opens, since the statusCard port returns whatever
    // this field holds when it is called.
    card = c.card;
    auto running = show(c.reason);
    settle();
    ASSERT_NE(dialog(), nullptr) << c.what;
    EXPECT_EQ(dialog()->title(), c.title) << c.what;
    EXPECT_EQ(buttonTexts(), c.buttons) << c.what;
    EXPECT_TRUE(dialog()->body().endsWith(c.bodyEnd)) << c.what << ": " << dialog()->body().toStdString();
    // Each case closes its dialog and waits for it; with one still open, the next case's request
    // would be dropped.
    topRoute()->close(std::nullopt);
    waitRethrow(std::move(running));
    settle();
  }
}

TEST_F(BlockDialogTest, ReasonBodiesAreTheFullGuidance) {
  auto running = show(AccountBlockReason::trafficExhausted);
  settle();
  // The whole text is compared here, not just its end, which also fixes the order of the
  // sentences: the way out, the warning about paying twice, the traffic reset, then the connection
  // hint.
  EXPECT_EQ(dialog()->body(),
            "当前套餐流量已用完，升级套餐即可立即解除限制。刚付过款？先点「我已支付」确认，避免重复购买。按月发放流量的套"
            "餐，也可等下次流量重置。如已连接且页面打不开，可先在首页断开连接再试。");
  EXPECT_EQ(buttonTexts().last(), "查看套餐");
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(running));
}

TEST_F(BlockDialogTest, BlockEndingWhileOpenTurnsIntoTheUpdatedNotice) {
  LogCapture logs;
  auto running = show(AccountBlockReason::planExpired);
  settle();
  // sampleUser() without the "expired" status from SetUp is what ends the block.
  UserInfo renewed = sampleUser();
  auth().setCurrentUser(renewed);
  settle();
  EXPECT_TRUE(dialog()->updated());
  EXPECT_EQ(dialog()->title(), "账户已更新");
  EXPECT_EQ(buttonTexts(), QStringList{"知道了"});
  EXPECT_TRUE(dialog()->body().startsWith("如刚续费或刚解除限制，线路可能要一两分钟才认这个账号"));
  // The site was not opened in this test, and the log line then carries -1 as the time since
  // opening.
  EXPECT_EQ(logs.count("[AccountBlockDialog] account changed while open kind=updated tapPending=false busy=false "
                       "sinceSiteOpenMs=-1"),
            1);
  // A later refresh of the same record announces nothing more.
  renewed.transferUsed += 1024;
  auth().setCurrentUser(renewed);
  settle();
  // The shorter text matches a change of whatever kind, so a second announcement under another
  // kind= would be counted too.
  EXPECT_EQ(logs.count("account changed while open"), 1);
  // The only button left ends the dialog, so the task completes without the route being closed
  // from outside.
  dialog()->buttons().first()->click();
  waitRethrow(std::move(running));
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(BlockDialogTest, ALongerPlanThatIsStillBlockedSaysSo) {
  LogCapture logs;
  auto running = show(AccountBlockReason::planExpired);
  settle();
  // Starting from the signed-in record keeps its "expired" status, so the later end date is the
  // only difference.
  UserInfo longer = *auth().currentUser();
  // 30 * 86400 adds 2592000, which is thirty days in seconds.
  longer.planExpire += 30 * 86400;
  auth().setCurrentUser(longer);
  settle();
  // A longer plan alone does not count as the end of the block: the dialog keeps its reason and
  // explains the change as feedback.
  EXPECT_FALSE(dialog()->updated());
  EXPECT_EQ(dialog()->feedback(), "账户资料已更新，但当前仍是「套餐已到期」。请勿重复购买，如有疑问请联系在线客服。");
  EXPECT_TRUE(logs.contains("account changed while open kind=entitlementStillBlocked"));
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(running));
}

TEST_F(BlockDialogTest, AnotherAccountSigningInStopsTheFollowing) {
  auto running = show(AccountBlockReason::planExpired);
  settle();
  // The new record belongs to a different account, so it must not be taken for a renewal of the
  // one the dialog was opened for.
  auth().setCurrentUser(sampleUser(99));
  settle();
  EXPECT_FALSE(dialog()->updated());
  EXPECT_EQ(dialog()->title(), "套餐已到期");
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(running));
}

TEST_F(BlockDialogTest, OpeningTheSiteGuidesByResultAndIgnoresASecondPress) {
  struct Case {
    AccountBlockReason reason;
    OpenUrlResult result;
    QString feedback;
  };
  // After a successful opening the reason decides which button the user is sent back to: "我已支付"
  // for an expired plan, "刷新状态" for a disabled account. If the browser did not open, the text says
  // whether the link is on the clipboard or has to be typed.
  const QList<Case> cases = {
      {AccountBlockReason::planExpired, OpenUrlResult::opened, "请在官网登录同一账号付款，付完回到这里点「我已支付」。"},
      {AccountBlockReason::disabled, OpenUrlResult::opened, "请在官网登录同一账号处理，完成后回到这里点「刷新状态」。"},
      {AccountBlockReason::planExpired, OpenUrlResult::copiedLink,
       "无法打开浏览器，已复制官网链接，可在浏览器中粘贴打开。"},
      {AccountBlockReason::planExpired, OpenUrlResult::failed,
       "无法打开浏览器，也没能复制链接，请在浏览器里手动输入官网地址：https://www.quorvex.test/user。"},
  };
  for (const Case& c : cases) {
    // A completed gate would let the opener run straight through and the "正在打开官网…" stage could not
    // be observed, so each case gets a new one.
    siteGate = Completer<>();
    siteResult = c.result;
    opened.clear();
    auto running = show(c.reason);
    settle();
    // The web purchase (in-app channel) and the disabled account's site button both open /user.
    QPushButton* site = c.reason == AccountBlockReason::disabled ? dialog()->buttons().last() : dialog()->buttons().first();
    site->click();
    settle();
    EXPECT_EQ(dialog()->feedback(), "正在打开官网…");
    // The button is looked up again instead of reusing the earlier pointer, so the check applies
    // to the one standing there now.
    QPushButton* again = c.reason == AccountBlockReason::disabled ? dialog()->buttons().last() : dialog()->buttons().first();
    EXPECT_FALSE(again->isEnabled());
    // Qt ignores click() on a disabled button, so the list of opened addresses must still hold a
    // single entry.
    again->click();
    settle();
    EXPECT_EQ(opened, QStringList{"https://www.quorvex.test/user"});
    siteGate.complete();
    settle();
    // The guidance replaces the progress text only once the opener has returned its result.
    EXPECT_EQ(dialog()->feedback(), c.feedback);
    EXPECT_TRUE(dialog()->buttons().first()->isEnabled());
    // Tapping the confirm button clears the guidance.
    dialog()->confirmButton()->click();
    settle();
    EXPECT_EQ(dialog()->feedback(), "");
    topRoute()->close(std::nullopt);
    waitRethrow(std::move(running));
    settle();
  }
}

TEST_F(BlockDialogTest, CardActionsRunOnlyWhileTheCardStillOffersThem) {
  StatusCardNotice notice;
  notice.title = QStringLiteral("流量已用完");
  notice.lines = {QStringLiteral("升级即可恢复")};
  notice.actions = {{StatusCardActionKind::upgrade, QStringLiteral("升级套餐"), {}, {7}, {}},
                    {StatusCardActionKind::shop, QStringLiteral("流量包"), {}, {}, QStringLiteral("traffic")}};
  card = {true, std::nullopt, notice, {}};
  int refreshes = 0;
  AccountScreenPorts p = ports();
  // Only this test counts refreshes, so it sets the port on its own copy before the dialog is
  // opened.
  p.refreshStatusCard = [&refreshes] { ++refreshes; };
  LogCapture logs;
  auto running = showAccountBlockDialog(window.get(), AccountBlockReason::trafficExhausted,
                                        AccountBlockDialogOpener::startButton, p);
  settle();
  QPushButton* secondary = dialog()->buttons().first();
  EXPECT_EQ(secondary->text(), "流量包");
  // The card moved on while the dialog showed the old notice.
  card.attached = false;
  // The field was changed directly and not through setCard(), so no watcher ran; the press itself
  // has to ask whether the action is still offered.
  secondary->click();
  settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(shop.isEmpty());
  EXPECT_TRUE(logs.contains("[status-card] action \"流量包\" on dialog no longer offered → refresh only"));
  // A refused action leaves the dialog open, which is why the same button can be pressed again
  // below.
  ASSERT_NE(dialog(), nullptr);
  card.attached = true;
  // With the action offered again, the press ends the dialog and opens the shop. The action has no
  // plan ids, so its category "traffic" is what gets recorded.
  secondary->click();
  waitRethrow(std::move(running));
  EXPECT_EQ(shop, QStringList{"traffic"});
  EXPECT_TRUE(logs.contains("[AccountBlockDialog] card action \"流量包\" (shop)"));
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(BlockDialogTest, PaymentConfirmationDrivesThePanelAndTheFeedback) {
  PaymentConfirmState confirm;
  // Every watcher hears a change while its handle lives (the dialog's and its panel's).
  std::vector<std::pair<std::weak_ptr<int>, std::function<void()>>> watchers;
  const auto confirmChanged = [&watchers] {
    // Iterates over a copy, because a callback may register a new watcher and growing the vector
    // would invalidate the iteration.
    const auto now = watchers;
    for (const auto& [alive, onChange] : now)
      if (!alive.expired()) onChange();
  };
  QStringList origins;
  AccountScreenPorts p = ports();
  p.paymentConfirm = [&confirm] { return confirm; };
  p.watchPaymentConfirm = [&watchers](std::function<void()> onChange) -> WatchHandle {
    // The list keeps only a weak reference. Once the watcher drops the returned handle, the entry
    // counts as expired and is skipped.
    auto handle = std::make_shared<int>(0);
    watchers.emplace_back(handle, std::move(onChange));
    return handle;
  };
  // Only the origin is recorded and no confirmation runs; the phases that follow are published by
  // the test.
  p.startPaymentConfirm = [&origins](QString origin) { origins << origin; };
  LogCapture logs;
  auto running = showAccountBlockDialog(window.get(), AccountBlockReason::planExpired,
                                        AccountBlockDialogOpener::authGate, p);
  settle();
  dialog()->confirmButton()->click();
  EXPECT_EQ(origins, QStringList{"dialog"});
  EXPECT_TRUE(logs.contains("[AccountBlockDialog] confirm tapped"));
  // The state is written before the watchers are called, because the callback carries no value and
  // the dialog has to read the port again.
  const auto publish = [&](PaymentConfirmStatus phase, int attempts) {
    confirm.phase = phase;
    confirm.attempts = attempts;
    confirmChanged();
    settle();
  };
  // While checking goes on the button is disabled, so a second confirmation cannot be started from
  // it.
  publish(PaymentConfirmStatus::checking, 2);
  EXPECT_FALSE(dialog()->confirmButton()->isEnabled());
  EXPECT_EQ(dialog()->feedback(), "账户还没有变化，正在继续确认…（最多查询 8 次，网络较慢时会更久）");
  // Eight attempts is also the limit named in the text above; with the checking over, the button
  // can be pressed again.
  publish(PaymentConfirmStatus::notChanged, 8);
  EXPECT_TRUE(dialog()->confirmButton()->isEnabled());
  EXPECT_TRUE(dialog()->feedback().startsWith("账户还没有变化。如刚付完款，到账有时会晚一些"));
  // The change that arrived while checking is reported with the account's change.
  confirm.phase = PaymentConfirmStatus::checking;
  UserInfo renewed = sampleUser();
  // The phase was changed without confirmChanged(), so the account's change is the event that the
  // log line answers.
  auth().setCurrentUser(renewed);
  settle();
  EXPECT_TRUE(logs.contains("kind=updated tapPending=true"));
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(running));
}

TEST_F(BlockDialogTest, AServicePathStaysAPathOnTheServiceHost) {
  // Opening the gate beforehand lets the site opener finish on the first press.
  siteGate.complete();
  card = {true, PurchaseChannel{PaymentConfirmSurface::web, QStringLiteral("@other.example/pay")}, std::nullopt, {}};
  auto running = show(AccountBlockReason::planExpired);
  settle();
  dialog()->buttons().last()->click();
  settle();
  EXPECT_EQ(opened, QStringList{"https://www.quorvex.test/@other.example/pay"});
  // The host is also read back through QUrl, which splits the address by the URL rules instead of
  // comparing text.
  EXPECT_EQ(QUrl(opened.value(0)).host(), "www.quorvex.test");
  topRoute()->close(std::nullopt);
  waitRethrow(std::move(running));
}

}  // namespace
}  // namespace quorvex::test
