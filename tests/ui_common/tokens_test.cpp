// The status colours: readable in both brightnesses for any seed, the
// hue of each status kept in the dark, and the theme handing out the set of
// its current scheme.
#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "ui_common/theme/color_scheme.h"
#include "ui_common/theme/material_color.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"

namespace quorvex {
namespace {

// The ratio is worked out from the two L* tones alone, so hue plays no part: two colours of equal
// lightness give 1 however different they look.
double contrast(const QColor& a, const QColor& b) {
  return color::contrast::ratioOfTones(color::lstarFromArgb(a.rgba()), color::lstarFromArgb(b.rgba()));
}

// Pairs a printable name with a pointer to member, so one loop can read the same status out of a
// light set and a dark one.
struct Named {
  const char* name;
  StatusColor StatusColors::* member;
};
// Both StatusColors tests that loop over the statuses take them from here, so a status missing
// from this list goes unchecked.
const Named kStatuses[] = {{"success", &StatusColors::success},
                           {"warning", &StatusColors::warning},
                           {"danger", &StatusColors::danger},
                           {"info", &StatusColors::info}};

TEST(StatusColors, TextOnTheSurfaceAndOnTheFillsIsReadableForEverySeedAndBrightness) {
  // Besides the default seed these are a brown, a blue and full yellow, whose lightness is close
  // to that of white.
  for (QRgb seed : {kDefaultSeedColor, QRgb(0xFF795548), QRgb(0xFF03A9F4), QRgb(0xFFFFFF00)}) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
      const ColorScheme scheme = generateColorScheme(seed, DynamicSchemeVariant::content, brightness);
      const StatusColors status = statusColorsFor(scheme);
      for (const Named& n : kStatuses) {
        // The trace names the failing combination. The hex flag shapes only the seed, since a bool
        // is written as a word by testing::Message.
        SCOPED_TRACE(testing::Message() << n.name << " seed " << std::hex << seed << " dark "
                                        << (brightness == Brightness::dark));
        const StatusColor& c = status.*n.member;
        // Status texts and icons stand on the page and on its cards.
        EXPECT_GE(contrast(c.onContainer, scheme.surface), 3.0);
        // 3.0 is the WCAG minimum for large text and icons; the 4.5 used below is the one for body
        // text.
        EXPECT_GE(contrast(c.onContainer, scheme.surfaceContainer), 3.0);
        // Text on the solid fill is measured for dark schemes only; the light pair is not asserted
        // here.
        if (brightness == Brightness::dark) {
          EXPECT_GE(contrast(c.onColor, c.color), 4.5);
        }
        // An alpha below 64 of 255 covers less than about a quarter, so what lies under
        // onContainer is mostly the surface. That is why the contrast above is taken against the
        // surfaces and not against the container.
        EXPECT_LT(c.container.alpha(), 64) << "a container is a tint over the surface";
      }
    }
  }
}

TEST(StatusColors, TheDarkTonesKeepEachStatusHue) {
  // Both sets come from the same seed and variant, so brightness is the only thing that can move a
  // hue.
  const StatusColors light = statusColorsFor(generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content,
                                                                 Brightness::light));
  const StatusColors dark = statusColorsFor(generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content,
                                                                Brightness::dark));
  for (const Named& n : kStatuses) {
    SCOPED_TRACE(n.name);
    const double lightHue = color::Hct::fromArgb((light.*n.member).color.rgba()).hue();
    const double darkHue = color::Hct::fromArgb((dark.*n.member).color.rgba()).hue();
    const double apart = std::abs(lightHue - darkHue);
    // Hues are angles, so the shorter way round counts: 356 and 2 differ by 354, and min(354, 6)
    // gives 6, which passes.
    EXPECT_LT(std::min(apart, 360 - apart), 8.0);
    EXPECT_GT(color::lstarFromArgb((dark.*n.member).color.rgba()), color::lstarFromArgb((light.*n.member).color.rgba()));
  }
}

// The shop's category accents: each its own hue, kept in the dark in a
// lighter tone that dark text reads on.
TEST(CategoryAccents, EachCategoryKeepsItsHueAndTheDarkTonesCarryDarkText) {
  const ColorScheme lightScheme = generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::light);
  const ColorScheme darkScheme = generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::dark);
  const CategoryAccents light = categoryAccentsFor(lightScheme);
  const CategoryAccents dark = categoryAccentsFor(darkScheme);
  // Named cannot serve here, because a pointer to a member of CategoryAccents is a different type
  // from one of StatusColors.
  struct Case {
    const char* name;
    StatusColor CategoryAccents::* member;
  };
  // The order matters: hues is filled in this order and the pair check at the end reads its first
  // three entries. Deep orange stands last and so stays out of that check.
  const Case cases[] = {{"green", &CategoryAccents::green},
                        {"orange", &CategoryAccents::orange},
                        {"purple", &CategoryAccents::purple},
                        {"deep orange", &CategoryAccents::deepOrange}};
  QList<double> hues;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusColor& l = light.*c.member;
    const StatusColor& d = dark.*c.member;
    const double lightHue = color::Hct::fromArgb(l.color.rgba()).hue();
    const double darkHue = color::Hct::fromArgb(d.color.rgba()).hue();
    const double apart = std::abs(lightHue - darkHue);
    EXPECT_LT(std::min(apart, 360 - apart), 8.0);
    EXPECT_GT(color::lstarFromArgb(d.color.rgba()), color::lstarFromArgb(l.color.rgba()));
    EXPECT_GE(contrast(d.onColor, d.color), 4.5);
    // Accent text on the page has to reach 4.5, more than the 3.0 asked of the status colours.
    EXPECT_GE(contrast(d.onContainer, darkScheme.surface), 4.5);
    hues << lightHue;
  }
  // Green, orange and purple tell the categories apart.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      // The pairs are 0-1, 0-2 and 1-2, measured round the circle as above.
      const double apart = std::abs(hues[i] - hues[j]);
      EXPECT_GT(std::min(apart, 360 - apart), 40.0) << i << " " << j;
    }
}

TEST(StatusColors, TheThemeFollowsItsSchemeWhenReconfigured) {
  AppContext context;
  Theme& theme = Theme::current();
  EXPECT_EQ(theme.status(), statusColorsFor(theme.scheme()));
  theme.configure(QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content, Brightness::dark, 1.0);
  EXPECT_EQ(theme.status(), statusColorsFor(theme.scheme()));
  EXPECT_EQ(theme.scheme().brightness, Brightness::dark);
  // Without this line the equality above would also hold if both brightnesses gave the same status
  // colours.
  EXPECT_NE(theme.status(), statusColorsFor(generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content,
                                                                Brightness::light)));
}

TEST(Elevation, HigherLevelsLieFurtherFromTheSurfaceTowardsTheTint) {
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    const ColorScheme s = generateColorScheme(0xFF795548, DynamicSchemeVariant::tonalSpot, brightness);
    EXPECT_EQ(elevated(s, Elevation::level0), s.surface);
    double last = 0;
    // The distance is the sum of the three channel differences: 250,250,250 against 245,243,240
    // gives 5 + 7 + 10 = 22. As last starts at 0, level1 must already differ from the surface, and
    // each level must then exceed the one before.
    for (Elevation level : {Elevation::level1, Elevation::level2, Elevation::level3}) {
      const QColor c = elevated(s, level);
      const double distance = std::abs(c.red() - s.surface.red()) + std::abs(c.green() - s.surface.green()) +
                              std::abs(c.blue() - s.surface.blue());
      EXPECT_GT(distance, last);
      last = distance;
    }
  }
}

}  // namespace
}  // namespace quorvex
