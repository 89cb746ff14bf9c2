// The split-payment page: its action area from the record, and paying,
// failing, cancelling and completing against the double.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "screens/shop/split_order_page.h"
#include "seat_double_fixture.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// The base record is 2500.00, wholly unpaid, in 3 payments. With the 999.00 limit seen in the
// labels that is 999.00 + 999.00 + 502.00. The edit runs last, so a case can override any of these
// defaults.
PurchaseIntent intentWith(std::function<void(PurchaseIntent&)> edit) {
  PurchaseIntent i;
  i.intentId = 7;
  i.targetAmountFen = 250000;
  i.remainingAmountFen = 250000;
  i.chunkCount = 3;
  edit(i);
  return i;
}

// View, label and payability are checked side by side because they are judged separately: a
// blocked or manual record with money outstanding is still payable here although its view is not
// the paying one.
TEST(SplitOrderActions, ViewLabelAndPayability) {
  TempHome home;
  // The expected labels are Chinese, so the catalogue has to be loaded before the first label is
  // made.
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  struct Case {
    const char* name;
    PurchaseIntent intent;
    SplitOrderView view;
    // A null label means the case does not check it.
    const char* label;
    bool payable;
  };
  const Case cases[] = {
      {"a chunk waiting", intentWith([](auto& i) { i.pendingAmountFen = 99900; }), SplitOrderView::paying,
       "去支付下一笔 ¥999.00", true},
      {"1500.00 left, none made: the limit, not 1000", intentWith([](auto& i) {
         // 1000.00 paid and 1500.00 left still make 2500.00, so the figures pass. The next payment
         // is then cut to the 999.00 limit.
         i.remainingAmountFen = 150000;
         i.paidAmountFen = 100000;
         i.paidCount = 1;
       }),
       SplitOrderView::paying, "生成并支付下一笔 ¥999.00", true},
      {"paid off", intentWith([](auto& i) {
         i.remainingAmountFen = 0;
         i.paidAmountFen = 250000;
         i.paidCount = 3;
       }),
       SplitOrderView::paying, "已全部支付，等待开通", false},
      {"paid off, balance short", intentWith([](auto& i) {
         // Nothing remains of the target, but the deficit of 1250 fen keeps the order payable and
         // sets the label to ¥12.50.
         i.remainingAmountFen = 0;
         i.paidAmountFen = 250000;
         i.needsBalanceTopup = true;
         i.balanceDeficitFen = 1250;
       }),
       SplitOrderView::paying, "补付差额 ¥12.50", true},
      {"completed", intentWith([](auto& i) { i.status = "completed"; }), SplitOrderView::completed, nullptr, false},
      {"fulfilled", intentWith([](auto& i) { i.status = "fulfilled"; }), SplitOrderView::completed, nullptr, false},
      {"refunded", intentWith([](auto& i) { i.status = "refunded"; }), SplitOrderView::cancelled, nullptr, false},
      {"manual with pending", intentWith([](auto& i) { i.needsManualIntervention = true; }), SplitOrderView::manual,
       nullptr, true},
      {"blocked though pending", intentWith([](auto& i) { i.isBlocked = true; }), SplitOrderView::terminal, nullptr,
       true},
      {"an unknown status", intentWith([](auto& i) { i.status = "expired"; }), SplitOrderView::terminal, nullptr, false},
      // Figures that do not add up: only the service can say what is owed.
      {"paid over the target, remaining negative", intentWith([](auto& i) {
         // 15000 + (-5000) is exactly the target of 10000, so comparing the sum is not enough; a
         // negative remainder has to be refused for itself.
         i.targetAmountFen = 10000;
         i.paidAmountFen = 15000;
         i.remainingAmountFen = -5000;
         i.paidCount = 3;
         i.chunkCount = 1;
       }),
       SplitOrderView::figuresWrong, nullptr, false},
      {"paid and remaining miss the target", intentWith([](auto& i) { i.paidAmountFen = 1000; }),
       SplitOrderView::figuresWrong, nullptr, false},
      {"more payments than planned", intentWith([](auto& i) {
         // The amounts add up here, 100000 + 150000 = 250000. What is wrong is the count: 4
         // payments made where 3 were planned.
         i.paidAmountFen = 100000;
         i.remainingAmountFen = 150000;
         i.paidCount = 4;
       }),
       SplitOrderView::figuresWrong, nullptr, false},
      {"a negative deficit to top up", intentWith([](auto& i) {
         i.needsBalanceTopup = true;
         i.balanceDeficitFen = -100;
       }),
       SplitOrderView::figuresWrong, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitOrderView(c.intent), c.view);
    EXPECT_EQ(canPayNextChunk(c.intent), c.payable);
    if (c.label) {
      EXPECT_EQ(nextChunkLabel(c.intent), QString::fromUtf8(c.label));
    }
  }
}

