// The run-time clock's text and the delay colours at their edges, and the
// clock under the start button following the run time.
#include <gtest/gtest.h>

#include <QApplication>

#include "foundation/app_context.h"
#include "screens/home/run_time_clock.h"
#include "state/state_container.h"
#include "support/printing.h"
#include "ui_common/theme/tokens.h"

namespace quorvex::test {
namespace {

TEST(RunTimeClockTest, TextAndDelayBandsAtTheirEdges) {
  const struct {
    std::optional<qint64> ms;
    const char* text;
  } clocks[] = {
      {std::nullopt, "00:00:00"},
      {0, "00:00:00"},
      {999, "00:00:00"},
      {61'000, "00:01:01"},
      {3'599'999, "00:59:59"},
      {360'000'000, "100:00:00"},
      {999LL * 3'600'000 + 3'599'999, "999:59:59"},
      {1000LL * 3'600'000, "999:59:59"},
  };
  for (const auto& c : clocks) EXPECT_EQ(runTimeText(c.ms), QString::fromLatin1(c.text)) << c.text;

  const struct {
    int ms;
    DelayBand band;
  } bands[] = {{1, DelayBand::good}, {199, DelayBand::good}, {200, DelayBand::slow},
               {499, DelayBand::slow}, {500, DelayBand::bad}};
  for (const auto& b : bands) EXPECT_EQ(delayBand(b.ms), b.band) << b.ms;
  StatusColors colours;
  colours.success.color = Qt::green;
  colours.warning.color = Qt::yellow;
  colours.danger.color = Qt::red;
  EXPECT_EQ(delayColour(199, colours), QColor(Qt::green));
  EXPECT_EQ(delayColour(200, colours), QColor(Qt::yellow));
  EXPECT_EQ(delayColour(500, colours), QColor(Qt::red));
}

TEST(RunTimeClockTest, TheClockFollowsTheRunTime) {
  AppContext context;
  StateContainer state;
  RunTimeClock clock(state);
  EXPECT_EQ(clock.text(), "00:00:00");
  state.runTimeProvider.set(qint64(3'723'000));
  EXPECT_EQ(clock.text(), "01:02:03");
  state.runTimeProvider.set(std::nullopt);
  EXPECT_EQ(clock.text(), "00:00:00");
}

}  // namespace
}  // namespace quorvex::test
