#include <gtest/gtest.h>

#include "models/enums/all_enums.h"
#include "models/enums/core_ipc_enums.h"

namespace quorvex {
namespace {

TEST(EnumTextTest, Smoke) {
  EXPECT_EQ(enumText(LogLevel::info), "LogLevel.info");
}

}  // namespace
}  // namespace quorvex
