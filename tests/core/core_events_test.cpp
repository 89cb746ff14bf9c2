// The event hub's delivery and the handling of the core's log lines.
#include <gtest/gtest.h>

#include "core/core_event_hub.h"
#include "core/core_log_events.h"
#include "core/core_test_support.h"
#include "support/fake_clock.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Builds events from JSON text, so the tests also cover the decoding and not only the delivery.
CoreEvent event(const char* json) {
  return CoreEvent::fromJson(Json::parse(json));
}

// Writes each event as one short string, so that a whole run can be compared with a list. onEach
// runs inside the delivery and lets a test change the hub from there.
struct Recorder : CoreEventListener {
  QStringList seen;
  std::function<void(const QString&)> onEach;
  void note(const QString& what) {
    // Noted before onEach runs, so anything the callback sets off is recorded after its cause.
    seen << what;
    if (onEach) onEach(what);
  }
  void onLog(const Log& e) override {
    note(QStringLiteral("log:%1:%2").arg(memberName(e.logLevel), e.payload));
  }
  void onDelay(const Delay& d) override {
    // A delay without a value is told apart from one with a number, as "none".
    note(QStringLiteral("delay:%1:%2")
             .arg(d.name)
             .arg(d.value ? QString::number(*d.value) : QStringLiteral("none")));
  }
  void onRequest(const TrackerInfo& t) override { note("request:" + t.id); }
  void onLoaded(const QString& name) override { note("loaded:" + name); }
  void onCrash(const QString& message) override { note("crash:" + message); }
};

class CoreEventHubTest : public TempHomeTest {
 protected:
  CoreEventHub& hub() { return home_.context().service<CoreEventHub>(); }
};

