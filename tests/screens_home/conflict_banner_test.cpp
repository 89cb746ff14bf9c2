// The system-proxy conflict banner and its guide page: what each state
// shows and offers, and the notices of the resolve and clean actions. The
// attempt's outcomes come from the composed client's scan and proxy state,
// so these cases give them through a stand-in of the resolution; the real
// one is driven from the banner in the composed desktop cases.
#include <QLabel>

#include "home_fixture.h"
#include "screens/home/conflict/conflict_banner.h"
#include "foundation/async/shared_task.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// The outcome a test chose, or one held until the test completes it; the
// exit gate records the site it was asked for.
class ResolutionStandIn : public ConflictResolution {
 public:
  // The call is counted before the hold check, so a held attempt shows in the count at once. With
  // hold false the chosen outcome comes back directly. With hold true the coroutine stays
  // suspended until the test completes pending, and each held call replaces the previous
  // completer.
  QCoro::Task<ResolveOutcome> resolveConflict() override {
    ++attempts;
    if (!hold) co_return outcome;
    pending.emplace();
    auto task = pending->task();
    co_return co_await task;
  }
  // The site is recorded even when the answer is no, so a test can tell a gate that refused from
  // one that was never asked.
  bool mayShowResult(const QString& site) const override {
    sites << site;
    return !exitBegun;
  }
  ResolveOutcome outcome = ResolveOutcome::success;
  bool hold = false;
  std::optional<Completer<ResolveOutcome>> pending;
  bool exitBegun = false;
  int attempts = 0;
  // Mutable because the gate is a const method. The entries keep the order of the questions.
  mutable QStringList sites;
};

class ConflictTest : public HomeTest {
 protected:
  // Each call builds a new set of ports, so a test can replace one callback without touching the
  // others. The callbacks hold a pointer to the fixture and count or store into its members.
  ConflictPorts ports() {
    ConflictPorts p;
    p.cleanResidual = []() -> QCoro::Task<ResidualCleanOutcome> { co_return ResidualCleanOutcome::noActionNeeded; };
    p.detectRunningConflicts = [this]() -> QCoro::Task<QStringList> {
      // The list is read when the port is called, not when it is built, so a test must fill
      // detected before the guide asks for it.
      QStringList found = detected;
      co_return found;
    };
    // The fixture takes ownership of the pushed page. Popping only counts, so a page pointer stays
    // usable after the pop. As pushed is declared after conflicts and resolution, the page is
    // destroyed before them.
    p.pushPage = [this](QWidget* page) { pushed.reset(page); };
    p.popPage = [this](QWidget*) { ++pops; };
    return p;
  }
  ConflictSources conflicts;
  ResolutionStandIn resolution;
  QStringList detected;
  std::unique_ptr<QWidget> pushed;
  int pops = 0;
};

TEST_F(ConflictTest, BannerByState) {
  struct Case {
    ConflictState state;
    bool tun;
    const char* title;
    QStringList buttons;
    const char* bodyPart;
  };
  // A null title marks a state that shows nothing, and its other columns are not read. The two
  // portOccupiedNotOurs rows differ only in the TUN flag, which changes the body but neither title
  // nor buttons.
  const Case cases[] = {
      {ConflictState::clean, false, nullptr, {}, nullptr},
      {ConflictState::unknown, false, nullptr, {}, nullptr},
      {ConflictState::managed, false, nullptr, {}, nullptr},
      {ConflictState::residualThirdParty, false, "系统里残留了旧的代理设置", {"一键清理", "暂不处理"}, "一键清理仅会关闭系统代理开关"},
      {ConflictState::portOwnershipUnverified, false, "本应用已暂停系统代理", {"暂不处理"}, "未能确认本机代理端口属于本应用"},
      {ConflictState::portOccupiedNotOurs, true, "网页可能打不开", {"查看处理方法", "暂不处理"},
       "虽然已开启虚拟网卡（TUN），但浏览器等仍可能打不开网页"},
      {ConflictState::portOccupiedNotOurs, false, "网页可能打不开", {"查看处理方法", "暂不处理"},
       "可能导致浏览器等打不开网页（即使 Quorvex 显示已连接）"},
      {ConflictState::coexisting, false, "系统代理设置已被更改", {"查看处理方法", "我已处理", "暂不处理"},
       "当前的系统代理不是Quorvex写入的"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(memberName(c.state).toStdString() + (c.tun ? " tun" : ""));
    conflicts.setTunOn(c.tun);
    conflicts.setState(c.state);
    QWidget host;
    // The host owns the banner and deletes it at the end of each pass. The host must also be
    // shown, because a child widget counts as visible only when its ancestors are.
    auto& banner = *new ProxyConflictBanner(conflicts, resolution, ports(), &host);
    host.show();
    if (!c.title) {
      EXPECT_FALSE(banner.isVisible());
      // Being hidden is not enough: the banner must also ask for no room in the layout.
      EXPECT_EQ(banner.sizeHint(), QSize(0, 0));
      continue;
    }
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.titleText(), QString::fromUtf8(c.title));
    EXPECT_TRUE(banner.bodyText().contains(QString::fromUtf8(c.bodyPart)));
    EXPECT_EQ(banner.buttonLabels(), c.buttons);
  }
}

