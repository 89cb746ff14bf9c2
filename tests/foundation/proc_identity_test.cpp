// The identity of a pid read from /proc: executable and start time, and
// nothing for a process that has ended.
#include "foundation/process/proc_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/dead_pid.h"

namespace quorvex {
namespace {

using test::deadPid;

TEST(ProcIdentity, NamesRunningProcessesOnlyAndTellsStartsApart) {
  const std::optional<ProcIdentity> own = procIdentity(::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->executable, ownExecutable());
  EXPECT_FALSE(own->executable.isEmpty());
  EXPECT_GT(own->startTime, 0u);
  EXPECT_EQ(procIdentity(::getpid()), own) << "stable while it runs";

  EXPECT_FALSE(procIdentity(deadPid()));
  EXPECT_FALSE(procIdentity(0));

  // A zombie has ended even while its entry stays.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  for (int i = 0; i < 200 && procAlive(child); ++i) ::usleep(5000);
  EXPECT_FALSE(procAlive(child));
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace quorvex
