// The local run's double keeps its accounts across runs when asked, so a
// returning user of scripts/run finds the account again; without the flag
// every run starts fresh.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "dev_service.h"

namespace quorvex::test {
namespace {

TEST(DevServiceState, AccountsOutliveARunOnlyWithKeepState) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool kept;
  };
  for (const Case& c : {Case{"kept", {"--keep-state"}, true}, Case{"fresh", {}, false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/service";
    const DevService::json user = {{"email", "returning@quorvex.test"}, {"password", "pw-123456"}};
    {
      DevService first({"127.0.0.2"}, c.arguments, folder);
      ASSERT_TRUE(first.ok());
      EXPECT_FALSE(first.control("POST", "/__control/user", user).contains("error"));
      first.stop();
    }
    EXPECT_EQ(QFileInfo::exists(folder + "/state.json"), c.kept);
    if (c.kept) {
      EXPECT_EQ(QFileInfo(folder + "/state.json").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
    DevService second({"127.0.0.2"}, c.arguments, folder);
    ASSERT_TRUE(second.ok());
    // The address is taken once the account came back.
    EXPECT_EQ(second.control("POST", "/__control/user", user).contains("error"), c.kept);
  }
}

}  // namespace
}  // namespace quorvex::test
