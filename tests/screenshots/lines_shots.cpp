// Photographs the lines' screens: the failover diagnostics page running
// with a failed-over group and its events, paused by the service with the
// developer section unlocked, and loading; and the line recommendation
// prompt with and without a suggested line. Chinese and English, wide and
// narrow, light and dark.
//
//   quorvex_lines_screenshots <output folder>
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "lines/region_failover.h"
#include "lines/smart_selection.h"
#include "screens/lines/failover_diagnostics_page.h"
#include "screens/lines/line_prompts.h"
#include "shot_program.h"

using namespace quorvex;

// A single failover manager serves every variant. Three lambdas each write a scene into it, and
// page() then builds a new diagnostics page over the result. Because the manager is kept, each
// scene sets the status, the group states and the events, even if only to empty, so that nothing
// from the previous scene remains. The recommendation prompts do not use the manager: they are
// dialogs opened over a backdrop page.
int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  Clock& clock = program.context().service<ClockService>().clock();
  RegionFailoverManager manager(clock, {});
  SmartSelectionManager smart;

  auto running = [&] {
    FailoverStatus status;
    status.active = true;
    status.policyRevision = 12;
    status.fetchedAt = QDateTime(QDate(2027, 1, 3), QTime(9, 30, 5));
    manager.status.set(status);
    GroupFailoverSnapshot failed;
    failed.homeLine = QStringLiteral("🇭🇰 香港 01");
    failed.currentTarget = QStringLiteral("🇯🇵 日本 02");
    failed.phase = FailoverPhase::failedOver;
    failed.failedOverAtMs = QDateTime(QDate(2027, 1, 3), QTime(10, 2, 41)).toMSecsSinceEpoch();
    // Two entries make two failovers; the moments themselves are only 1 and 2 ms after the epoch.
    failed.failoverTimesMs = {1, 2};
    // Only the phase is filled in, so this group shows beside the first one without a home line or
    // target.
    GroupFailoverSnapshot verifying;
    verifying.phase = FailoverPhase::verifying;
    manager.groupStatesView.set({{QStringLiteral("节点选择"), failed}, {QStringLiteral("流媒体"), verifying}});
    QList<FailoverEvent> events;
    // The same moment as the group's failedOverAtMs, so the event list agrees with the group. The
    // events run from newest to oldest: 10:02:41, 10:02:37, 10:02:32 and 10:01:41.
    const qint64 at = QDateTime(QDate(2027, 1, 3), QTime(10, 2, 41)).toMSecsSinceEpoch();
    events << FailoverEvent{QStringLiteral("failover"), at, Json{{"line_id", 3}, {"to", "🇯🇵 日本 02"}}}
           << FailoverEvent{QStringLiteral("verify_confirmed_dead"), at - 4000, Json{{"line_id", 1}}}
           << FailoverEvent{QStringLiteral("probe_result"), at - 9000, Json{{"alive", false}, {"line_id", 1}}}
           << FailoverEvent{QStringLiteral("selectedmap_focused"), at - 60000, Json::object()};
    manager.recentFailoverEvents.set(events);
  };
  // `active` is left at its default here. The groups and events are emptied explicitly because
  // running() has filled them just before.
  auto paused = [&] {
    FailoverStatus status;
    status.killSwitch = true;
    status.policyRevision = 13;
    status.reason = QStringLiteral("管理员已暂停自动切换 (kill_switch)");
    status.fetchedAt = QDateTime(QDate(2027, 1, 3), QTime(11, 0, 0));
    manager.status.set(status);
    manager.groupStatesView.set({});
    manager.recentFailoverEvents.set({});
  };
  // A default status with none of its fields filled in is what puts the page in its loading state.
  auto loading = [&] {
    manager.status.set(FailoverStatus{});
    manager.groupStatesView.set({});
    manager.recentFailoverEvents.set({});
  };
  auto page = [&] {
    return new FailoverDiagnosticsPage(manager, smart, clock, FailoverDiagnosticsPorts{});
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    running();
    program.shootPage(page(), QStringLiteral("failover_running"), variant, {});
    paused();
    auto* unlocked = page();
    // The callback needs this very page, which is why it has a variable of its own. The five taps
    // unlock the developer section, and the pointer is captured by value.
    program.shootPage(unlocked, QStringLiteral("failover_paused_unlocked"), variant, [unlocked] {
      for (int i = 0; i < 5; ++i) unlocked->tapSmartIcon();
    });
    loading();
    program.shootPage(page(), QStringLiteral("failover_loading"), variant, {});
    for (const bool candidate : {true, false}) {
      RecommendationPrompt prompt;
      prompt.title = QStringLiteral("当前网络环境连接异常");
      // The flag, the text and the action label all follow `candidate` and have to change
      // together, or the button would offer something the text does not describe.
      prompt.hasCandidate = candidate;
      prompt.text = candidate ? QStringLiteral("当前网络到这条线路多次连接异常，建议切换到：\n\n🇯🇵 日本 02\n\n可在线路页或分流设置的对应分组改回原线路。")
                              : QStringLiteral("当前网络到这条线路多次连接异常。\n\n建议稍后重试，或在线路页、分流设置的对应分组选择其他线路。可随时改回原线路。");
      prompt.dismissLabel = QStringLiteral("暂不提醒");
      prompt.actionLabel = candidate ? QStringLiteral("自动换一条") : QStringLiteral("去线路页");
      // The callback starts the dialog as a task and does not wait for an answer, so it can return
      // with the prompt still open for the picture. The choice is dropped. The lambda holds its
      // own copy of the prompt.
      program.shootPage(shots::backdropPage(QStringLiteral("Quorvex")),
                        candidate ? QStringLiteral("line_prompt_candidate") : QStringLiteral("line_prompt_no_candidate"),
                        variant, [prompt] { SharedTask<std::optional<RecommendationChoice>>::start(showRecommendationDialog(prompt)); });
    }
  });
  return 0;
}
