// The resources page's geodata sync against the development core: what the
// core answers, and the sentence for no answer at all.
#include "core/core_geo.h"

#include <gtest/gtest.h>

#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_launch_support.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class CoreGeoTest : public DevcoreFixture {};

TEST_F(CoreGeoTest, TheCoresReasonIsTheAnswerAndNoLinkIsNeverASuccess) {
  const QString unanswered =
      waitRethrow(updateGeoFile(launcher_->connectionPtr(), QStringLiteral("GeoIp"), QStringLiteral("GEOIP.dat")));
  EXPECT_EQ(unanswered, "The sync did not complete: the core gave no answer. Please try again.");

  ASSERT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
  trackCurrentProcess();
  struct Case {
    const char* label;
    const char* file;
    const char* answer;
  };
  const Case cases[] = {{"GeoIp", "GEOIP.dat", "no download address for GEOIP.dat"},
                        {"GeoSite", "../GEOSITE.dat", "invalid geo-name: ../GEOSITE.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(waitRethrow(updateGeoFile(launcher_->connectionPtr(), c.label, c.file)), c.answer);
  }
}

}  // namespace
}  // namespace quorvex::test
