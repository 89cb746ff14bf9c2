// The line recommendation prompts and the recommended switch on a fake
// clock: the remembered state read leniently, the cooldowns of an answer,
// the candidate choice, a network change closing an open prompt, and the
// switch bound to its ticket.
#include "lines/line_recommendation.h"

#include <gtest/gtest.h>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

const QString kGroup = QStringLiteral("节点选择");
const QString kUrl = QStringLiteral("https://probe.test/204");
// A 64-bit count, since 30 * kDay, 2,592,000,000 ms, does not fit a signed 32-bit int.
constexpr qint64 kDay = 24LL * 3600 * 1000;

TEST(LineRecommendationStateTest, TheStateIsReadLenientlyAndKeepsItsLatestEntries) {
  const qint64 now = 1'000'000;
  struct Case {
    const char* text;
    QHash<qint64, qint64> dismiss;
    std::optional<qint64> global;
  };
  // Text that is not a JSON object reads as an empty state, and a bad field does not spoil its
  // neighbour. global_prompted_at is the time of a past prompt, so 900 is kept though it lies
  // before now, while an entry of line_dismiss_until is a deadline and goes once it has passed,
  // like the 10.
  const Case cases[] = {
      {"", {}, std::nullopt},
      {"[1,2]", {}, std::nullopt},
      {"<html>", {}, std::nullopt},
      {R"({"line_dismiss_until":"x","global_prompted_at":"900"})", {}, 900},
      // Numeric texts and reals read; a past time, a bad key and a bad value go.
      {R"({"line_dismiss_until":{"3":"2000000","4":1500000.7,"5":10,"-1":2000000,"a":2000000,"6":"soon"}})",
       {{3, 2000000}, {4, 1500000}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineRecommendationState state = readLineRecommendationState(QString::fromUtf8(c.text), now);
    EXPECT_EQ(state.lineDismissUntil, c.dismiss);
    EXPECT_EQ(state.globalPromptedAt, c.global);
  }
  LineRecommendationState many;
  // Later ids run out later. With 80 entries kept, 21 to 100 stay, so 20 is the latest one
  // dropped.
  for (qint64 id = 1; id <= 100; ++id) many.switchedAwayUntil.insert(id, now + id);
  many.globalPromptedAt = now;
  const LineRecommendationState back = readLineRecommendationState(writeLineRecommendationState(many), now);
  EXPECT_EQ(back.switchedAwayUntil.size(), 80);
  EXPECT_TRUE(back.switchedAwayUntil.contains(100) && !back.switchedAwayUntil.contains(20)) << "the latest kept";
  EXPECT_EQ(back.globalPromptedAt, now);
}

// The switch coordinator and the recommendation coordinator are real and share one remembered
// state, the text in stored_. A prompt goes from requestRecommendation() to showPrompt and waits
// on answer_; a confirmed one runs on through the switcher to select. The tests play the user with
// answer() and the passing of time with clock_.
class RecommendationTest : public ::testing::Test {
 protected:
  RecommendationTest() {
    Group g;
    g.name = kGroup;
    g.testUrl = kUrl;
    for (const char* name : {"HK-01", "JP-02", "SG-03", "US-04"}) {
      Proxy p;
      p.name = name;
      g.all << p;
    }
    groups_ = {g};
    LineRecommendationStatePorts state{[this] { return stored_; }, [this](QString text) { stored_ = text; }};
    LineSwitchPorts sp;
    sp.captureTicket = [this] { return std::optional(ticket_); };
    sp.select = [this](QString group, QString proxy, SelectionTicket) -> QCoro::Task<SelectionOutcome> {
      selects_ << group + "->" + proxy;
      // The second of waiting gives a test room to start another switch or change the ticket.
      // After it the coroutine reads members through the lambda's captured this, so the lambda
      // object has to outlive the call.
      co_await clock_.sleep(1s);
      if (changeTicketDuringSelect_) ticket_.profileId += 1;
      co_return SelectionOutcome{selectKind_, true, false, std::nullopt};
    };
    sp.notify = [this](QString text) { notices_ << text; };
    sp.state = state;
    switcher_ = std::make_unique<LineSwitchCoordinator>(clock_, sp);
    LineRecommendationPorts rp;
    rp.proxyRunning = [] { return true; };
    rp.accountBlock = [this] { return block_; };
    rp.canShowPrompt = [] { return true; };
    rp.groups = [this] { return groups_; };
    rp.realTestUrl = [](std::optional<QString> url) { return url.value_or(QString()); };
    rp.freshDelay = [this](QString url, QString line) -> std::optional<int> {
      if (url != kUrl || !fresh_.contains(line)) return std::nullopt;
      return fresh_.value(line);
    };
    rp.freshDelayAnyUrl = [this](QString line) -> std::optional<int> {
      if (!otherUrl_.contains(line)) return std::nullopt;
      return otherUrl_.value(line);
    };
    rp.showPrompt = [this](RecommendationPrompt prompt) -> QCoro::Task<std::optional<RecommendationChoice>> {
      prompts_ << prompt;
      // Each prompt gets a Completer of its own, so the answer to an earlier prompt cannot settle
      // this one.
      answer_ = Completer<std::optional<RecommendationChoice>>();
      co_return co_await answer_.task();
    };
    // This completes with the same value as a user's "not now"; the coordinator has to know that
    // it closed the prompt itself, or a network change would be remembered as a 7 day dismissal.
    rp.closePrompt = [this] { answer_.complete(RecommendationChoice::dismiss); };
    rp.openLineList = [this] { ++lineListOpened_; };
    rp.state = state;
    // The switcher is passed by reference, so it is made first; declared first as well, it is
    // destroyed after the coordinator.
    coordinator_ = std::make_unique<LineRecommendationCoordinator>(clock_, *switcher_, rp);
    coordinator_->start();
  }

  PendingRecommendation failing(qint64 lineId = 1, QString proxy = "HK-01") {
    PendingRecommendation p;
    p.reason = QStringLiteral("no_candidate");
    p.group = kGroup;
    p.lineId = lineId;
    p.lineProxy = proxy;
    p.lineIdByProxy = {{"HK-01", 1}, {"JP-02", 2}, {"SG-03", 3}, {"US-04", 4}};
    return p;
  }
  void answer(std::optional<RecommendationChoice> choice) {
    answer_.complete(choice);
    // The simulated select takes 1 s, so a confirmed switch is over after the first step and four
    // more seconds pass before the test goes on.
    for (int i = 0; i < 5; ++i) clock_.advance(1s);
  }

  TempHome home_;
  FakeClock& clock_ = FakeClock::install(home_.context());
  std::unique_ptr<LineSwitchCoordinator> switcher_;
  std::unique_ptr<LineRecommendationCoordinator> coordinator_;
  QList<Group> groups_;
  QString stored_;
  SelectionTicket ticket_{1, 7};
  bool changeTicketDuringSelect_ = false;
  AutomaticSelectOutcome selectKind_ = AutomaticSelectOutcome::confirmed;
  std::optional<QString> block_;
  QHash<QString, int> fresh_, otherUrl_;
  QStringList selects_, notices_;
  QList<RecommendationPrompt> prompts_;
  Completer<std::optional<RecommendationChoice>> answer_;
  int lineListOpened_ = 0;
};

TEST_F(RecommendationTest, TheFastestFreshLineIsSuggestedAndAnAcceptedSwitchIsRemembered) {
  fresh_ = {{"SG-03", 90}, {"US-04", 300}};
  otherUrl_ = {{"JP-02", 40}};  // only measured under another URL: still counts
  coordinator_->markCandidateDead(3, "SG-03");
  coordinator_->requestRecommendation(failing());
  ASSERT_EQ(prompts_.size(), 1);
  EXPECT_TRUE(prompts_.first().hasCandidate);
  EXPECT_TRUE(prompts_.first().text.contains("JP-02"));
  EXPECT_EQ(prompts_.first().actionLabel, QStringLiteral("Switch for me"));
  answer(RecommendationChoice::confirmSwitch);
  EXPECT_EQ(selects_, QStringList({kGroup + "->JP-02"}));
  EXPECT_EQ(notices_, QStringList({"Switched to the suggested line; you can switch back on the Proxies page or in the group's routing settings"}));
  const LineRecommendationState state = readLineRecommendationState(stored_, clock_.nowMs());
  // The switch ended 4 s before now, see answer(), so the 30 days are counted from its end.
  EXPECT_EQ(state.switchedAwayUntil.value(1), clock_.nowMs() - 4000 + 30 * kDay) << "the old line, 30 days";
  EXPECT_TRUE(state.globalPromptedAt.has_value());
  EXPECT_FALSE(coordinator_->pending().has_value());

  // With every other line dead, switched away from or stale: the line page.
  clock_.advance(std::chrono::milliseconds(kDay + 1000));
  // The prompt time just stored holds prompts back for 24 h, hence the step of a day and a second
  // above. Without measured delays no candidate is left, and the prompt offers the Proxies page
  // instead of a switch.
  fresh_.clear();
  otherUrl_.clear();
  coordinator_->requestRecommendation(failing(2, "JP-02"));
  ASSERT_EQ(prompts_.size(), 2);
  EXPECT_FALSE(prompts_.last().hasCandidate);
  EXPECT_EQ(prompts_.last().actionLabel, QStringLiteral("Open Proxies"));
  answer(RecommendationChoice::openLineList);
  EXPECT_EQ(lineListOpened_, 1);
}

TEST_F(RecommendationTest, EachAnswerKeepsThePromptAwayForItsTime) {
  fresh_ = {{"JP-02", 50}};
  // Not now: that line rests 7 days, every line 24 h.
  coordinator_->requestRecommendation(failing());
  answer(RecommendationChoice::dismiss);
  LogCapture logs;
  // Another line than the one dismissed, so the 24 h limit for all lines is what stops it.
  coordinator_->requestRecommendation(failing(4, "US-04"));
  EXPECT_TRUE(logs.contains("[line-recommendation] prompt_suppressed_cooldown line_id=4 reason=global_24h"));
  clock_.advance(std::chrono::milliseconds(kDay + 1000));
  coordinator_->requestRecommendation(failing());
  EXPECT_TRUE(logs.contains("prompt_suppressed_cooldown line_id=1 reason=line_7d"));
  EXPECT_EQ(prompts_.size(), 1);

  // Closed by the barrier: that line only, until the coordinator stops.
  coordinator_->requestRecommendation(failing(4, "US-04"));
  ASSERT_EQ(prompts_.size(), 2);
  // An answer of nullopt is the prompt closed without a choice. The line is then held back by a
  // mark that does not survive stop(). Since the third prompt appears only seconds later, this
  // closing starts no 24 h limit either.
  answer(std::nullopt);
  coordinator_->requestRecommendation(failing(4, "US-04"));
  EXPECT_TRUE(logs.contains("prompt_suppressed_cooldown line_id=4 reason=session_dismissed"));
  coordinator_->stop();
  coordinator_->start();
  coordinator_->requestRecommendation(failing(4, "US-04"));
  EXPECT_EQ(prompts_.size(), 3);
}

TEST_F(RecommendationTest, ANetworkChangeClosesTheOpenPromptAndItReturnsWhenQuiet) {
  fresh_ = {{"JP-02", 50}};
  coordinator_->requestRecommendation(failing());
  ASSERT_EQ(prompts_.size(), 1);
  // The change closes the prompt but leaves the recommendation pending, to be shown again after 90
  // s of quiet.
  coordinator_->networkQuiet(QStringLiteral("network_change"));
  clock_.advance(1s);
  EXPECT_TRUE(readLineRecommendationState(stored_, clock_.nowMs()).lineDismissUntil.isEmpty())
      << "closed from here: not the user's dismissal";
  ASSERT_TRUE(coordinator_->pending().has_value());
  // 1 + 88 s is 89, one short of the 90; the next 2 s cross it.
  clock_.advance(88s);
  EXPECT_EQ(prompts_.size(), 1);
  clock_.advance(2s);
  EXPECT_EQ(prompts_.size(), 2) << "90 s after the change";
  // The user picking a line of the group drops it.
  coordinator_->onManualGroupChange(kGroup, "SG-03");
  EXPECT_FALSE(coordinator_->pending().has_value());
  // A blocked account never sees one.
  block_ = QStringLiteral("expired");
  coordinator_->requestRecommendation(failing(2, "JP-02"));
  EXPECT_EQ(prompts_.size(), 2);
}

TEST_F(RecommendationTest, TheSwitchIsOneAtATimeAndEndsSilentlyWhenItsTicketChanged) {
  // start() runs the switch up to the 1 s wait in select, so the second call finds it in progress
  // and is refused without the clock moving.
  auto first = SharedTask<LineSwitchResult>::start(switcher_->switchToRecommended(kGroup, 1, 2, "JP-02"));
  const LineSwitchResult second = waitRethrow(switcher_->switchToRecommended(kGroup, 1, 3, "SG-03"));
  EXPECT_EQ(second.error, QStringLiteral("switch_in_progress"));
  EXPECT_EQ(notices_, QStringList({"Switching lines, please wait"}));
  clock_.advance(1s);
  ASSERT_TRUE(first.isReady());
  EXPECT_TRUE(waitRethrow(first.wait()).switched);
  EXPECT_EQ(selects_.size(), 1);

  // A rejected switch remembers only when it was prompted.
  stored_.clear();
  notices_.clear();
  selectKind_ = AutomaticSelectOutcome::rejected;
  auto rejected = SharedTask<LineSwitchResult>::start(switcher_->switchToRecommended(kGroup, 1, 2, "JP-02"));
  clock_.advance(1s);
  EXPECT_EQ(waitRethrow(rejected.wait()).error, QStringLiteral("rejected"));
  const LineRecommendationState state = readLineRecommendationState(stored_, clock_.nowMs());
  EXPECT_TRUE(state.switchedAwayUntil.isEmpty());
  // The prompt time is kept although the switch was rejected, so a failed switch still quiets
  // prompts for 24 h.
  EXPECT_TRUE(state.globalPromptedAt.has_value());
  EXPECT_EQ(notices_, QStringList({"The switch failed; choose a line later on the Proxies page or in the group's routing settings"}));

  // Another profile during the switch: cancelled, nothing shown or kept.
  stored_.clear();
  notices_.clear();
  selectKind_ = AutomaticSelectOutcome::confirmed;
  changeTicketDuringSelect_ = true;
  // select moves the profile id on and then still reports confirmed. The ticket has to be compared
  // again after it, which is why attempted is true and switched stays false.
  auto moved = SharedTask<LineSwitchResult>::start(switcher_->switchToRecommended(kGroup, 1, 2, "JP-02"));
  clock_.advance(1s);
  const LineSwitchResult r = waitRethrow(moved.wait());
  EXPECT_EQ(r.error, QStringLiteral("cancelled"));
  EXPECT_TRUE(r.attempted && !r.switched);
  EXPECT_TRUE(notices_.isEmpty());
  EXPECT_TRUE(stored_.isEmpty());
  // The cancelled path has to release the one-at-a-time mark too, or later switches would be
  // refused as in progress.
  EXPECT_FALSE(switcher_->inProgress());
}

}  // namespace
}  // namespace quorvex::test
