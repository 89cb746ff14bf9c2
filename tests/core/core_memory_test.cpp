// The core's memory as the tools page reads it, against the development core.
#include "core/core_memory.h"

#include <gtest/gtest.h>

#include "core/core_connect.h"
#include "core/core_launch_support.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class CoreMemoryTest : public DevcoreFixture {};

TEST_F(CoreMemoryTest, TheCoresResidentMemoryIsReadOnlyOverALiveLink) {
  // Without a link the text is empty rather than an error, and the collection request below has to
  // finish without throwing, since waitRethrow would pass the exception on.
  EXPECT_EQ(waitRethrow(coreMemoryText(&home_.context())), QString()) << "no link yet";
  waitRethrow(forceCoreGc(&home_.context()));

  ASSERT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
  trackCurrentProcess();
  const QString text = waitRethrow(coreMemoryText(&home_.context()));
  bool number = false;
  // toLongLong gives 0 and clears the flag on anything but a bare number, so a unit or surrounding
  // words in the text would fail both checks.
  EXPECT_GT(text.toLongLong(&number), 0) << text.toStdString();
  EXPECT_TRUE(number) << text.toStdString();
  EXPECT_NO_THROW(waitRethrow(forceCoreGc(&home_.context())));
}

}  // namespace
}  // namespace quorvex::test
