// The account status panel: its label by reason, when it is busy, which
// line it shows by status and place, and what a tap does.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "account_fixture.h"
#include "screens/account/account_status_panel.h"

namespace quorvex::test {
namespace {

using S = PaymentConfirmStatus;
using E = AccountBlockDialogEntry;

// Runs AccountStatusPanel against ports whose answers are plain fields of the fixture. A test sets
// state or refreshBusy and either builds a panel, which reads them at once, or calls
// onConfirmChange to make an existing panel read them again. Starts are recorded by origin in
// started, and consumers counts the attached views. The fields keep their values within a test, so
// each case sets what it depends on.
class StatusPanelTest : public AccountScreenTest {
 protected:
  AccountScreenPorts panelPorts() {
    AccountScreenPorts p = accountPorts();
    p.paymentConfirm = [this] { return state; };
    p.accountRefreshBusy = [this] { return refreshBusy; };
    p.startPaymentConfirm = [this](QString origin) { started << origin; };
    p.watchPaymentConfirm = [this](std::function<void()> onChange) -> WatchHandle {
      // Only the latest callback is kept, so building a second panel takes the notifications away
      // from the first. The returned handle is a dummy and does not clear the callback, so
      // onConfirmChange may be called only while its panel is alive.
      onConfirmChange = std::move(onChange);
      return std::make_shared<int>(0);
    };
    p.attachPaymentConfirm = [this]() -> WatchHandle {
      ++consumers;
      // A shared_ptr runs its deleter when the last copy goes, even though it holds null. The
      // count therefore falls exactly when the panel gives up its handle.
      return std::shared_ptr<void>(nullptr, [this](void*) { --consumers; });
    };
    return p;
  }
  std::unique_ptr<AccountStatusPanel> panel(std::optional<AccountBlockReason> reason, E placement, bool feedback,
                                            std::function<void()> onTap = {}) {
    auto p = std::make_unique<AccountStatusPanel>(panelPorts(), reason, placement, feedback, std::move(onTap));
    p->show();
    return p;
  }

