/*
 * Runs pickFileBytes against a chooser double for a cancelled pick, a file with content and an
 * empty file, checking the returned bytes and the bound passed on.
 */
#include "platform/file_chooser.h"

#include <gtest/gtest.h>

#include "support/file_chooser_double.h"
#include "support/wait.h"

namespace quorvex {
namespace {

TEST(FileChooserBytes, TheChosenContentOrNoneWhenCancelledWithTheCallersBound) {
  struct Case {
    const char* name;
    std::optional<PickedFile> picked;
    std::optional<QByteArray> expected;
  };
  // An empty file must give an engaged optional holding no bytes; only a cancelled pick gives
  // nullopt.
  const Case cases[] = {
      {"cancelled", std::nullopt, std::nullopt},
      {"a file", test::pickedFile(QStringLiteral("a.yaml"), QByteArray("proxies: []")), QByteArray("proxies: []")},
      {"an empty file", test::pickedFile(QStringLiteral("e.yaml"), QByteArray()), QByteArray()},
  };
  for (const Case& c : cases) {
    test::FileChooserDouble chooser;
    chooser.picked = c.picked;
    EXPECT_EQ(test::waitRethrow(pickFileBytes(&chooser, 1234)), c.expected) << c.name;
    EXPECT_EQ(chooser.bounds, QList<qint64>{1234}) << c.name;
  }
}

}  // namespace
}  // namespace quorvex
