// The service's update hint as every answer carries it: an answer whose
// meta names a build above the running one puts the dot on the tools
// destination, without the user asking for a check.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "planted_joins.h"

namespace quorvex::test {
namespace {

class UpdateHintJoinTest : public PlantedJoinTest {
 protected:
  void SetUp() override {
    // A released build: one of 0 never counts as knowing a higher one.
    version_ = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+7"));
    PlantedJoinTest::SetUp();
  }
  void TearDown() override {
    PlantedJoinTest::TearDown();
    QCoreApplication::setApplicationVersion(version_);
  }
  QString version_;
};

TEST_F(UpdateHintJoinTest, AnAnswerNamingAHigherBuildPutsTheDotOnTheToolsDestination) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  EXPECT_FALSE(toolsDot());
  // From now on every answer names build 990 as the one to install.
  service_.control("POST", "/__control/meta", {{"app_update", {{"revision", 990}, {"urgency", "urgent"}}}});
  ASSERT_TRUE(refreshTheLines());
  EXPECT_TRUE(waitFor([&] { return toolsDot(); })) << "no dot after an answer naming build 990";
}

}  // namespace
}  // namespace quorvex::test
