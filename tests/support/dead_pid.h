#pragma once
// A pid that was in use a moment ago and is gone now (its child reaped).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::test {

inline pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace quorvex::test