// Two listeners get the same events, good and malformed ones mixed, to show that a bad event
// neither stops the next event nor the next listener.
TEST_F(CoreEventHubTest, EachKindReachesItsHandlerAndBadEventsStayInside) {
  Recorder a;
  Recorder b;
  hub().addListener(&a);
  hub().addListener(&b);
  LogCapture logs;
  hub().add(event(R"({"type":"log","data":{"Payload":"started"}})"));
  // Without a payload the text is empty, giving "log:warning:". The line before lacks the level
  // instead and is taken as info.
  hub().add(event(R"({"type":"log","data":{"LogLevel":"warning"}})"));
  hub().add(event(R"({"type":"log","data":{"LogLevel":"loud","Payload":"x"}})"));
  hub().add(event(R"({"type":"delay","data":{"name":"HK","url":"http://t"}})"));
  // The fraction is cut off, not rounded: 123.9 arrives as 123.
  hub().add(event(R"({"type":"delay","data":{"name":"HK","url":"http://t","value":123.9}})"));
  hub().add(event(R"({"type":"request","data":{"id":"c1","start":"2024-01-01T00:00:00Z",
      "metadata":{},"chains":["DIRECT"],"rule":"Match","rulePayload":""}})"));
  // Lacks the fields that c1 has, so it must reach no recorder; the loaded event after it still
  // does.
  hub().add(event(R"({"type":"request","data":{"id":"c2"}})"));
  hub().add(event(R"({"type":"loaded","data":"provider-a"})"));
  hub().add(event(R"({"type":"crash","data":"socket done"})"));
  const QStringList expected = {"log:info:started", "log:warning:", "delay:HK:none",
                                "delay:HK:123",     "request:c1",   "loaded:provider-a",
                                "crash:socket done"};
  EXPECT_EQ(a.seen, expected);
  EXPECT_EQ(b.seen, expected);
  // The log with an unknown level and the request without its fields, once
  // per listener.
  EXPECT_EQ(logs.count("[core-ipc] log event not delivered: "), 2);
  EXPECT_EQ(logs.count("[core-ipc] request event not delivered: "), 2);
  // The recorders are locals and the hub was given their addresses, so they leave it before they
  // go out of scope.
  hub().removeListener(&a);
  hub().removeListener(&b);
}

TEST_F(CoreEventHubTest, ListenerChangesDuringDeliveryTakeEffectNextEvent) {
  Recorder first;
  Recorder removed;
  Recorder added;
  first.onEach = [&](const QString& what) {
    // Without this guard the event added below would add another each time it is delivered,
    // without end.
    if (what != "loaded:one") return;
    hub().removeListener(&removed);
    hub().addListener(&added);
    // An event added from inside a delivery waits for it to end.
    hub().add(event(R"({"type":"loaded","data":"two"})"));
  };
  hub().addListener(&first);
  hub().addListener(&removed);
  hub().add(event(R"({"type":"loaded","data":"one"})"));
  EXPECT_EQ(first.seen, (QStringList{"loaded:one", "loaded:two"}));
  // Removed while "one" was being delivered and before its own turn, it does not get even that
  // event. Removal counts at once, whereas the added listener first hears "two".
  EXPECT_TRUE(removed.seen.isEmpty());
  EXPECT_EQ(added.seen, QStringList{"loaded:two"});
  hub().removeListener(&first);
  hub().removeListener(&added);
}

// --- the core's log lines ----------------------------------------------------

struct NoticeStep {
  // Counted from the start of the case, not from the previous step, so 0, 2, 11 means gaps of two
  // and nine minutes.
  qint64 atMinutes;  // wall time since the first step
  const char* level;
  const char* message;
  bool shown;
};

struct NoticeCase {
  const char* name;
  std::vector<NoticeStep> steps;
};

// In the first case the notice at 0 hides the one at 2, although the interface differs, and 11 is
// past the window. Text after the lost interface message takes it out of the throttle, so minutes
// 2 and 3 both show. In the last case the warning at 0 opens no window: the error one minute later
// is shown.
const NoticeCase kNoticeCases[] = {
    {"update interface is shown once per ten minutes",
     {{0, "error", "update interface: eth0 down", true},
      {2, "error", "update interface: wlan0 down", false},
      {11, "error", "update interface: eth0 up", true}}},
    {"the lost interface message is its own key only when exact",
     {{0, "error", "[TUN] default interface lost by monitor", true},
      {1, "error", "[TUN] default interface lost by monitor", false},
      {2, "error", "[TUN] default interface lost by monitor (wlan0)", true},
      {3, "error", "[TUN] default interface lost by monitor (wlan0)", true}}},
    {"each throttled kind has its own window",
     {{0, "error", "check interface: eth0", true},
      {1, "error", "update interface: eth0", true},
      {2, "error", "check interface: eth1", false}}},
    {"second response failures are never shown",
     {{0, "error", "dial: failed to get the second response from http://a.test", false},
      {30, "error", "failed to get the second response from http://a.test", false}}},
    {"other errors are always shown",
     {{0, "error", "dns: timeout", true}, {0, "error", "dns: timeout", true}}},
    {"warnings and info are never shown",
     {{0, "warning", "update interface: eth0", false},
      {0, "info", "dns: timeout", false},
      {1, "error", "update interface: eth0", true}}},
};

class CoreLogNoticeTest : public TempHomeTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(CoreLogNoticeTest, ThrottledByKind) {
  auto& clock = FakeClock::install();
  // All steps count from this reading; minute 11, for instance, sets the wall clock to it plus
  // 660,000 ms.
  const qint64 startMs = clock.nowMs();
  auto& routing = home_.context().service<CoreLogRouting>();
  QStringList listed;
  QStringList notices;
  // Two separate ends: the log list receives every line, the notice only those that pass the level
  // and throttle rules.
  routing.appendToLogs = [&](const Log& e) { listed << e.payload; };
  routing.showNotice = [&](const QString& text) { notices << text; };

  for (const NoticeStep& step : GetParam().steps) {
    clock.setWallMs(startMs + step.atMinutes * 60'000);
    // The notices pile up over the steps, so growth since this count tells whether this step
    // showed one.
    const qsizetype before = notices.size();
    Json data = {{"LogLevel", step.level}, {"Payload", step.message}};
    onCoreLog(logFromJson(data));
    EXPECT_EQ(notices.size() > before, step.shown) << step.atMinutes << " " << step.message;
    // A line that gives no notice is still listed; hiding applies to the notice alone.
    EXPECT_EQ(listed.last(), QString::fromUtf8(step.message));
  }
  EXPECT_EQ(listed.size(), static_cast<qsizetype>(GetParam().steps.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, CoreLogNoticeTest, ::testing::ValuesIn(kNoticeCases),
                         [](const auto& info) {
                           std::string name;
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "dns: x" would become "dns__x". The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST_F(TempHomeTest, NoticeWindowRestartsWhenTheClockGoesBack) {
  auto& clock = FakeClock::install();
  CoreErrorNoticeThrottle throttle;
  const qint64 start = clock.nowMs();
  EXPECT_TRUE(throttle.shouldNotifyCoreError("update interface: a"));
  // One minute before the first notice, so the elapsed time is negative. Taken as merely less than
  // the window, it would hide notices until the clock had caught up; instead the notice is shown
  // and the window starts anew here.
  clock.setWallMs(start - 60'000);
  EXPECT_TRUE(throttle.shouldNotifyCoreError("update interface: b"));
  // Still before the first notice but 30 s after the second, so this is hidden by the restarted
  // window.
  clock.setWallMs(start - 30'000);
  EXPECT_FALSE(throttle.shouldNotifyCoreError("update interface: c"));
}

}  // namespace
}  // namespace quorvex::test
