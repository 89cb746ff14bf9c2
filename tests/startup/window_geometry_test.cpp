/*
 * Checks how a saved window record turns into an opening size, a minimum size and a placement, and
 * when display readings count as trustworthy. Sizes pass through initialWindowSize and then
 * clampWindowSize, while the minimum depends on the screen alone. Placement is compared by its
 * kind, not its coordinates, and the platform is passed as a string, so the Windows cases need no
 * Windows host.
 */
#include "startup/window_geometry.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(WindowGeometry, SizesFromSavedSettingsAndScreen) {
  const QSizeF large(2560, 1440);
  struct Case {
    SavedWindow saved;
    QSizeF screen;
    QSizeF opens;
    QSizeF minimum;
  };
  const Case cases[] = {
      {{680, 580}, large, {800, 720}, {560, 620}},  // the size older clients saved
      {{681, 580}, large, {681, 580}, {560, 620}},
      {{0, 600}, large, {800, 720}, {560, 620}},
      {{800, 720}, {1000, 700}, {800, 660}, {560, 620}},
      {{800, 720}, {300, 300}, {320, 320}, {380, 420}},
      {{100, 100}, large, {320, 320}, {560, 620}},
  };
  for (const Case& c : cases) {
    // Saved 800x720 on a 1000x700 screen keeps its width, but its height drops to 660, 40 below
    // the screen's.
    EXPECT_EQ(clampWindowSize(initialWindowSize(c.saved), c.screen), c.opens)
        << c.saved.width << "x" << c.saved.height;
    EXPECT_EQ(minimumWindowSize(c.screen), c.minimum);
  }
}

TEST(WindowGeometry, SavedPositionNeedsItsTitleBandOnADisplay) {
  const DisplayInfo display{0, 0, QSizeF(1920, 1040), QSizeF(1920, 1080), 1.0};
  const QSizeF window(800, 720);
  auto place = [&](double left, double top, QList<DisplayInfo> displays, const char* platform,
                   std::optional<double> scale = 1.0) {
    SavedWindow saved{800, 720, left, top};
    return placeSavedWindow(saved, window, displays, scale, QString::fromLatin1(platform)).kind;
  };
  using K = WindowPlacementKind;
  EXPECT_EQ(place(100, 100, {display}, "linux"), K::at);
  EXPECT_EQ(place(1920 - 79, 100, {display}, "linux"), K::center);
  // Left 1840 leaves 80 of the 1920 units on the display, just enough; 1841 leaves 79 and centers.
  EXPECT_EQ(place(1920 - 80, 100, {display}, "linux"), K::at);
  // Top 1025 leaves only 15 units above the 1040 edge.
  EXPECT_EQ(place(100, 1040 - 15, {display}, "linux"), K::center);
  EXPECT_EQ(place(100, 100, {}, "linux"), K::center);
  SavedWindow noPosition{800, 720, std::nullopt, 100};
  EXPECT_EQ(placeSavedWindow(noPosition, window, {display}, 1.0, "linux").kind, K::center);

  // A display at another scale counts only on Windows.
  DisplayInfo scaled = display;
  scaled.scaleFactor = 1.5;
  EXPECT_EQ(place(100, 100, {scaled}, "linux"), K::at);
  EXPECT_EQ(place(100, 100, {scaled}, "windows"), K::center);
  EXPECT_EQ(place(100, 100, {display}, "windows"), K::at);
  EXPECT_EQ(place(100, 100, {display}, "windows", std::nullopt), K::center);
}

TEST(WindowGeometry, DisplayTrust) {
  const DisplayInfo good{0, 0, std::nullopt, QSizeF(1920, 1080), 2.0};
  DisplayInfo empty = good;
  empty.fullSize = QSizeF(0, 1080);
  DisplayInfo noScale = good;
  noScale.scaleFactor.reset();
  using T = WindowsDpiTopology;
  EXPECT_EQ(assessDisplayTrust(2.0, {good}), T::trustworthy);
  // The scales may differ slightly: 0.0005 apart passes, 0.01 does not.
  EXPECT_EQ(assessDisplayTrust(2.0005, {good}), T::trustworthy);
  EXPECT_EQ(assessDisplayTrust(2.01, {good}), T::untrustworthy);
  EXPECT_EQ(assessDisplayTrust(0.0, {good}), T::untrustworthy);
  EXPECT_EQ(assessDisplayTrust(2.0, {}), T::untrustworthy);
  // One display without area rejects the whole list, even beside a good one.
  EXPECT_EQ(assessDisplayTrust(2.0, {good, empty}), T::untrustworthy);
  EXPECT_EQ(assessDisplayTrust(2.0, {noScale}), T::untrustworthy);
}

}  // namespace
}  // namespace quorvex
