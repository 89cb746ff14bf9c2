// The forced message's pop-up: every closing path records it once, no
// second dialog while one is open, the action opens only web addresses,
// and several forced messages come one after another.
#include "screens/support/message_popup.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <qcoro/qcorotask.h>

#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "support/support_services.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Without a url the message has no action; with a url but no label the pop-up has to supply the
// button's text itself.
AppMessage forced(qint64 id, QString url = {}, QString label = {}) {
  AppMessage m;
  m.id = id;
  m.title = QStringLiteral("forced %1").arg(id);
  m.content = QStringLiteral("body %1").arg(id);
  m.isForcePopup = true;
  m.actionUrl = std::move(url);
  m.actionLabel = std::move(label);
  return m;
}

// The gate joins the coordinator's list to pop-ups over the harness's window. It starts without a
// listener, so a test decides whether a pop-up comes from a direct `showIfPending` or from a
// change of the list.
class MessagePopupTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override {
    installScreen(home.context(), "zh_CN", true);
    coordinator.clock = clock;
    coordinator.fetch = [this](qint64) -> QCoro::Task<AppMessageFetch> {
      AppMessageFetch out = answer;
      co_return out;
    };
    // The gate holds a bare pointer. It is declared after the coordinator and therefore destroyed
    // before it.
    gate.messages = &coordinator;
    gate.window = window.get();
    gate.openLink = [this](const QString& url) { opened << url; };
  }
  void TearDown() override {
    // Detached before the window goes, so that no later change of the list can ask for a pop-up
    // over it. This also runs when nothing was attached or the test has detached already, so
    // detaching must tolerate being repeated.
    gate.detachListener();
    uninstallScreen(home.context());
  }
  void startWith(QList<AppMessage> messages) {
    answer = AppMessageFetch{0, {}, std::move(messages), 1};
    coordinator.start();
    clock->advance(std::chrono::seconds(3));
  }
  DialogRoute* popup() const { return topDialog(window.get()); }
  // Empty when no pop-up is open, so a comparison fails with a readable text instead of a crash.
  QString popupTitle() const {
    DialogRoute* route = popup();
    auto* title = route ? route->findChild<QLabel*>("messagePopupTitle") : nullptr;
    return title ? title->text() : QString();
  }

  TempHome home;
  AppMessageCoordinator coordinator;
  AppMessageFetch answer;
  AppMessagePopupGate gate;
  QStringList opened;
};

TEST_F(MessagePopupTest, EveryWayOfClosingRecordsTheMessageOnce) {
  struct Case {
    const char* way;
    // The route is passed in at closing time because the next message gets a pop-up of its own.
    std::function<void(DialogRoute*)> close;
  };
  // The outside click goes to the route itself, at a point two pixels from its corner, where the
  // card does not reach.
  const QList<Case> cases = {
      {"got it", [](DialogRoute* r) { QTest::mouseClick(r->findChild<QPushButton*>("messagePopupGotIt"), Qt::LeftButton); }},
      {"close button",
       [](DialogRoute* r) { QTest::mouseClick(r->findChild<QToolButton*>("messagePopupCloseButton"), Qt::LeftButton); }},
      {"escape", [](DialogRoute* r) { QTest::keyClick(r, Qt::Key_Escape); }},
      {"outside", [](DialogRoute* r) { QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(2, 2)); }},
  };
  QList<AppMessage> all;
  // One message for each way of closing: four cases give ids 1 to 4, all pending from the start
  // and shown in that order.
  for (int i = 0; i < cases.size(); ++i) all << forced(i + 1);
  startWith(all);
  gate.showIfPending();
  for (int i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(popup()) << cases[i].way;
    EXPECT_EQ(popupTitle(), QStringLiteral("forced %1").arg(i + 1));
    gate.showIfPending();  // a check while it is open
    EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1) << cases[i].way << ": no second pop-up";
    cases[i].close(popup());
    // Closing finishes through the event loop, so the records are read only after it has settled.
    settleEvents();
    EXPECT_TRUE(coordinator.popupShownIds.contains(i + 1)) << cases[i].way;
    EXPECT_TRUE(coordinator.isRead(i + 1)) << cases[i].way;
    // Recording published, but nothing was listening: the next waits.
    EXPECT_EQ(popup(), nullptr) << cases[i].way;
    // No listener is attached in this test, so this call brings the next message. After the fourth
    // way nothing is pending, and it opens nothing.
    gate.showIfPending();
  }
  EXPECT_EQ(popup(), nullptr);
  EXPECT_FALSE(coordinator.pendingForcePopup());
}

