// The current line's strip under the start button, per latency state.
#include "screens/home/line_status_strip.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "lines/latency_monitor.h"
#include "state/state_container.h"

namespace quorvex::test {
namespace {

using State = CurrentProxyLatencyStatus;

// Drives a LineStatusStrip through its two inputs, the latency monitor's record and the configured
// mode, and reads its texts right after each change. The record supplies the line name, the state
// text and the backup mark; direct mode blanks the strip whatever the record says. The test has no
// fixture, so it makes its own AppContext and loads the Chinese catalog before building the strip.
TEST(LineStatusStripTest, TheStripShowsTheLineAndItsStateAndNothingInDirectMode) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  StateContainer state;
  CurrentProxyLatencyMonitor monitor;
  LineStatusStrip strip(state, monitor);
  EXPECT_TRUE(strip.lineText().isEmpty()) << "no line yet";

  struct Case {
    const char* what;
    State state;
    std::optional<int> delay;
    bool backup;
    const char* shown;
  };
  // A delay is shown only for fresh and stale, so unknown with 90 gives no text. The backup mark
  // follows its own flag in each state, even where the state text is empty.
  const Case cases[] = {
      {"checking", State::checking, std::nullopt, false, "正在检查"},
      {"fresh", State::fresh, 120, false, "120ms"},
      {"stale", State::stale, 480, true, "480ms"},
      {"fresh without delay", State::fresh, std::nullopt, false, ""},
      {"unstable", State::unstable, std::nullopt, false, "暂时无响应"},
      {"unknown", State::unknown, 90, false, ""},
      {"unsupported", State::unsupported, 90, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentLineLatency latency;
    latency.lineName = QStringLiteral("香港 · 香港 01");
    latency.state = c.state;
    latency.delayMs = c.delay;
    latency.backupLine = c.backup;
    monitor.latency.set(latency);
    EXPECT_EQ(strip.lineText(), QStringLiteral("香港 · 香港 01"));
    EXPECT_EQ(strip.stateText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(strip.backupShown(), c.backup);
  }
  ClashConfig config = state.patchClashConfigProvider.value();
  // Only the mode changes and the latency record stays in the monitor, so going back to rule
  // brings the line back without a new measurement.
  config.mode = Mode::direct;
  state.patchClashConfigProvider.set(config);
  EXPECT_TRUE(strip.lineText().isEmpty());
  EXPECT_EQ(strip.height(), 0);
  config.mode = Mode::rule;
  state.patchClashConfigProvider.set(config);
  EXPECT_FALSE(strip.lineText().isEmpty());
  monitor.latency.set({});
  EXPECT_TRUE(strip.lineText().isEmpty()) << "the empty record shows nothing";
  // With no fixture to restore the language, the Chinese catalog is replaced by hand at the end.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
}

}  // namespace
}  // namespace quorvex::test
