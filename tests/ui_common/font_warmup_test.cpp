// The font configuration read ahead on a worker: the interface thread may
// use the fonts while the read runs, and both end with the same families.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>

#include "ui_common/theme/font_warmup.h"
#include "ui_common/theme/theme.h"

namespace quorvex::test {
namespace {

TEST(FontWarmup, TheInterfaceThreadMeasuresTextWhileTheReadRunsAndAgainAfter) {
  QFuture<void> reading = warmFontConfiguration();
  // Text measured at once, racing the worker's read.
  const QFont interfaceFont(QString::fromLatin1(kUiFontFamily));
  EXPECT_GT(QFontMetrics(interfaceFont).horizontalAdvance(QStringLiteral("Quorvex 中文")), 0);
  reading.waitForFinished();
  EXPECT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(kUiFontFamily)));
  // A second warm-up after the fonts were used is harmless.
  warmFontConfiguration().waitForFinished();
  EXPECT_GT(QFontMetrics(interfaceFont).horizontalAdvance(QStringLiteral("Quorvex")), 0);
}

}  // namespace
}  // namespace quorvex::test
