/*
 * Runs a table of version and build strings through versionLabelText and compares the label that
 * comes back.
 */
#include <gtest/gtest.h>

#include "foundation/app_version.h"
#include "support/printing.h"

namespace quorvex {
namespace {

TEST(AppVersionTest, TheVersionLabelNamesVersionAndBuildOrNothing) {
  struct Case {
    const char* version;
    const char* build;
    const char* shown;
  };
  // A build number the version already ends with is not repeated: "1.1.0+2" with "2" stays as it
  // is, while "3" is appended.
  const Case cases[] = {
      {"1.0.0", "1", "v1.0.0+1"},
      {" 2.3.4 ", " 56 ", "v2.3.4+56"},
      {"1.1.0+2", "2", "v1.1.0+2"},
      {"1.1.0+2", "3", "v1.1.0+2+3"},
      {"1.0.0", "", "v1.0.0"},
      {"1.0.0", "  ", "v1.0.0"},
      {"", "7", ""},
      {"  ", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(versionLabelText(QString::fromLatin1(c.version), QString::fromLatin1(c.build)),
              QString::fromLatin1(c.shown))
        << c.version << " / " << c.build;
}

}  // namespace
}  // namespace quorvex
