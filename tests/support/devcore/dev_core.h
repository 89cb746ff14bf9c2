#pragma once
// The development core under a test's context: brought up the way the
// client does it (connect, init, capabilities) and shut down again, waiting
// for its process to end.
#include <QProcess>

#include "foundation/app_context.h"

namespace quorvex {
class CoreSession;
}

namespace quorvex::test {

// False when the build has no development core, or it did not connect.
bool startDevCoreIn(AppContext& context);
void stopDevCoreIn(AppContext& context);

// The development core as a bare child on a bound session's socket, for the
// link tests that meet it without the launcher. Ended when it goes.
class DevCoreChild {
 public:
  DevCoreChild() = default;
  DevCoreChild(const DevCoreChild&) = delete;
  DevCoreChild& operator=(const DevCoreChild&) = delete;
  ~DevCoreChild() { stop(); }

  // Starts it on `session`, whose peer must be its pid; true once the
  // session holds a token (10 s). False too when the build has no core.
  bool start(CoreSession& session);
  // Ends a running child, waiting up to 3 s.
  void stop();
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

}  // namespace quorvex::test
