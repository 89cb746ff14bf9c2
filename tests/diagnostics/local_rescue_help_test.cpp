// The rescue help's run over a real temporary home: the folders it names and
// when a help prepared too late is withdrawn instead of shown.
#include <gtest/gtest.h>

#include <stdexcept>

#include "diagnostics/rescue/local_rescue_help.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Runs the rescue help once per table row, with lambdas for the host, the relevance check and the
// display. The display lambda records the two folders it receives, so whether it was called can be
// compared with the returned outcome.
class LocalRescueHelpTest : public TempHomeTest {};

TEST_F(LocalRescueHelpTest, TheHelpShowsTheFoldersOnlyWhileItsHostAndItsReasonStand) {
  struct Case {
    const char* name;
    bool hostStands;
    // An empty function means there is no check, and the help is shown; one that throws counts as
    // no longer relevant.
    std::function<bool()> stillRelevant;
    LocalRescueHelpOutcome outcome;
    const char* logged;
  };
  const Case cases[] = {
      {"no relevance check", true, {}, LocalRescueHelpOutcome::shown, nullptr},
      {"still relevant", true, [] { return true; }, LocalRescueHelpOutcome::shown, nullptr},
      {"the host is gone", false, [] { return true; }, LocalRescueHelpOutcome::withdrawn, nullptr},
      {"no longer relevant", true, [] { return false; }, LocalRescueHelpOutcome::withdrawn,
       "[local-rescue-help] prepared help suppressed: recovery no longer active"},
      {"the check throws", true, []() -> bool { throw std::runtime_error("state gone"); },
       LocalRescueHelpOutcome::withdrawn, "[local-rescue-help] relevance check failed: state gone (suppressing stale help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a message logged by an earlier one cannot satisfy this one.
    LogCapture logs;
    std::optional<std::pair<QString, QString>> shown;
    const LocalRescueHelpOutcome outcome = waitRethrow(runLocalRescueHelp(
        &home_.context(), [&c] { return c.hostStands; }, c.stillRelevant,
        [&shown](QString installation, QString data) -> QCoro::Task<> {
          shown = std::pair{installation, data};
          co_return;
        }));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(shown.has_value(), c.outcome == LocalRescueHelpOutcome::shown);
    if (shown) {
      // The data folder must be exactly the temporary home's, while the installation folder just
      // has to be named.
      EXPECT_EQ(shown->second, home_.supportDir());
      EXPECT_FALSE(shown->first.isEmpty());
    }
    if (c.logged) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
    }
  }
}

}  // namespace
}  // namespace quorvex::test
