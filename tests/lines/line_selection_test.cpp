// The fenced line selection with a scripted core: the answer sentinels,
// the stale-epoch resend, a changed core session, two quick user choices,
// the withdrawal of a rejected one and answers that come too late.
#include "lines/line_selection.h"

#include <gtest/gtest.h>

#include <QMap>
#include <deque>

#include "core/core_calls.h"
#include "foundation/async/clock.h"
#include "lines/line_selection_session.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(LineSelectionTest, TheCoresAnswersAreReadByTheirSentinels) {
  struct Case {
    std::optional<QString> reply;
    SelectReplyKind outcome;
    std::optional<QString> epoch;
    std::optional<QString> detail;
  };
  // The kinds do not follow the wording alone: bad-fence is unknown although the core says
  // rejected, other rejections keep the whole answer as detail, and text without the @select
  // prefix counts as a refusal. An empty answer is a success, no answer at all is unknown. The
  // difference matters later: userSelect() withdraws a rejected choice but keeps an unknown one.
  const Case cases[] = {
      {std::nullopt, SelectReplyKind::unknown, std::nullopt, "no-reply"},
      {"", SelectReplyKind::accepted, std::nullopt, std::nullopt},
      {"@select:v1:accepted:epoch=e7", SelectReplyKind::accepted, "e7", std::nullopt},
      {"@select:v1:stale:epoch=e8", SelectReplyKind::stale, "e8", std::nullopt},
      {"@select:v1:accepted:epoch=", SelectReplyKind::unknown, std::nullopt, "empty-epoch"},
      {"@select:v1:superseded", SelectReplyKind::superseded, std::nullopt, std::nullopt},
      {"@select:v1:rejected:bad-fence", SelectReplyKind::unknown, std::nullopt, "bad-fence"},
      {"@select:v1:rejected:not-found", SelectReplyKind::rejected, std::nullopt, "@select:v1:rejected:not-found"},
      {"@select:v1:rejected:set-failed:x", SelectReplyKind::rejected, std::nullopt, "@select:v1:rejected:set-failed:x"},
      {"@select:v1:weird", SelectReplyKind::unknown, std::nullopt, "malformed-sentinel:@select:v1:weird"},
      {"proxy not found", SelectReplyKind::rejected, std::nullopt, "proxy not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.value_or("<none>").toStdString());
    EXPECT_EQ(readCoreSelectReply(c.reply), (CoreSelectReply{c.outcome, c.epoch, c.detail}));
  }
}

