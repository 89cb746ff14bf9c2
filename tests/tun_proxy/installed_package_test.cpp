// The client's own TUN authorization against the installed package: the
// core in /usr/share/Quorvex, the trust probe, the system's pkexec with the
// package's polkit action and the installed helper. It changes the machine,
// so it runs only where scripts/installed-check has just installed the
// package (QUORVEX_INSTALLED_PACKAGE=1).
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "tun_proxy/linux_core_authorizer.h"

namespace quorvex {
namespace {

class InstalledPackageTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariable("QUORVEX_INSTALLED_PACKAGE") != QLatin1String("1"))
      GTEST_SKIP() << "authorizes the system's installed core; scripts/installed-check runs it after "
                      "installing the package";
    test::TempHomeTest::SetUp();
  }
};

TEST_F(InstalledPackageTest, TheInstalledCoreIsAuthorizedThroughTheSystemsAgent) {
  using R = TunAuthorizationResult;
  const CorePaths paths = CorePaths::forBrand(QStringLiteral("Quorvex"));
  ASSERT_TRUE(isSupportedLocation(paths.expectedCorePath, std::nullopt, paths));
  test::LogCapture logs;
  // A fresh installation: the core carries no capabilities yet.
  EXPECT_EQ(probeCoreAuthorization(QStringLiteral("setupConfig"), paths.expectedCorePath).result, R::notAuthorized);
  LinuxCoreAuthorizer authorizer(paths);
  int notified = 0;
  const AuthorizeCode code = test::waitRethrow(authorizer.authorize(
      std::nullopt, paths.expectedCorePath, [&] { ++notified; }, [] { return true; }));
  EXPECT_EQ(code, AuthorizeCode::success) << logs.lines().join(u'\n').toStdString();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(probeCoreAuthorization(QStringLiteral("setupConfig"), paths.expectedCorePath),
            (CoreAuthorizationProbeResult{R::authorized, LinuxCoreAuthorizationProbeVia::stat}))
      << logs.lines().join(u'\n').toStdString();
}

}  // namespace
}  // namespace quorvex