// Runs the page against the service double. Its ports write down what the page asks for in lists,
// so a test can check both the content and how often it happened.
class SplitOrderPageTest : public SeatDoubleTest {
 protected:
  SplitOrderPorts ports() {
    SplitOrderPorts p;
    p.intents = &intents();
    p.clock = clock_;
    p.webHost = [this]() -> QCoro::Task<std::optional<QString>> { co_return webHost(); };
    // The return value tells the page whether the browser opened; a test sets `browserWorks` to
    // false to take the other branch.
    p.openExternal = [this](QString url) {
      opened << url;
      return browserWorks;
    };
    // Returns at once, as if the user had closed the success dialog immediately.
    p.completed = [this](QString name) -> QCoro::Task<> {
      completions << name;
      co_return;
    };
    p.afterClose = [this](QString text) { closedWith << text; };
    return p;
  }
  // The window owns the page: it goes once it closes itself.
  QPointer<SplitOrderPage> open(qint64 id) {
    // A QPointer, since the page can delete itself during a test and the tests check for that.
    QPointer<SplitOrderPage> page = new SplitOrderPage(id, ports(), window.get());
    page->resize(window->size());
    page->show();
    // Waits for the first read, so callers may use the record straight away. It is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(spin([&] { return page->record().has_value(); }));
    return page;
  }
  QStringList opened, completions, closedWith;
  bool browserWorks = true;
};