TEST_F(ConflictTest, OwnershipNoticeTakesOverAndMayOfferDiagnostics) {
  conflicts.setState(ConflictState::portOccupiedNotOurs);
  // The notice replaces both the title and the guide button that BannerByState expects for this
  // same state.
  conflicts.setNotice(OwnershipNotice{QStringLiteral("端口归属未确认"), QStringLiteral("请稍后"), true});
  int diagnostics = 0;
  ConflictPorts p = ports();
  p.openDiagnostics = [&] { ++diagnostics; };
  ProxyConflictBanner banner(conflicts, resolution, p);
  EXPECT_EQ(banner.titleText(), QStringLiteral("端口归属未确认"));
  EXPECT_EQ(banner.buttonLabels(), (QStringList{"打开诊断页", "暂不处理"}));
  banner.press(QStringLiteral("打开诊断页"));
  EXPECT_EQ(diagnostics, 1);
  // The notice counts only for the two port states.
  conflicts.setState(ConflictState::coexisting);
  // The notice is still set here. The same banner has to drop it on the state change alone, with
  // no event processing in between.
  EXPECT_EQ(banner.titleText(), QStringLiteral("系统代理设置已被更改"));
}

TEST_F(ConflictTest, ResolveNoticesAndOneAttemptAtATime) {
  conflicts.setState(ConflictState::coexisting);
  struct Case {
    ResolveOutcome outcome;
    const char* notice;
  };
  const Case cases[] = {
      {ResolveOutcome::success, "Quorvex的代理已恢复"},
      {ResolveOutcome::stillConflict, "系统代理仍被占用，请按\"查看处理方法\"操作"},
      {ResolveOutcome::noEffect, "代理已写入但系统未生效，请在系统的\"代理\"设置里手动确认一次"},
      {ResolveOutcome::notApplicable, "Quorvex未在系统代理模式下运行，无需恢复"},
      {ResolveOutcome::unproven, "正在确认端口归属，暂未写入系统代理，请稍后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(memberName(c.outcome).toStdString());
    // The table checks the texts directly, without a banner. The outcome stillOccupiedUnknown is
    // not among its rows and is checked below through the toast of a real press.
    EXPECT_EQ(bannerResolveNotice(c.outcome).first, QString::fromUtf8(c.notice));
  }
  // A slow attempt: the second tap does nothing.
  resolution.hold = true;
  ProxyConflictBanner banner(conflicts, resolution, ports());
  banner.press(QStringLiteral("我已处理"));
  EXPECT_TRUE(banner.busy());
  banner.press(QStringLiteral("我已处理"));
  // Attempts are counted before the hold, so a second call would show as 2 here even though it too
  // would be waiting.
  EXPECT_EQ(resolution.attempts, 1);
  resolution.pending->complete(ResolveOutcome::stillOccupiedUnknown);
  settle();
  EXPECT_FALSE(banner.busy());
  // value(0) yields an empty string for an empty list, so a missing toast fails the comparison
  // instead of reading out of range.
  EXPECT_EQ(toastTexts().value(0), QStringLiteral("上网通道仍被占用，请按\"查看处理方法\"排查"));
}

TEST_F(ConflictTest, NoNoticeOnceTheExitHasBegun) {
  conflicts.setState(ConflictState::coexisting);
  resolution.exitBegun = true;
  ProxyConflictBanner banner(conflicts, resolution, ports());
  banner.press(QStringLiteral("我已处理"));
  settle();
  // The attempt itself still runs after the exit has begun, and the gate is asked exactly once,
  // under the banner's site. Only the notice is dropped.
  EXPECT_EQ(resolution.sites, QStringList{"conflict-banner"});
  EXPECT_TRUE(toastTexts().isEmpty());
  // The guide asks under its own site, and its page stays.
  openConflictGuide(conflicts, resolution, ports(), {QStringLiteral("Clash Verge")});
  auto* page = qobject_cast<ConflictGuidePage*>(pushed.get());
  ASSERT_NE(page, nullptr);
  page->pressAction();
  settle();
  EXPECT_EQ(resolution.sites, (QStringList{"conflict-banner", "conflict-guide"}));
  EXPECT_TRUE(toastTexts().isEmpty());
  EXPECT_EQ(pops, 0);
}

TEST_F(ConflictTest, CleanOnLinuxFindsNothingToDo) {
  conflicts.setState(ConflictState::residualThirdParty);
  ProxyConflictBanner banner(conflicts, resolution, ports());
  banner.press(QStringLiteral("一键清理"));
  settle();
  ASSERT_EQ(toasts->shown().size(), 1);
  EXPECT_EQ(toasts->shown()[0].text, QStringLiteral("当前状态已变化，无需清理"));
  EXPECT_EQ(toasts->shown()[0].duration, std::chrono::milliseconds(5000));
  // A failing clean fails open to the same notice.
  ConflictPorts failing = ports();
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception is thereby kept in the task and surfaces when it is awaited, not at the call.
  failing.cleanResidual = []() -> QCoro::Task<ResidualCleanOutcome> {
    throw std::runtime_error("gsettings gone");
    co_return ResidualCleanOutcome::cleared;
  };
  LogCapture logs;
  ProxyConflictBanner second(conflicts, resolution, failing);
  second.press(QStringLiteral("一键清理"));
  settle();
  // The expected text stops at the colon, so the wording of the exception is left open.
  EXPECT_TRUE(logs.contains("[proxy-conflict] cleanResidual failed (fail-open → noActionNeeded): "));
}

TEST_F(ConflictTest, GuideCases) {
  struct Case {
    ConflictState state;
    QStringList apps;
    const char* title;
    const char* action;
  };
  // For portOccupiedNotOurs the title depends on whether conflicting apps are known. Only
  // coexisting offers an action that claims the work is done; the other rows just acknowledge.
  const Case cases[] = {
      {ConflictState::portOwnershipUnverified, {}, "本应用已暂停系统代理", "知道了"},
      {ConflictState::portOccupiedNotOurs, {}, "上网通道占用处理", "知道了"},
      {ConflictState::portOccupiedNotOurs, {"Clash Verge"}, "其他代理软件冲突处理", "知道了"},
      {ConflictState::coexisting, {}, "其他代理软件冲突处理", "我已按上面操作处理完了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    conflicts.setState(c.state);
    ConflictGuidePage page(conflicts, resolution, ports(), c.apps);
    EXPECT_EQ(page.pageTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(page.actionLabel(), QString::fromUtf8(c.action));
    // The heading must be present exactly when there are apps to list. The fixture's detected list
    // is empty here, so a rescan has nothing to add to the rows without apps.
    EXPECT_EQ(page.texts().contains(QStringLiteral("已检测到的冲突软件")), !c.apps.isEmpty());
  }
}

TEST_F(ConflictTest, GuideRescansAnEmptyListAndClosesOnSuccess) {
  conflicts.setState(ConflictState::coexisting);
  detected = {QStringLiteral("Clash Verge"), QStringLiteral("v2rayN")};
  openConflictGuide(conflicts, resolution, ports(), {});
  // The guide was opened with no apps, so it asks the detection port, and that answer must arrive
  // before the page's list is read.
  settle();
  auto* page = qobject_cast<ConflictGuidePage*>(pushed.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->shownApps(), detected);
  EXPECT_TRUE(page->texts().contains(QStringLiteral("· v2rayN")));
  // A failed attempt comes first to show that the page stays open and can be used again. Its
  // notice points at the steps on the page, whereas the banner's notice for the same outcome
  // points at the guide button.
  resolution.outcome = ResolveOutcome::stillConflict;
  page->pressAction();
  settle();
  EXPECT_EQ(pops, 0);
  EXPECT_EQ(toastTexts().value(0), QStringLiteral("系统代理仍被占用，请按页面上的步骤逐项确认后再点"));
  resolution.outcome = ResolveOutcome::success;
  page->pressAction();
  settle();
  EXPECT_EQ(pops, 1);
  // One attempt for each press: the failed one must not block the next.
  EXPECT_EQ(resolution.attempts, 2);
}

}  // namespace
}  // namespace quorvex::test
