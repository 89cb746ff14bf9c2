// The keyed debouncer of the controller and the busy flags, on a fake clock.
#include <gtest/gtest.h>

#include "state/app_debouncer.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class DebouncerTest : public TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install(home_.context());
};

TEST_F(DebouncerTest, ABurstOfAppliesRunsOnceAfterTheLastRequest) {
  AppDebouncer debouncer(&clock_);
  int applies = 0;
  int saves = 0;
  for (int i = 0; i < 3; ++i) {
    debouncer.debounce(FunctionTag::applyProfile, [&] { ++applies; });
    clock_.advance(100ms);
  }
  debouncer.debounce(FunctionTag::savePreferences, [&] { ++saves; });
  clock_.advance(499ms);  // 599 ms after the third request
  EXPECT_EQ(applies, 0);
  clock_.advance(1ms);
  EXPECT_EQ(applies, 1);
  EXPECT_EQ(saves, 0);  // keys are independent
  clock_.advance(100ms);
  EXPECT_EQ(saves, 1);

  // A failing task is logged and disturbs nothing; a cancelled one never runs.
  debouncer.debounce(FunctionTag::updateConfig, [] { throw std::runtime_error("boom"); });
  debouncer.debounce(
      FunctionTag::checkIp, [&] { ++saves; }, kCheckIpDebounce);
  debouncer.debounce(FunctionTag::savePreferences, [&] { ++saves; });
  debouncer.cancel(FunctionTag::savePreferences);
  clock_.advance(1s);
  EXPECT_EQ(saves, 2);
}

TEST_F(DebouncerTest, ABusyFlagStaysUpForAtLeastASecond) {
  StateContainer state;
  BusyFlags busy(state.loadingProvider, &clock_);
  auto& flag = state.loadingProvider.member(LoadingTag::profiles);

  busy.startLoading(LoadingTag::profiles);
  clock_.advance(200ms);
  busy.finishLoading(LoadingTag::profiles);
  EXPECT_TRUE(flag.value());
  clock_.advance(799ms);
  EXPECT_TRUE(flag.value());
  clock_.advance(1ms);
  EXPECT_FALSE(flag.value());

  // Raised again before the old lowering fired: the old timer lowers nothing.
  busy.startLoading(LoadingTag::profiles);
  clock_.advance(300ms);
  busy.finishLoading(LoadingTag::profiles);  // lowering due in 700 ms
  clock_.advance(200ms);
  busy.startLoading(LoadingTag::profiles);
  clock_.advance(1s);
  EXPECT_TRUE(flag.value());
  busy.finishLoading(LoadingTag::profiles);  // up for more than a second: at once
  EXPECT_FALSE(flag.value());

  busy.startLoading(std::nullopt);  // no tag: nothing
  EXPECT_FALSE(state.loadingProvider.member(LoadingTag::proxies).value());
}

}  // namespace
}  // namespace quorvex::test