TEST_F(SplitOrderPageTest, PaysEachChunkAndCompletesOnce) {
  const qint64 id = newSplitOrder(250000);
  auto page = open(id);
  EXPECT_EQ(page->actionArea()->property("view").toInt(), int(SplitOrderView::paying));
  ASSERT_NE(page->payButton(), nullptr);
  EXPECT_EQ(page->payButton()->text(), QStringLiteral("去支付下一笔 ¥999.00"));
  EXPECT_NE(page->cancelButton(), nullptr);
  EXPECT_TRUE(page->explanation()->text().contains(QStringLiteral("拆分为 3 笔")));
  // Each round goes the whole way: ask for a link, pay it at the double, come back and wait for
  // the new count.
  for (int chunk = 0; chunk < 3; ++chunk) {
    page->payNext();
    ASSERT_TRUE(spin([&] { return opened.size() == chunk + 1 && !page->paying(); }));
    const QString url = opened.last();
    EXPECT_TRUE(url.startsWith(webOrigin() + QStringLiteral("/checkout/"))) << url.toStdString();
    // The last part of the checkout path names the order to pay.
    payOrder(url.section('/', -1).toStdString());
    page->resumed();  // back from the browser
    // After the third payment the page may already have closed itself, so a null page ends the
    // wait too.
    ASSERT_TRUE(spin([&] { return !page || page->record()->paidCount == chunk + 1; }));
    if (chunk == 0) {
      EXPECT_EQ(page->cancelButton(), nullptr) << "something paid: no cancel";
    }
  }
  EXPECT_EQ(completions, QStringList{QStringLiteral("企业版")});
  settleEvents();
  EXPECT_TRUE(page.isNull()) << "the page closes after the success dialog";
  // Three payments, one entry: the order is completed a single time.
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(SplitOrderPageTest, TheSuccessDialogComesOnceWhateverLoadsMeanwhile) {
  const qint64 id = newSplitOrder(99900);
  // Keeps the success dialog open until the test completes it, so that further loads fall into the
  // time it is showing.
  Completer<bool> dialogOpen;
  SplitOrderPorts p = ports();
  int shown = 0;
  p.completed = [&](QString) -> QCoro::Task<> {
    ++shown;
    co_await dialogOpen.task().wait();
  };
  QPointer<SplitOrderPage> page = new SplitOrderPage(id, p, window.get());
  page->show();
  ASSERT_TRUE(spin([&] { return page->record().has_value(); }));
  page->payNext();
  ASSERT_TRUE(spin([&] { return opened.size() == 1; }));
  payOrder(opened.front().section('/', -1).toStdString());
  // Two reads start close together, and both may find the order completed. Just one of them may
  // open the dialog.
  page->load();
  page->resumed();
  ASSERT_TRUE(spin([&] { return page->record()->isCompleted(); }));
  page->load(true);
  // Waits until the later reads have really been sent; checking the counter sooner would prove
  // little.
  ASSERT_TRUE(spin([&] { return sent("intent-status/" + std::to_string(id)).size() >= 4; }));
  settleEvents();
  EXPECT_EQ(shown, 1);
  // The page waits for the dialog, so it may close itself from here on.
  dialogOpen.complete(true);
  settleEvents();
  EXPECT_TRUE(page.isNull());
}

TEST_F(SplitOrderPageTest, AFailedChunkCallSaysSoAndRechecksOnce) {
  const qint64 id = newSplitOrder(250000);
  auto page = open(id);
  // Taken before the failing call, so the recheck can be counted as exactly one more read.
  const size_t statusReads = sent("intent-status/" + std::to_string(id)).size();
  fault("intent-next-chunk/" + std::to_string(id), "1006");
  page->payNext();
  ASSERT_TRUE(spin([&] { return !page->paying() && !page->messages()->text().isEmpty(); }));
  EXPECT_EQ(page->messages()->text(), QStringLiteral("已拒绝"));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(intents().rechecksStarted, 1);
  ASSERT_TRUE(spin([&] { return sent("intent-status/" + std::to_string(id)).size() == statusReads + 1; }));

  // This time the service gives a link but the browser does not open. The link goes to the
  // clipboard so that the user can still pay.
  browserWorks = false;
  page->payNext();
  ASSERT_TRUE(spin([&] { return opened.size() == 1 && !page->paying(); }));
  EXPECT_EQ(page->messages()->text(), QStringLiteral("无法打开浏览器，支付链接已复制"));
  // The failed call opened nothing, so the first entry is the link of this second attempt.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), opened.front());
}

TEST_F(SplitOrderPageTest, CancelAsksFirstThenCancelsAtTheService) {
  const qint64 id = newSplitOrder(250000);
  auto page = open(id);
  page->cancelSplitOrder();
  // The answer that keeps paying must leave the order pending at the service.
  ASSERT_TRUE(press(QStringLiteral("继续支付")));
  EXPECT_EQ(intentOnDouble(id).status, QStringLiteral("pending"));
  page->cancelSplitOrder();
  ASSERT_TRUE(press(QStringLiteral("取消订单")));
  ASSERT_TRUE(spin([&] { return !closedWith.isEmpty(); }));
  EXPECT_EQ(closedWith, QStringList{QStringLiteral("订单已取消")});
  settleEvents();
  EXPECT_TRUE(page.isNull());
  EXPECT_EQ(intentOnDouble(id).status, QStringLiteral("cancelled"));
  // The shared pending intent has to be cleared as well, or the rest of the client would still see
  // an open order.
  EXPECT_FALSE(intents().pendingIntent.value().has_value());
}

TEST_F(SplitOrderPageTest, APublishedBlockedIntentReplacesAnOpenOneOnly) {
  const qint64 id = newSplitOrder(250000);
  auto page = open(id);
  PurchaseIntent blocked = *page->record();
  blocked.isBlocked = true;
  // Cleared so that the block alone decides the view.
  blocked.needsManualIntervention = false;
  PurchaseIntent other = blocked;
  // Differs in the id alone, so a page that ignored the id would wrongly take it over.
  other.intentId = id + 1000;
  intents().setBlocked(other);
  EXPECT_FALSE(page->record()->isBlocked) << "another order's block";
  intents().setBlocked(blocked);
  EXPECT_TRUE(page->record()->isBlocked);
  EXPECT_EQ(page->actionArea()->property("view").toInt(), int(SplitOrderView::terminal));
  EXPECT_NE(page->explanation(), nullptr) << "the explanation follows the status alone";
  PurchaseIntent again = blocked;
  // The same order again with another name, which makes a second replacement visible.
  again.shopName = QStringLiteral("later");
  intents().setBlocked(again);
  EXPECT_NE(page->record()->shopName, QStringLiteral("later")) << "a blocked record is not replaced";
}

TEST_F(SplitOrderPageTest, AnErrorAnswerShowsTheRetryPanel) {
  // No order with this id was created on the double, so the read is answered with an error.
  QPointer<SplitOrderPage> page = new SplitOrderPage(987654, ports(), window.get());
  page->show();
  // The panel of the first frame (before the read) is replaced once the
  // service's error arrives; a replaced one waits for its deletion.
  auto panelText = [&]() -> QString {
    // Carries out the pending deletions first; otherwise `findChild` could return the panel that
    // was just replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* panel = page->findChild<QWidget*>(QStringLiteral("splitErrorPanel"));
    if (!panel) return {};
    QStringList texts;
    for (QLabel* label : panel->findChildren<QLabel*>()) texts << label->text();
    // Joined into one string, so the comparison below also fails if the panel holds a second
    // label.
    return texts.join(QLatin1Char('|'));
  };
  EXPECT_TRUE(spin([&] { return panelText() == QStringLiteral("加载失败，请重试"); })) << panelText().toStdString();
}

}  // namespace
}  // namespace quorvex::test
