// The gate's clearing after a sign-out: the steps run in their fixed order
// whatever order they were added in, a failing step does not stop the rest,
// and nothing runs for other states, for an unmounted gate or for a
// subscription that was replaced.
#include "account/sign_out_listener.h"

#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

class SignOutListenerTest : public TempHomeTest {
 protected:
  AuthService& auth() { return home_.context().service<AuthService>(); }
};

TEST_F(SignOutListenerTest, StepsRunInTheirPlacesOrderAndAFailureDoesNotStopTheRest) {
  SignOutListener listener(auth());
  QStringList ran;
  auto step = [&ran](const char* name) { return [&ran, name] { ran << name; }; };
  listener.add(SignOutStep::loginPage, "login", step("login"));
  listener.add(SignOutStep::heartbeat, "heartbeat", step("heartbeat"));
  listener.add(SignOutStep::clearProxyUi, "proxy-ui", [] { throw std::runtime_error("boom"); });
  listener.add(SignOutStep::coreRecovery, "recovery", step("recovery"));
  listener.add(SignOutStep::heartbeat, "heartbeat-2", step("heartbeat-2"));
  EXPECT_EQ(listener.steps(),
            QStringList({"heartbeat", "heartbeat-2", "recovery", "proxy-ui", "login"}));

  LogCapture log;
  auth().setAuthState(AuthState::authenticated);
  listener.subscribe([] { return true; });
  EXPECT_TRUE(ran.isEmpty());
  auth().setAuthState(AuthState::unauthenticated);
  EXPECT_EQ(ran, QStringList({"heartbeat", "heartbeat-2", "recovery", "login"}));
  EXPECT_TRUE(log.contains("[auth-listener] proxy-ui threw: boom"));
}

TEST_F(SignOutListenerTest, NothingRunsForAnUnmountedGateOrAReplacedSubscription) {
  SignOutListener listener(auth());
  int runs = 0;
  listener.add(SignOutStep::heartbeat, "count", [&runs] { ++runs; });
  bool mounted = false;
  listener.subscribe([&mounted] { return mounted; });
  auth().setAuthState(AuthState::authenticated);
  auth().setAuthState(AuthState::unauthenticated);
  EXPECT_EQ(runs, 0);

  // The second subscription replaces the first: one run per change.
  mounted = true;
  listener.subscribe([&mounted] { return mounted; });
  listener.subscribe([&mounted] { return mounted; });
  auth().setAuthState(AuthState::authenticated);
  auth().setAuthState(AuthState::unauthenticated);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorvex::test