// The service and its session are real; the core is send(), which hands out replies_ in order, and
// the profile is a map. Tests steer the runs by generation_ for the validity of tickets, token_
// for the core session and replies_ for the answers.
class SelectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    LineSelectionPorts p;
    p.captureTicket = [this]() -> std::optional<SelectionTicket> { return SelectionTicket{generation_, 1}; };
    // A ticket holds the generation at its capture, so raising generation_ voids those already
    // handed out.
    p.ticketValid = [this](const SelectionTicket& t) { return t.generation == generation_; };
    p.persistedSelection = [this](const QString& group) -> std::optional<QString> {
      if (!profile_.contains(group)) return std::nullopt;
      return profile_.value(group);
    };
    p.persistSelection = [this](QString group, std::optional<QString> proxy) -> QCoro::Task<> {
      if (proxy)
        profile_.insert(group, *proxy);
      else
        profile_.remove(group);
      co_return;
    };
    p.sessionToken = [this] { return token_; };
    p.sendFenced = [this](QString group, QString proxy, Json fence, SessionToken, std::function<bool()> guard,
                          std::chrono::milliseconds) -> QCoro::Task<FencedSend> {
      return send(group, proxy, fence, guard);
    };
    p.sideEffects = [this](QString group, QString proxy, bool user) -> QCoro::Task<> {
      effects_ << group + "->" + proxy + (user ? " user" : "");
      co_return;
    };
    p.scheduleGroupsRefresh = [](std::function<bool()>) {};
    p.notify = [this](QString text) { notices_ << text; };
    service_ = std::make_unique<LineSelectionService>(session_, p);
  }

  QCoro::Task<FencedSend> send(QString group, QString proxy, Json fence, std::function<bool()> guard) {
    co_await clock_->sleep(1s);
    // Asked after the wait and before anything is recorded: a choice that lost ownership in that
    // second throws and never appears in sent_ or fences_.
    if (!guard()) throw HandoffOwnerLostException("guard");
    fences_.push_back(fence);
    sent_ << group + "->" + proxy;
    // The session changes when the choice is already sent and its answer not yet read; cleared at
    // once, the flag lets the second send go through undisturbed.
    if (restartAfterSend_) {
      token_ = std::make_shared<CoreSessionTokenTag>();
      restartAfterSend_ = false;
    }
    std::optional<QString> reply;
    if (!replies_.empty()) {
      reply = replies_.front();
      replies_.pop_front();
    }
    co_return FencedSend{true, reply};
  }

  template <class T>
  T await(QCoro::Task<T> task) {
    std::optional<T> out;
    // The lambda object is gone at the end of this statement while its coroutine lives on, so it
    // captures nothing and takes the task and the pointer as parameters, which are kept in the
    // coroutine frame.
    auto watch = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<> { *o = co_await std::move(t); }(
                     std::move(task), &out);
    // Up to 20 s of fake time; the longest run here, four sends of 1 s each, fits well within.
    for (int i = 0; i < 20 && !out; ++i) clock_->advance(1s);
    EXPECT_TRUE(out.has_value());
    return out.value_or(T{});
  }

  TempHome home_;
  FakeClock* clock_ = nullptr;
  LineSelectionSession session_;
  std::unique_ptr<LineSelectionService> service_;
  qint64 generation_ = 1;
  SessionToken token_ = std::make_shared<CoreSessionTokenTag>();
  bool restartAfterSend_ = false;
  QMap<QString, QString> profile_{{"G", "A0"}};
  std::deque<std::optional<QString>> replies_;
  std::vector<Json> fences_;
  QStringList sent_, effects_, notices_;
};

TEST_F(SelectionFixture, AStaleEpochIsTakenAndTheChoiceSentAgain) {
  replies_ = {QString("@select:v1:stale:epoch=e2"), QString("@select:v1:accepted:epoch=e2")};
  const SelectionOutcome out = await(service_->userSelect("G", "B"));
  EXPECT_EQ(out.kind, AutomaticSelectOutcome::confirmed);
  ASSERT_EQ(fences_.size(), 2u);
  // No epoch is known before the first answer, so it goes out empty; the stale answer supplies e2
  // for the second send, and seq grows with the resend.
  EXPECT_EQ(fences_[0]["epoch"], "");
  EXPECT_EQ(fences_[1]["epoch"], "e2");
  EXPECT_GT(fences_[1]["seq"].get<qint64>(), fences_[0]["seq"].get<qint64>());
  EXPECT_EQ(fences_[0]["sid"].get<std::string>(), session_.sid().toStdString());
  EXPECT_EQ(profile_.value("G"), "B");
  EXPECT_EQ(effects_, QStringList({"G->B user"}));

  // Four stale answers in a row end unknown; the choice stays.
  replies_ = {QString("@select:v1:stale:epoch=e3"), QString("@select:v1:stale:epoch=e4"),
              QString("@select:v1:stale:epoch=e5"), QString("@select:v1:stale:epoch=e6")};
  // Unknown is not a rejection: the core may have switched, so the profile keeps C and the user is
  // told that the switch was not confirmed.
  const SelectionOutcome limit = await(service_->userSelect("G", "C"));
  EXPECT_EQ(limit.kind, AutomaticSelectOutcome::unknown);
  EXPECT_EQ(limit.detail, "redirect-limit");
  EXPECT_EQ(profile_.value("G"), "C");
  EXPECT_EQ(notices_, QStringList({"The core did not confirm the line switch"}));
}