  PaymentConfirmState state;
  bool refreshBusy = false;
  QStringList started;
  std::function<void()> onConfirmChange;
  int consumers = 0;
};

TEST_F(StatusPanelTest, TheLabelFollowsTheReasonAndAHostWithoutABlockShowsNothing) {
  EXPECT_EQ(panel(AccountBlockReason::disabled, E::dialog, false)->button()->text(), "刷新状态");
  EXPECT_EQ(panel(AccountBlockReason::planExpired, E::dialog, false)->button()->text(), "我已支付");
  EXPECT_EQ(panel(AccountBlockReason::trafficExhausted, E::dialog, false)->button()->text(), "我已支付");
  // Without a reason the button stays hidden although the panel itself is shown, and with an idle
  // state there is no line either.
  auto unblocked = panel(std::nullopt, E::accountCard, true);
  EXPECT_FALSE(unblocked->button()->isVisible());
  EXPECT_EQ(unblocked->feedbackText(), "");
}

// In its host, a panel with nothing to show takes no room, and comes back
// when its line has something to say.
TEST_F(StatusPanelTest, AnEmptyPanelTakesNoRoomInItsHost) {
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  // The host is the parent and deletes the panel, so the raw pointers here need no cleanup.
  auto* panel = new AccountStatusPanel(panelPorts(), std::nullopt, E::accountCard, true, {}, &host);
  column->addWidget(panel);
  host.show();
  EXPECT_FALSE(panel->isVisible());
  state.phase = S::updated;
  onConfirmChange();
  // This compares visibility with the text instead of fixing a wording: whatever the line says for
  // an updated state without a block, the panel shows exactly when it is not empty.
  EXPECT_EQ(panel->isVisible(), !panel->feedbackText().isEmpty());
  state.phase = S::idle;
  onConfirmChange();
  EXPECT_FALSE(panel->isVisible());
  auto* blocked = new AccountStatusPanel(panelPorts(), AccountBlockReason::planExpired, E::accountCard, true, {}, &host);
  column->addWidget(blocked);
  // A widget added to the layout of a host already on screen is shown through a queued call, so
  // events must run before its visibility is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(blocked->isVisible());
}

TEST_F(StatusPanelTest, BusyWhileCheckingOrRefreshingButNeverOnceUpdated) {
  struct Case {
    S phase;
    bool refreshing;
    bool busy;
  };
  // Either checking or a running refresh makes the panel busy, but an updated state wins over the
  // refresh: {updated, refreshing} is not busy, while {notChanged, refreshing} is.
  const Case cases[] = {
      {S::idle, false, false},     {S::checking, false, true}, {S::idle, true, true},
      {S::notChanged, true, true}, {S::updated, true, false},  {S::paused, false, false},
  };
  auto p = panel(AccountBlockReason::planExpired, E::placeholder, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(memberName(c.phase).toStdString()) + (c.refreshing ? " refreshing" : ""));
    state.phase = c.phase;
    refreshBusy = c.refreshing;
    // These ports do not announce a change of refreshBusy, so this call is what makes the panel
    // read both values again.
    onConfirmChange();
    EXPECT_EQ(p->busy(), c.busy);
    EXPECT_EQ(p->button()->isEnabled(), !c.busy);
    EXPECT_EQ(p->findChild<QWidget*>("accountStatusBusy")->isVisible(), c.busy);
  }
}

TEST_F(StatusPanelTest, TheLineFollowsTheStatusAndThePlace) {
  struct Case {
    S phase;
    int attempts;
    E placement;
    bool feedback;
    QString line;
  };
  const Case cases[] = {
      {S::idle, 0, E::accountCard, true, ""},
      {S::checking, 1, E::accountCard, true, "正在查询账户状态…"},
      {S::checking, 3, E::placeholder, true, "账户还没有变化，正在继续确认…（最多查询 8 次，网络较慢时会更久）"},
      // The dialog keeps its own line.
      {S::checking, 1, E::dialog, false, ""},
      {S::notChanged, 8, E::accountCard, true, "账户还没有变化。如已付款请勿重复购买，过几分钟再点「我已支付」。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    state.phase = c.phase;
    // The attempt number picks the wording while checking: the first query has a plain line, and
    // by the third the line says that nothing has changed yet and names the limit of 8.
    state.attempts = c.attempts;
    state.baseline = sampleUser();
    auto p = panel(AccountBlockReason::planExpired, c.placement, c.feedback);
    EXPECT_EQ(p->feedbackText(), c.line);
    const auto* line = p->findChild<QLabel*>("accountStatusFeedback");
    // The mask leaves only the centring bit, so the check is that the placeholder centres its line
    // and the other places do not.
    EXPECT_EQ(line->alignment() & Qt::AlignHCenter, c.placement == E::placeholder ? Qt::AlignHCenter : 0);
  }
}

TEST_F(StatusPanelTest, ATapRunsTheHostsStepThenStartsFromItsPlaceAndTheViewIsAConsumer) {
  QStringList order;
  {
    auto p = panel(AccountBlockReason::planExpired, E::placeholder, true, [&] { order << "host"; });
    EXPECT_EQ(consumers, 1);
    p->button()->click();
    // Appends the recorded origins, so the list holds the host's step and the name of the place
    // the start came from.
    order << started;
    EXPECT_EQ(order, (QStringList{"host", "placeholder"}));
    // A tap while busy starts nothing.
    state.phase = S::checking;
    onConfirmChange();
    // click() does nothing on a disabled button, and the busy panel has disabled it, so started
    // keeps its single entry.
    p->button()->click();
    EXPECT_EQ(started.size(), 1);
  }
  // Destroying the panel at the end of the block released its handle.
  EXPECT_EQ(consumers, 0);
}

}  // namespace
}  // namespace quorvex::test
