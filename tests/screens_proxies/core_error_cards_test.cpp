// The cards the proxies page shows when the core path failed: which card
// the page's status and the pending failure pick, the 3 s rest of their
// buttons (process-wide for the line card), the retry and the forced re-apply
// with their log lines, and the failure records cleared only by an applied
// outcome.
#include <QPushButton>
#include <QStackedWidget>

#include "foundation/files/local_storage_failure_tracker.h"
#include "proxies_fixture.h"
#include "screens/proxies/core_error_cards.h"
#include "screens/proxies/proxies_page.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a new fixture, so logs and its contents belong to one test, while the rest of the
// line card's button lives in the class and has to be reset by hand.
class CoreErrorCardsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Needed because the rest outlasts the cards: a tap near the end of one test would otherwise
    // leave the button resting in the next one run by the same process.
    LineConfigFailureCard::resetSharedRest();
  }
  LogCapture logs;
};

TEST_F(CoreErrorCardsTest, RestartRestsThreeSecondsAfterATapAndLogsAFailedRetry) {
  int retries = 0;
  bool fail = false;
  // The action holds retries and fail by reference, so both are declared before the card and
  // outlive it.
  CoreConnectionErrorCard card(
      [&]() -> QCoro::Task<> {
        ++retries;
        // Inside a coroutine the exception is kept in the task and reaches whoever awaits it, not
        // the code that made the call.
        if (fail) throw std::runtime_error("recovery busy");
        co_return;
      },
      *clock);
  EXPECT_EQ(card.button()->text(), QStringLiteral("Restart the core"));
  card.button()->click();
  // Checked without settle(): a QCoro task starts running as soon as it is called, so the count
  // has already risen when click() returns.
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(card.button()->isEnabled());
  EXPECT_EQ(card.button()->text(), QStringLiteral("Trying…"));
  card.tap();  // within the rest: ignored
  // Pins the boundary: at 2999 ms a tap still does nothing, and at exactly 3000 ms the button is
  // back. The two ignored taps must not extend the rest either; a rest restarted at 2999 ms would
  // keep the button disabled at line's end.
  clock->advance(2999ms);
  card.tap();
  EXPECT_EQ(retries, 1);
  clock->advance(1ms);
  EXPECT_TRUE(card.button()->isEnabled());
  EXPECT_EQ(card.button()->text(), QStringLiteral("Restart the core"));

  // Flips the outcome of the same card, so the second tap also shows that a finished rest lets the
  // action run again.
  fail = true;
  card.tap();
  settle();
  EXPECT_EQ(retries, 2);
  EXPECT_TRUE(logs.contains(QStringLiteral("[proxies-empty] userManualRetry threw: recovery busy"), LogLevel::warning));
}

