// The seed-generated scheme against reference values of the published
// dynamic-colour algorithm, the seed choice, darkening and pure black.
#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>

#include "ui_common/theme/color_scheme.h"
#include "ui_common/theme/material_color.h"
#include "ui_common/theme/theme.h"
#include "foundation/app_context.h"

namespace quorvex {
namespace {

// Compares generated colour schemes with a table of expected role colours, then checks the steps
// around them: choosing the seed, darkening a colour, blackening a dark scheme and filling the
// style sheet. The scheme functions are tested through their return values alone. The style sheet
// test goes through the shared Theme::current() instead, so it configures that theme before
// reading from it. The default scheme test builds its own Theme objects, after the scheme has been
// prepared.
struct SchemeCase {
  QRgb seed;
  DynamicSchemeVariant variant;
  Brightness brightness;
  // Pairs are parted by exactly one space and hold six upper-case hex digits without a '#'. A
  // doubled space would give an empty pair, and so a lookup of an empty role name.
  const char* roles;  // "name=RRGGBB ..."
};

// Seeds are written without alpha, which the test adds. The seed 0xD8C0C3 appears with the content
// variant in both brightnesses, so those two rows differ by brightness alone: primary is 6C5A5C on
// light and F5DCDF on dark, while primaryContainer stays D8C0C3, the seed itself.
const SchemeCase kSchemeCases[] = {
    {0xD8C0C3, DynamicSchemeVariant::content, Brightness::light,
     "primary=6C5A5C onPrimary=FFFFFF primaryContainer=D8C0C3 onPrimaryContainer=5F4D50 secondary=665C5D onSecondary=FFFFFF secondaryContainer=EDDFE0 onSecondaryContainer=6C6263 tertiary=6B5B4E onTertiary=FFFFFF tertiaryContainer=D7C2B2 onTertiaryContainer=5E4F43 error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=93000A surface=FEF8F7 onSurface=1D1B1B surfaceVariant=EEDFE0 onSurfaceVariant=4E4446 surfaceDim=DFD9D8 surfaceBright=FEF8F7 surfaceContainerLowest=FFFFFF surfaceContainerLow=F9F2F2 surfaceContainer=F3ECEC surfaceContainerHigh=EDE7E6 surfaceContainerHighest=E7E1E1 outline=807475 outlineVariant=D1C3C4 inverseSurface=323030 inverseOnSurface=F6EFEF inversePrimary=D9C1C4 shadow=000000 scrim=000000 surfaceTint=6C5A5C"},
    {0xD8C0C3, DynamicSchemeVariant::content, Brightness::dark,
     "primary=F5DCDF onPrimary=3C2C2F primaryContainer=D8C0C3 onPrimaryContainer=5F4D50 secondary=D1C3C4 onSecondary=362E2F secondaryContainer=504748 onSecondaryContainer=C2B5B6 tertiary=F4DECD onTertiary=3B2E23 tertiaryContainer=D7C2B2 onTertiaryContainer=5E4F43 error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=151313 onSurface=E7E1E1 surfaceVariant=4E4446 onSurfaceVariant=D1C3C4 surfaceDim=151313 surfaceBright=3B3839 surfaceContainerLowest=0F0E0E surfaceContainerLow=1D1B1B surfaceContainer=211F1F surfaceContainerHigh=2C2929 surfaceContainerHighest=373434 outline=9A8E8F outlineVariant=4E4446 inverseSurface=E7E1E1 inverseOnSurface=323030 inversePrimary=6C5A5C shadow=000000 scrim=000000 surfaceTint=D9C1C4"},
    {0x795548, DynamicSchemeVariant::tonalSpot, Brightness::light,
     "primary=8F4C33 onPrimary=FFFFFF primaryContainer=FFDBCF onPrimaryContainer=72361E secondary=77574C onSecondary=FFFFFF secondaryContainer=FFDBCF onSecondaryContainer=5D4035 tertiary=695E2F onTertiary=FFFFFF tertiaryContainer=F2E2A8 onTertiaryContainer=50471A error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=93000A surface=FFF8F6 onSurface=231A16 surfaceVariant=F5DED6 onSurfaceVariant=53433E surfaceDim=E8D6D1 surfaceBright=FFF8F6 surfaceContainerLowest=FFFFFF surfaceContainerLow=FFF1EC surfaceContainer=FCEAE4 surfaceContainerHigh=F7E4DF surfaceContainerHighest=F1DFD9 outline=85736D outlineVariant=D8C2BB inverseSurface=392E2B inverseOnSurface=FFEDE7 inversePrimary=FFB59A shadow=000000 scrim=000000 surfaceTint=8F4C33"},
    {0xFFFF00, DynamicSchemeVariant::fidelity, Brightness::light,
     "primary=626200 onPrimary=FFFFFF primaryContainer=FFFF00 onPrimaryContainer=757500 secondary=626200 onSecondary=FFFFFF secondaryContainer=E6E579 onSecondaryContainer=666600 tertiary=3D6565 onTertiary=FFFFFF tertiaryContainer=D4FFFF onTertiaryContainer=507878 error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=93000A surface=FDFAE4 onSurface=1C1C0F surfaceVariant=E6E4C5 onSurfaceVariant=484831 surfaceDim=DEDBC6 surfaceBright=FDFAE4 surfaceContainerLowest=FFFFFF surfaceContainerLow=F7F4DF surfaceContainer=F2EFD9 surfaceContainerHigh=ECE9D3 surfaceContainerHighest=E6E3CE outline=79785F outlineVariant=CAC8AA inverseSurface=323123 inverseOnSurface=F5F1DC inversePrimary=CDCD00 shadow=000000 scrim=000000 surfaceTint=626200"},
    {0x665390, DynamicSchemeVariant::expressive, Brightness::dark,
     "primary=77D7C3 onPrimary=00382F primaryContainer=005045 onPrimaryContainer=94F4DF secondary=E9B9D2 onSecondary=47263A secondaryContainer=5F3C51 onSecondaryContainer=FFD8EB tertiary=E2B8EC onTertiary=43244E tertiaryContainer=5B3A66 onTertiaryContainer=F9D8FF error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=171219 onSurface=EADFEA surfaceVariant=4D4351 onSurfaceVariant=D0C2D3 surfaceDim=171219 surfaceBright=3D373F surfaceContainerLowest=110C14 surfaceContainerLow=1F1A21 surfaceContainer=231E25 surfaceContainerHigh=2E2830 surfaceContainerHighest=39333B outline=998D9C outlineVariant=4D4351 inverseSurface=EADFEA inverseOnSurface=342E36 inversePrimary=006B5C shadow=000000 scrim=000000 surfaceTint=77D7C3"},
    {0xABD397, DynamicSchemeVariant::vibrant, Brightness::light,
     "primary=1E6D00 onPrimary=FFFFFF primaryContainer=7BFF4F onPrimaryContainer=145200 secondary=45664C onSecondary=FFFFFF secondaryContainer=C7ECCB onSecondaryContainer=2E4E36 tertiary=2A6953 onTertiary=FFFFFF tertiaryContainer=AFF0D4 onTertiaryContainer=09513C error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=93000A surface=F4FCEB onSurface=171D13 surfaceVariant=DCE6D1 onSurfaceVariant=404A3A surfaceDim=D5DDCC surfaceBright=F4FCEB surfaceContainerLowest=FFFFFF surfaceContainerLow=EFF6E5 surfaceContainer=E9F1DF surfaceContainerHigh=E3EBDA surfaceContainerHighest=DDE5D4 outline=707A69 outlineVariant=C0CAB6 inverseSurface=2B3227 inverseOnSurface=ECF3E2 inversePrimary=47E400 shadow=000000 scrim=000000 surfaceTint=1E6D00"},
    {0x03A9F4, DynamicSchemeVariant::rainbow, Brightness::dark,
     "primary=8DCDFF onPrimary=00344F primaryContainer=004B70 onPrimaryContainer=CAE6FF secondary=B7C9D9 onSecondary=22323F secondaryContainer=384956 onSecondaryContainer=D3E5F5 tertiary=CFC0E8 onTertiary=362B4B tertiaryContainer=4D4162 onTertiaryContainer=EBDDFF error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=131313 onSurface=E2E2E2 surfaceVariant=474747 onSurfaceVariant=C6C6C6 surfaceDim=131313 surfaceBright=393939 surfaceContainerLowest=0E0E0E surfaceContainerLow=1B1B1B surfaceContainer=1F1F1F surfaceContainerHigh=2A2A2A surfaceContainerHighest=353535 outline=919191 outlineVariant=474747 inverseSurface=E2E2E2 inverseOnSurface=303030 inversePrimary=006493 shadow=000000 scrim=000000 surfaceTint=8DCDFF"},
    {0xBBC9CC, DynamicSchemeVariant::monochrome, Brightness::light,
     "primary=000000 onPrimary=E2E2E2 primaryContainer=3B3B3B onPrimaryContainer=FFFFFF secondary=5E5E5E onSecondary=FFFFFF secondaryContainer=D4D4D4 onSecondaryContainer=1B1B1B tertiary=3B3B3B onTertiary=E2E2E2 tertiaryContainer=747474 onTertiaryContainer=FFFFFF error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=410002 surface=F9F9F9 onSurface=1B1B1B surfaceVariant=E2E2E2 onSurfaceVariant=474747 surfaceDim=DADADA surfaceBright=F9F9F9 surfaceContainerLowest=FFFFFF surfaceContainerLow=F3F3F3 surfaceContainer=EEEEEE surfaceContainerHigh=E8E8E8 surfaceContainerHighest=E2E2E2 outline=777777 outlineVariant=C6C6C6 inverseSurface=303030 inverseOnSurface=F1F1F1 inversePrimary=C6C6C6 shadow=000000 scrim=000000 surfaceTint=5E5E5E"},
    {0xD8C0C3, DynamicSchemeVariant::neutral, Brightness::dark,
     "primary=DDBFC3 onPrimary=3F2B2F primaryContainer=574145 onPrimaryContainer=FADBDF secondary=D6C2C4 onSecondary=3A2D2F secondaryContainer=524345 onSecondaryContainer=F3DDE0 tertiary=E4BDC3 onTertiary=43292E tertiaryContainer=5C3F44 onTertiaryContainer=FFD9DF error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=161313 onSurface=E8E1E1 surfaceVariant=4A4646 onSurfaceVariant=CCC5C5 surfaceDim=161313 surfaceBright=3C3838 surfaceContainerLowest=100D0E surfaceContainerLow=1E1B1B surfaceContainer=221F1F surfaceContainerHigh=2D2929 surfaceContainerHighest=383434 outline=958F8F outlineVariant=4A4646 inverseSurface=E8E1E1 inverseOnSurface=332F30 inversePrimary=70585C shadow=000000 scrim=000000 surfaceTint=DDBFC3"},
    {0x665390, DynamicSchemeVariant::fruitSalad, Brightness::light,
     "primary=00629F onPrimary=FFFFFF primaryContainer=D0E4FF onPrimaryContainer=004A79 secondary=32618D onSecondary=FFFFFF secondaryContainer=D0E4FF onSecondaryContainer=144A74 tertiary=67558E onTertiary=FFFFFF tertiaryContainer=EADDFF onTertiaryContainer=4E3D75 error=BA1A1A onError=FFFFFF errorContainer=FFDAD6 onErrorContainer=93000A surface=FEF7FF onSurface=1D1A24 surfaceVariant=E9DEF8 onSurfaceVariant=4A4358 surfaceDim=DFD7E6 surfaceBright=FEF7FF surfaceContainerLowest=FFFFFF surfaceContainerLow=F9F1FF surfaceContainer=F3EBFA surfaceContainerHigh=EDE5F4 surfaceContainerHighest=E7E0EE outline=7C738A outlineVariant=CCC2DB inverseSurface=332F3A inverseOnSurface=F6EEFD inversePrimary=9ACBFF shadow=000000 scrim=000000 surfaceTint=00629F"},
    {0xFFFF00, DynamicSchemeVariant::content, Brightness::dark,
     "primary=FFFFFF onPrimary=323200 primaryContainer=EAEA00 onPrimaryContainer=686800 secondary=CCCC63 onSecondary=323200 secondaryContainer=676700 onSecondaryContainer=E6E67A tertiary=FFFFFF onTertiary=303300 tertiaryContainer=E3EA65 onTertiaryContainer=646900 error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=141408 onSurface=E6E3CE surfaceVariant=484831 onSurfaceVariant=CAC8AA surfaceDim=141408 surfaceBright=3A3A2B surfaceContainerLowest=0F0F04 surfaceContainerLow=1C1C0F surfaceContainer=202013 surfaceContainerHigh=2B2B1D surfaceContainerHighest=363527 outline=939277 outlineVariant=484831 inverseSurface=E6E3CE inverseOnSurface=323123 inversePrimary=626200 shadow=000000 scrim=000000 surfaceTint=CDCD00"},
    {0x03A9F4, DynamicSchemeVariant::fidelity, Brightness::dark,
     "primary=8DCDFF onPrimary=00344F primaryContainer=03A9F4 onPrimaryContainer=003A58 secondary=A4CBEC onSecondary=01344E secondaryContainer=214A66 onSecondaryContainer=93BADA tertiary=FFB86E onTertiary=492900 tertiaryContainer=E58A07 onTertiaryContainer=522E00 error=FFB4AB onError=690005 errorContainer=93000A onErrorContainer=FFDAD6 surface=0F1418 onSurface=DEE3E9 surfaceVariant=3E4851 onSurfaceVariant=BEC8D2 surfaceDim=0F1418 surfaceBright=353A3F surfaceContainerLowest=0A0F13 surfaceContainerLow=171C21 surfaceContainer=1B2025 surfaceContainerHigh=252B2F surfaceContainerHighest=30353A outline=88929C outlineVariant=3E4851 inverseSurface=DEE3E9 inverseOnSurface=2C3136 inversePrimary=006493 shadow=000000 scrim=000000 surfaceTint=8DCDFF"},
};

TEST(ColorSchemeTest, RolesMatchReferenceForSeedsAndVariants) {
  for (const auto& c : kSchemeCases) {
    // The OR makes the seed opaque: 0xD8C0C3 becomes 0xFFD8C0C3.
    const ColorScheme scheme = generateColorScheme(c.seed | 0xFF000000u, c.variant, c.brightness);
    // Roles are looked up by name, so the order of the pairs in a row does not matter, and a role
    // left out of a row is simply not compared.
    for (const QString& pair : QString::fromLatin1(c.roles).split(u' ')) {
      const QString name = pair.section(u'=', 0, 0);
      // QColor::name() gives a lower-case "#rrggbb", so the table's digits are lowered to match:
      // "primary=6C5A5C" splits into the role "primary" and the colour "#6c5a5c". That form leaves
      // alpha out, so alpha is not compared here.
      const QString expected = u'#' + pair.section(u'=', 1, 1).toLower();
      EXPECT_EQ(scheme.role(name).name(), expected)
          << std::hex << c.seed << " " << memberName(c.variant).toStdString() << " "
          << (c.brightness == Brightness::dark ? "dark" : "light") << " " << name.toStdString();
    }
  }
}

TEST(ColorSchemeTest, SeedsDifferInPrimaryAndEveryRoleIsNamed) {
  // Both schemes share variant and brightness, so a difference in primary can come from the seed
  // alone.
  const auto a = generateColorScheme(0xFF795548, DynamicSchemeVariant::content, Brightness::light);
  const auto b = generateColorScheme(0xFF03A9F4, DynamicSchemeVariant::content, Brightness::light);
  EXPECT_NE(a.primary, b.primary);
  // A role added to or removed from the list has to change this count. It equals the number of
  // pairs in a row of the table above, so a new role needs its reference colours there too.
  EXPECT_EQ(ColorScheme::roleNames().size(), 35);
  for (const QString& name : ColorScheme::roleNames()) EXPECT_TRUE(a.role(name).isValid()) << name.toStdString();
  // An unknown name gives an invalid QColor, which lets a caller tell a misspelled role from a
  // real colour by isValid().
  EXPECT_FALSE(a.role(QStringLiteral("accent")).isValid());
}

TEST(ColorSchemeTest, HctRoundTripsOpaqueColours) {
  // The list takes in the ends of the tone range, black and white, where hue carries no
  // information, and full yellow, which lies on the edge of what sRGB can show. These are the
  // places where solving back from hue, chroma and tone is most likely to land on a neighbouring
  // colour.
  for (QRgb argb : {0xFF000000u, 0xFFFFFFFFu, 0xFF795548u, 0xFF03A9F4u, 0xFFFFFF00u, 0xFF6750A4u}) {
    const auto hct = color::Hct::fromArgb(argb);
    // The comparison is exact, with no tolerance: a channel that comes back off by one fails. The
    // alpha byte is part of it, so the rebuilt colour has to be opaque.
    EXPECT_EQ(color::Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb) << std::hex << argb;
  }
}

TEST(ColorSchemeTest, SeedComesFromStoredColourThenSystemPaletteThenAccent) {
  // 4286141768 is 0xFF795548, so the channels are 0x79 = 121, 0x55 = 85 and 0x48 = 72. The number
  // is too large for a signed 32-bit integer, hence the 64-bit type. Red is passed as the system
  // colour to show that a stored colour wins over it.
  const QColor stored = seedColor(qint64(4286141768), QColor(Qt::red));
  EXPECT_EQ(stored.alpha(), 255);
  EXPECT_EQ(stored.red(), 121);
  EXPECT_EQ(stored.green(), 85);
  EXPECT_EQ(stored.blue(), 72);
  EXPECT_EQ(seedColor(std::nullopt, QColor(Qt::red)), QColor(Qt::red));
  // With neither a stored nor a system colour, the built-in accent is used.
  EXPECT_EQ(seedColor(std::nullopt, std::nullopt).rgba(), 0xFFD8C0C3u);
}

TEST(ColorSchemeTest, Darkening) {
  // The alpha of 200 is there to show which results keep it and which do not.
  const QColor c = QColor::fromRgb(0x79, 0x55, 0x48, 200);
  // The amount is in points of HSL lightness out of 100. Neither 0 nor 0.5 changes the colour; the
  // result equals the input, alpha included.
  EXPECT_EQ(darken(c, 0), c);
  EXPECT_EQ(darken(c, 0.5), c);
  // QColor equality covers alpha, so an amount past 100 gives opaque black and the 200 is not
  // carried over.
  EXPECT_EQ(darken(c, 150), QColor(0, 0, 0));
  const QColor dim = QColor::fromHslF(0.5f, 0.5f, 0.05f);
  // Lightness stops at zero: 0.05 less 0.10 would be negative.
  EXPECT_EQ(darken(dim, 10).lightnessF(), 0.0);
  const QColor lowered = darken(c);
  // The default amount is 10 points. The lightness of 795548 is (121 + 72) / 510, about 0.38, so
  // the result lies near 0.28. Hue and lightness are compared with a tolerance because converting
  // between RGB and HSL rounds; alpha takes no part in the conversion and must stay exactly 200.
  EXPECT_NEAR(lowered.lightnessF(), c.lightnessF() - 0.10, 0.01);
  EXPECT_EQ(lowered.alpha(), 200);
  EXPECT_NEAR(lowered.hslHueF(), c.hslHueF(), 0.01);
}

TEST(ColorSchemeTest, StyleSheetUsesOnlyKnownRoles) {
  AppContext context;
  for (auto brightness : {Brightness::light, Brightness::dark}) {
    Theme::current().configure(QColor(0x66, 0x53, 0x90), DynamicSchemeVariant::vibrant, brightness, 1.2);
    const QString qss = Theme::current().styleSheet();
    // An '@' left in the finished sheet means a placeholder was not replaced by a colour. The
    // message is built only on failure, when the '@' is known to exist, and shows the 40
    // characters starting there to name the culprit.
    EXPECT_FALSE(qss.contains(u'@')) << qss.mid(qss.indexOf(u'@'), 40).toStdString();
    // The sheet writes its colours with alpha, as "#aarrggbb", so the search uses the same form;
    // the plain "#rrggbb" name of an opaque colour would not match it.
    EXPECT_TRUE(qss.contains(Theme::current().scheme().primary.name(QColor::HexArgb)));
  }
  // The theme still holds the text scale from the last pass of the loop. The product is 26.4, and
  // the font gets a whole pixel size, 26.
  EXPECT_EQ(Theme::current().font(TextRole::titleLarge).pixelSize(), 26);  // 22 × 1.2
}

// The start computes the default scheme on a worker; the theme that takes
// it and every theme after it (computing its own) start from the same one.
TEST(ColorSchemeTest, TheDefaultSchemeMadeAheadIsTheOneEveryThemeStartsWith) {
  // Computed directly from the seed, without going through the prepared copy, so that both themes
  // are measured against an independent result.
  const ColorScheme expected =
      generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::light);
  // Asking twice must do no harm: the themes built afterwards still have to match the expected
  // scheme.
  prepareDefaultColorScheme();
  prepareDefaultColorScheme();
  Theme taking;
  Theme later;
  // Both themes are built before either is checked, so whatever the first one takes at
  // construction must not leave the second with a different start.
  for (const Theme* theme : {&taking, &later}) {
    EXPECT_TRUE(theme->scheme() == expected);
    EXPECT_EQ(theme->seed(), QColor::fromRgba(kDefaultSeedColor));
    EXPECT_EQ(theme->variant(), DynamicSchemeVariant::content);
    EXPECT_EQ(theme->textScale(), 1.0);
  }
  // A theme built from what was made ahead still rebuilds on a new seed.
  taking.configure(QColor(0x66, 0x53, 0x90), DynamicSchemeVariant::content, Brightness::light, 1.0);
  // Variant, brightness and text scale were passed with the values the theme already had, so the
  // seed alone has to be enough to trigger the rebuild.
  EXPECT_FALSE(taking.scheme() == expected);
}

TEST(ColorSchemeTest, PureBlackMakesTheSurfaceBlack) {
  // The dark scheme is kept beside the blackened one because the expected values below are derived
  // from it.
  const auto dark = generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::dark);
  const auto black = pureBlack(dark);
  EXPECT_EQ(black.surface, QColor(0, 0, 0));
  // The lowest container is derived from the dark scheme's middle container, not from its own
  // former value. For the table's dark 0xD8C0C3 row that would take 211F1F, with a lightness of
  // about 0.125, down to about 0.025: nearly black, yet still distinct from the surface.
  EXPECT_EQ(black.surfaceContainerLowest, darken(dark.surfaceContainer, 10));
  // The accent colours are meant to survive; primary stands for them here.
  EXPECT_EQ(black.primary, dark.primary);
}

}  // namespace
}  // namespace quorvex
