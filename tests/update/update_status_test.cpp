// The update state the screens read: the check's busy count and the
// mandatory kind.
#include "update/update_status.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"

namespace quorvex::test {
namespace {

TEST(UpdateStatusTest, BusyCountNeverGoesBelowZero) {
  AppContext context;
  UpdateStatus status;
  int published = 0;
  QPropertyNotifier watch = status.bindableState().addNotifier([&] { ++published; });
  status.setUpdateCheckBusy(false);
  EXPECT_FALSE(status.state().checking);
  status.setUpdateCheckBusy(true);
  status.setUpdateCheckBusy(true);
  status.setUpdateCheckBusy(false);
  EXPECT_TRUE(status.state().checking);
  status.setUpdateCheckBusy(false);
  EXPECT_FALSE(status.state().checking);
  // Only the two changes of the flag were published.
  EXPECT_EQ(published, 2);
  EXPECT_TRUE(isMandatoryUpdateKind(QStringLiteral("required")));
  EXPECT_FALSE(isMandatoryUpdateKind(QStringLiteral("Required")));
}

}  // namespace
}  // namespace quorvex::test