TEST_F(CoreErrorCardsTest, LineCardTextsFollowTheDiskAndItsRestIsSharedByEveryCard) {
  // The callbacks stay empty because neither of these two cards is tapped; only the texts are
  // read.
  LineConfigFailureCard plain(LineConfigFailure{}, {}, {}, *clock);
  EXPECT_EQ(plain.titleText(), QStringLiteral("This start could not load the line configuration"));
  LineConfigFailureCard full(LineConfigFailure{QStringLiteral("/home")}, {}, {}, *clock);
  EXPECT_EQ(full.titleText(), QStringLiteral("Not enough disk space"));
  EXPECT_TRUE(full.bodyText().contains(QStringLiteral("free at least 500 MB")));

  // When throws is set, result is never returned. cleared is the expected state of the records
  // after the first tap, and logged is a fragment of the line that tap must write.
  struct Case {
    const char* name;
    LineReloadResult result;
    bool throws;
    bool cleared;
    QString logged;
  };
  // The second field of the result says whether the reload was applied, and only the row where it
  // is true expects the records to be cleared. The fragments differ because one log capture serves
  // all rows, and a line from an earlier row must not satisfy a later one.
  const QList<Case> cases = {
      {"applied by hand-off", {"appliedHandoff", true}, false, true, "手动重新加载线路配置: appliedHandoff"},
      {"not applied", {"failed", false}, false, false, "手动重新加载线路配置: failed"},
      {"thrown", {}, true, false, "手动重新加载线路配置抛出: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reloads = 0;
    bool cleared = false;
    auto reload = [&]() -> QCoro::Task<LineReloadResult> {
      ++reloads;
      if (c.throws) throw std::runtime_error("disk full");
      co_return LineReloadResult(c.result);
    };
    // Both cards share one counter and one flag, so reloads counts taps that got through on either
    // of them.
    LineConfigFailureCard first(LineConfigFailure{}, reload, [&] { cleared = true; }, *clock);
    LineConfigFailureCard second(LineConfigFailure{}, reload, [&] { cleared = true; }, *clock);
    first.tap();
    settle();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(cleared, c.cleared);
    EXPECT_TRUE(logs.contains(c.logged));
    // Another card of the process rests as well.
    second.tap();
    // Still 1 although this card was never tapped before: the rest begun by first holds for second
    // too.
    EXPECT_EQ(reloads, 1);
    clock->advance(3s);
    EXPECT_EQ(first.button()->text(), QStringLiteral("Fetch the lines again"));
    second.tap();
    settle();
    EXPECT_EQ(reloads, 2);
    // Ends the rest that the last tap of second began. Without this step the next row's
    // first.tap() would be ignored and its reloads would stay 0.
    clock->advance(3s);
  }
}

TEST_F(CoreErrorCardsTest, ProxiesPagePicksTheCardByItsStatus) {
  std::optional<LineConfigFailure> pending;
  ProxiesPorts ports;
  // The port reads pending by reference, so each row can change the answer without new ports.
  ports.lineConfigFailure = [&pending] { return pending; };
  state.initProvider.set(true);
  struct Case {
    const char* name;
    bool coreUnreachable;
    bool failure;
    QString shown;  // the empty view's label
    bool notPushed = false;
  };
  // Together the rows fix the precedence: an unreachable core beats a pending failure, a failure
  // beats a refused configuration, and that beats the plain empty view. In the fifth row both
  // failure and notPushed are set, and the failure card is expected.
  const QList<Case> cases = {
      {"core unreachable", true, false, "coreConnectionError"},
      {"core unreachable wins over a failure", true, true, "coreConnectionError"},
      {"empty with a pending failure", false, true, "lineConfigFailure"},
      {"empty without one", false, false, "No proxies yet"},
      {"refused configuration with a failure keeps the card", false, true, "lineConfigFailure", true},
      {"refused configuration without one is being prepared", false, false,
       "Preparing the subscription configuration", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.coreIpcUnreachableProvider.set(c.coreUnreachable);
    state.configNotPushedProvider.set(c.notPushed);
    // pending is a plain variable that notifies nobody, so it is set before the row's page is
    // built.
    pending = c.failure ? std::optional<LineConfigFailure>(LineConfigFailure{}) : std::nullopt;
    ProxiesPage page(state, derived, ports, window.get(), clock);
    settle();
    auto* stack = page.findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    // value(0) gives a null pointer for an empty list instead of failing, which lets the assertion
    // below report a view without children.
    QWidget* shown = stack->currentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("label").toString(), c.shown);
  }
}

// Returns an empty string when there is no stack or the current view has no child, so the caller's
// comparison fails with a readable message. The ASSERT macros cannot be used here, since they need
// a function returning void.
QString shownLabel(ProxiesPage& page) {
  auto* stack = page.findChild<QStackedWidget*>();
  QWidget* shown = stack ? stack->currentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0) : nullptr;
  return shown ? shown->property("label").toString() : QString();
}

TEST_F(CoreErrorCardsTest, WithoutAPortTheEmptyViewReadsTheStartFailureRegistry) {
  state.initProvider.set(true);
  LocalStorageFailureTracker& registry = localStorageFailureTracker();
  // Built before any report, so the later changes have to reach a page that is already open.
  ProxiesPage page(state, derived, ProxiesPorts{}, window.get(), clock);
  settle();
  EXPECT_EQ(shownLabel(page), QStringLiteral("No proxies yet"));

  // The hand-off carrier's failures never stand for a failed start.
  registry.report(LocalStorageSite::handoffCarrier, QStringLiteral("write failed: no space left on device, path = '/run/a'"));
  settle();
  EXPECT_EQ(shownLabel(page), QStringLiteral("No proxies yet"));

  // The card's title must come from this message alone: no port supplies a LineConfigFailure here.
  registry.report(LocalStorageSite::fixedConfig, QStringLiteral("write failed: no space left on device, path = '/home/u/x'"));
  settle();
  ASSERT_EQ(shownLabel(page), QStringLiteral("lineConfigFailure"));
  auto* card = page.findChild<LineConfigFailureCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->titleText(), QStringLiteral("Not enough disk space"));

  registry.resolve(LocalStorageSite::fixedConfig);
  settle();
  EXPECT_EQ(shownLabel(page), QStringLiteral("No proxies yet"));
}

// Only the reload port is set, so both showing the failure and clearing it fall back to the
// registry. The report comes before the page, which therefore opens with the card.
TEST_F(CoreErrorCardsTest, AnAppliedReloadClearsTheRegistryWhenNoPortIsSet) {
  state.initProvider.set(true);
  localStorageFailureTracker().report(LocalStorageSite::prepareRead, QStringLiteral("write failed: no space left on device"));
  ProxiesPorts ports;
  ports.reloadLineConfig = []() -> QCoro::Task<LineReloadResult> {
    co_return LineReloadResult{QStringLiteral("appliedHandoff"), true};
  };
  ProxiesPage page(state, derived, ports, window.get(), clock);
  settle();
  auto* card = page.findChild<LineConfigFailureCard*>();
  ASSERT_NE(card, nullptr);
  card->tap();
  settle();
  // The result carried true as its applied flag, so the record is gone and the same page returns
  // to its plain empty view.
  EXPECT_FALSE(localStorageFailureTracker().hasBlockingFailure());
  EXPECT_EQ(shownLabel(page), QStringLiteral("No proxies yet"));
}

}  // namespace
}  // namespace quorvex::test