TEST_F(SelectionFixture, ANewCoreSessionStartsWithoutAnEpoch) {
  replies_ = {QString("@select:v1:accepted:epoch=e1")};
  await(service_->automaticSelect("G", "B", {}));
  EXPECT_EQ(service_->epoch(), "e1");
  // The core restarts between sending and reading the answer: sent again
  // to the new session, with an empty epoch.
  restartAfterSend_ = true;
  replies_ = {QString("@select:v1:accepted:epoch=e1"), QString("@select:v1:accepted:epoch=n1")};
  // The first answer is accepted but belongs to a session that has gone, so it does not count.
  // Three fences in all: B, C to the old session, and C to the new one, which starts empty since
  // e1 belonged to the old.
  EXPECT_EQ(await(service_->automaticSelect("G", "C", {})), SelectOutcome::switched);
  ASSERT_EQ(fences_.size(), 3u);
  EXPECT_EQ(fences_[1]["epoch"], "e1");
  EXPECT_EQ(fences_[2]["epoch"], "");
  EXPECT_EQ(service_->epoch(), "n1");
  EXPECT_EQ(profile_.value("G"), "A0") << "automatic switches leave the profile alone";
}

TEST_F(SelectionFixture, ARejectedChoiceIsWithdrawnToTheOneBeforeAQuickSecond) {
  // One answer is enough: the first choice is overtaken during its second of waiting and throws at
  // the guard.
  replies_ = {QString("@select:v1:rejected:not-found")};
  auto first = service_->userSelect("G", "A");
  // Moving by 0 ms lets work that is due run without time passing, so the first choice is under
  // way but still inside its 1 s send.
  clock_->advance(0ms);
  EXPECT_TRUE(service_->userSelectionInFlight("G"));
  const SelectionOutcome second = await(service_->userSelect("G", "B"));
  EXPECT_EQ(second.kind, AutomaticSelectOutcome::rejected);
  // A was never confirmed, so the withdrawal goes past it to A0.
  EXPECT_EQ(profile_.value("G"), "A0") << "back to the choice before both";
  EXPECT_EQ(sent_, QStringList({"G->B"})) << "the first lost ownership before it was sent";
  EXPECT_EQ(notices_, QStringList({"The switch failed; the choice was undone"}));
  EXPECT_FALSE(service_->userSelectionInFlight("G"));

  // A later change by someone else is not undone.
  replies_ = {QString("core says no")};
  auto third = service_->userSelect("G", "C");
  clock_->advance(0ms);
  // The profile no longer holds C when the rejection arrives, so the withdrawal must leave D
  // alone.
  profile_.insert("G", "D");
  const SelectionOutcome out = await(std::move(third));
  EXPECT_EQ(out.kind, AutomaticSelectOutcome::rejected);
  EXPECT_EQ(profile_.value("G"), "D");
}

TEST_F(SelectionFixture, WithoutACoreSessionNothingIsSent) {
  // An empty token stands for no core session. The automatic switch is given up, while the user's
  // choice is still written to the profile.
  token_.reset();
  EXPECT_EQ(await(service_->automaticSelect("G", "B", {})), SelectOutcome::noConnection);
  const SelectionOutcome user = await(service_->userSelect("G", "B"));
  EXPECT_EQ(user.kind, AutomaticSelectOutcome::unknown);
  EXPECT_EQ(user.detail, "no-connection");
  EXPECT_EQ(profile_.value("G"), "B") << "the choice stays for the next start";
  EXPECT_TRUE(sent_.isEmpty());
}

TEST_F(SelectionFixture, AnAnswerAfterSignOutTouchesNothing) {
  replies_ = {QString("@select:v1:rejected:not-found")};
  auto running = service_->userSelect("G", "B");
  clock_->advance(500ms);
  ++generation_;  // signed out: every ticket is void
  service_->resetForSignOut();
  const SelectionOutcome out = await(std::move(running));
  EXPECT_EQ(out.kind, AutomaticSelectOutcome::cancelled);
  EXPECT_TRUE(notices_.isEmpty());
  EXPECT_TRUE(effects_.isEmpty());
  // This ticket is taken after the sign-out and is valid; the caller's own guard, false from the
  // start, is what cancels.
  EXPECT_EQ(await(service_->automaticSelect("G", "C", [] { return false; })), SelectOutcome::cancelled);
}

}  // namespace
}  // namespace quorvex::test