TEST_F(MessagePopupTest, TheActionOpensOnlyWebAddressesAndTheListenerBringsTheNext) {
  // One message for each kind of action: a label with an address that is not https, an https
  // address without a label, and neither of the two.
  startWith({forced(1, QStringLiteral("ftp://quorvex.example/f"), QStringLiteral("下载")),
             forced(2, QStringLiteral("HTTPS://quorvex.example/a")), forced(3, QString(), QString())});
  // The first pop-up comes from this direct call; the later ones can only come from the listener.
  gate.showIfPending();
  gate.attachListener();
  // Attaching again must change nothing, or one change of the list would be handled twice.
  gate.attachListener();
  EXPECT_EQ(coordinator.messages.listenerCount(), 1) << "attached once";
  ASSERT_TRUE(popup());
  EXPECT_EQ(popup()->findChild<QPushButton*>("messagePopupAction"), nullptr) << "ftp";
  // Closing records message 1, recording publishes the list, and the listener answers by showing
  // message 2. No call from the test is involved.
  QTest::mouseClick(popup()->findChild<QPushButton*>("messagePopupGotIt"), Qt::LeftButton);
  settleEvents();

  ASSERT_TRUE(popup()) << "the listener shows the next forced message";
  EXPECT_EQ(popupTitle(), QStringLiteral("forced 2"));
  QPushButton* action = popup()->findChild<QPushButton*>("messagePopupAction");
  ASSERT_TRUE(action) << "HTTPS in capitals";
  EXPECT_EQ(action->text(), QStringLiteral("立即查看"));
  // The action closes the pop-up as well as opening the address: 2 is recorded and 3 follows, just
  // as after the other ways of closing.
  QTest::mouseClick(action, Qt::LeftButton);
  settleEvents();
  EXPECT_EQ(opened, QStringList({"HTTPS://quorvex.example/a"}));
  EXPECT_TRUE(coordinator.popupShownIds.contains(2));

  ASSERT_TRUE(popup());
  EXPECT_EQ(popupTitle(), QStringLiteral("forced 3"));
  // Detached while the pop-up is open: it can still be closed with Escape, and no listener stays
  // behind on the list.
  gate.detachListener();
  QTest::keyClick(popup(), Qt::Key_Escape);
  settleEvents();
  EXPECT_EQ(popup(), nullptr);
  EXPECT_EQ(coordinator.messages.listenerCount(), 0);
}

// After the tour: a message already pending pops up at once, and the gate
// goes on following the list, so one forced later pops up too.
TEST_F(MessagePopupTest, AfterTheTourThePendingMessageShowsAndLaterListsAreFollowed) {
  struct Case {
    const char* what;
    QList<AppMessage> atTour;
  };
  const Case cases[] = {{"nothing pending", {}}, {"one pending", {forced(1)}}};
  for (const Case& c : cases) {
    // Each case has its own coordinator, because the ids already shown are kept there and a shared
    // one would carry message 1 from one case into the next. The gate is declared after it and so
    // is destroyed first.
    AppMessageCoordinator messages;
    messages.clock = clock;
    AppMessageFetch served{0, {}, c.atTour, 1};
    // `served` is captured by reference, so assigning to it later changes what the next fetch
    // returns.
    messages.fetch = [&served](qint64) -> QCoro::Task<AppMessageFetch> {
      AppMessageFetch out = served;
      co_return out;
    };
    AppMessagePopupGate after;
    after.messages = &messages;
    after.window = window.get();
    after.openLink = [](const QString&) {};
    messages.start();
    clock->advance(std::chrono::seconds(3));

    // One call does both halves: it shows what is already pending and leaves the gate listening,
    // also when there was nothing to show.
    after.showPendingAndListen();
    EXPECT_TRUE(after.listening()) << c.what;
    if (c.atTour.isEmpty()) {
      EXPECT_EQ(popup(), nullptr) << c.what;
    } else {
      ASSERT_TRUE(popup()) << c.what;
      EXPECT_EQ(popupTitle(), QStringLiteral("forced 1")) << c.what;
      QTest::keyClick(popup(), Qt::Key_Escape);
      settleEvents();
    }
    ASSERT_EQ(popup(), nullptr) << c.what;

    // In the second case message 1 is served again, but it was recorded when its pop-up closed, so
    // only 2 is pending in both cases.
    served = AppMessageFetch{0, {}, c.atTour + QList<AppMessage>{forced(2)}, 2};
    // The fetch has no delay, so the new list and its pop-up are there when this returns.
    messages.refreshNow();
    ASSERT_TRUE(popup()) << c.what << ": the new list is followed";
    EXPECT_EQ(popupTitle(), QStringLiteral("forced 2")) << c.what;
    // Detached before the last close, so recording 2 no longer reaches a gate that ends with this
    // round. The record itself does not need the listener.
    after.detachListener();
    QTest::keyClick(popup(), Qt::Key_Escape);
    settleEvents();
    EXPECT_TRUE(messages.popupShownIds.contains(2)) << c.what;
  }
}

}  // namespace
}  // namespace quorvex::test
