/*
 * Turns a seed colour, a variant and a brightness into a full set of role colours. The seed first
 * yields six tonal palettes; a static table then tells for a role which palette it draws from,
 * which tone it wishes and against which background that tone must keep its contrast. Resolving a
 * role follows the background pointers recursively, so they must never form a cycle. The functions
 * at the end choose the seed and darken the surfaces of a black theme.
 */
#include "ui_common/theme/color_scheme.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ui_common/theme/material_color.h"

namespace quorvex {
namespace {

using color::Argb;
using color::Hct;
using color::TonalPalette;
namespace contrast = color::contrast;

struct Palettes {
  TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
};

struct Scheme {
  Hct source;
  DynamicSchemeVariant variant;
  bool dark;
  Palettes palettes;
  // generateColorScheme leaves this at 0.0, where a contrast curve yields its `normal` value.
  // Below zero, getTone recomputes tones even when the wished ones have enough contrast.
  double contrastLevel = 0.0;
};

// `hues` holds interval borders, and rotations[i] belongs to the span between hues[i] and hues[i +
// 1]. For the vibrant variant, hue 270 lies between 251 and 301, so secondary turns by 15 to 285
// and tertiary by 30 to 300. A hue exactly on a border matches no span and comes back unchanged.
// The tables carry one rotation more than there are spans; the last one is not read.
double rotatedHue(double sourceHue, const std::vector<double>& hues, const std::vector<double>& rotations) {
  for (size_t i = 0; i + 1 < hues.size(); ++i)
    if (hues[i] < sourceHue && sourceHue < hues[i + 1])
      return color::sanitizeDegrees(sourceHue + rotations[i]);
  return sourceHue;
}

Palettes palettesFor(const Hct& source, DynamicSchemeVariant variant) {
  const double hue = source.hue(), chroma = source.chroma();
  const auto sane = [](double h) { return color::sanitizeDegrees(h); };
  Palettes p;
  // The error palette is the same for any seed and variant, so errors stay red even in a
  // monochrome scheme.
  p.error = TonalPalette(25.0, 84.0);
  switch (variant) {
    case DynamicSchemeVariant::tonalSpot:
      p.primary = {hue, 36.0}, p.secondary = {hue, 16.0}, p.tertiary = {sane(hue + 60.0), 24.0};
      p.neutral = {hue, 6.0}, p.neutralVariant = {hue, 8.0};
      break;
    case DynamicSchemeVariant::content:
    case DynamicSchemeVariant::fidelity: {
      const color::TemperatureCache temps(source);
      // The two variants share the rest of this case and differ only in where the tertiary colour
      // comes from.
      const Hct tertiary = variant == DynamicSchemeVariant::content ? temps.analogous(3, 6)[2]
                                                                     : temps.complement();
      // Secondary loses 32 chroma but keeps at least half: chroma 80 gives max(48, 40) = 48,
      // chroma 40 gives max(8, 20) = 20. The two rules meet at 64.
      p.primary = {hue, chroma}, p.secondary = {hue, std::max(chroma - 32.0, chroma * 0.5)};
      p.tertiary = TonalPalette::of(Hct::fromArgb(color::fixIfDisliked(tertiary).toArgb()));
      p.neutral = {hue, chroma / 8.0}, p.neutralVariant = {hue, chroma / 8.0 + 4.0};
      break;
    }
    case DynamicSchemeVariant::monochrome:
      p.primary = p.secondary = p.tertiary = p.neutral = p.neutralVariant = {hue, 0.0};
      break;
    case DynamicSchemeVariant::neutral:
      p.primary = {hue, 12.0}, p.secondary = {hue, 8.0}, p.tertiary = {hue, 16.0};
      p.neutral = {hue, 2.0}, p.neutralVariant = {hue, 2.0};
      break;
    case DynamicSchemeVariant::vibrant: {
      const std::vector<double> hues = {0, 41, 61, 101, 131, 181, 251, 301, 360};
      // This is more chroma than sRGB can show, so the palette asks for the strongest colour that
      // a tone allows.
      p.primary = {hue, 200.0};
      p.secondary = {rotatedHue(hue, hues, {18, 15, 10, 12, 15, 18, 15, 12, 12}), 24.0};
      p.tertiary = {rotatedHue(hue, hues, {35, 30, 20, 25, 30, 35, 30, 25, 25}), 32.0};
      p.neutral = {hue, 10.0}, p.neutralVariant = {hue, 12.0};
      break;
    }
    case DynamicSchemeVariant::expressive: {
      const std::vector<double> hues = {0, 21, 51, 121, 151, 191, 271, 321, 360};
      // The sum can pass 360 and has to be wrapped: hue 200 gives 440, which becomes 80. The
      // subtraction in fruitSalad needs the same for hues below 50.
      p.primary = {sane(hue + 240.0), 40.0};
      p.secondary = {rotatedHue(hue, hues, {45, 95, 45, 20, 45, 90, 45, 45, 45}), 24.0};
      p.tertiary = {rotatedHue(hue, hues, {120, 120, 20, 45, 20, 15, 20, 120, 120}), 32.0};
      p.neutral = {sane(hue + 15.0), 8.0}, p.neutralVariant = {sane(hue + 15.0), 12.0};
      break;
    }
    case DynamicSchemeVariant::rainbow:
      p.primary = {hue, 48.0}, p.secondary = {hue, 16.0}, p.tertiary = {sane(hue + 60.0), 24.0};
      p.neutral = {hue, 0.0}, p.neutralVariant = {hue, 0.0};
      break;
    case DynamicSchemeVariant::fruitSalad:
      p.primary = {sane(hue - 50.0), 48.0}, p.secondary = {sane(hue - 50.0), 36.0};
      p.tertiary = {hue, 36.0}, p.neutral = {hue, 10.0}, p.neutralVariant = {hue, 16.0};
      break;
  }
  return p;
}

// Contrast ratios at the levels -1, 0, 0.5 and 1, with straight lines between them and flat ends
// outside.
struct ContrastCurve {
  double low, normal, medium, high;
  // For the curve {3, 4.5, 7, 7}, level -0.5 gives 3.75, level 0 gives 4.5 and level 0.25 lies
  // halfway to `medium` at 5.75.
  double get(double level) const {
    const auto lerp = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
    if (level <= -1.0) return low;
    if (level < 0.0) return lerp(low, normal, level + 1.0);
    if (level < 0.5) return lerp(normal, medium, level / 0.5);
    if (level < 1.0) return lerp(medium, high, (level - 0.5) / 0.5);
    return high;
  }
};

// Covers content as well as fidelity: in both, the containers follow the seed's own tone in place
// of fixed ones.
bool isFidelity(const Scheme& s) {
  return s.variant == DynamicSchemeVariant::fidelity || s.variant == DynamicSchemeVariant::content;
}
bool isMonochrome(const Scheme& s) { return s.variant == DynamicSchemeVariant::monochrome; }

// The tone is rounded first, so 59.4 still prefers light text and 59.5 does not.
bool tonePrefersLightForeground(double tone) { return std::round(tone) < 60.0; }

// Computes a lighter and a darker candidate and measures both again, because either may miss the
// ratio near the ends of the scale. The preferred side wins if it reaches the ratio or at least
// matches the other. On tone 50 with ratio 4.5, white reaches only about 4.48, so the dark
// candidate is taken although light is preferred.
double foregroundTone(double bgTone, double ratio) {
  const double lighterTone = contrast::lighterUnsafe(bgTone, ratio);
  const double darkerTone = contrast::darkerUnsafe(bgTone, ratio);
  const double lighterRatio = contrast::ratioOfTones(lighterTone, bgTone);
  const double darkerRatio = contrast::ratioOfTones(darkerTone, bgTone);
  if (tonePrefersLightForeground(bgTone)) {
    // When both candidates miss the ratio and differ by less than 0.1, the preferred light one is
    // kept even if it is slightly weaker.
    const bool negligible = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio &&
                            darkerRatio < ratio;
    return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighterTone : darkerTone;
  }
  return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

// Looks for a tone at which the hue can show the wanted chroma, since a colour near white or black
// can hold less of it. It moves one tone at a time and stops within 0.4 of the goal or once the
// chroma falls below the best seen. The result is the last tone tried; if the starting tone
// already holds the chroma, it is returned unchanged.
double findDesiredChromaByTone(double hue, double chroma, double tone, bool byDecreasingTone) {
  double answer = tone;
  Hct closest = Hct::from(hue, chroma, tone);
  if (closest.chroma() < chroma) {
    double peak = closest.chroma();
    while (closest.chroma() < chroma) {
      answer += byDecreasingTone ? -1.0 : 1.0;
      const Hct potential = Hct::from(hue, chroma, answer);
      if (peak > potential.chroma()) break;
      if (std::abs(potential.chroma() - chroma) < 0.4) break;
      if (std::abs(potential.chroma() - chroma) < std::abs(closest.chroma() - chroma)) closest = potential;
      peak = std::max(peak, potential.chroma());
    }
  }
  return answer;
}

enum class PaletteKind { primary, secondary, tertiary, neutral, neutralVariant, error };

struct DynamicColor;
// Two roles that must stay at least `delta` tones apart. roleA is the one nearer to the
// background, in this table the container, and roleB the accent.
struct ToneDeltaPair {
  const DynamicColor* roleA;
  const DynamicColor* roleB;
  double delta;
};

// One role: its palette, its wished tone and the constraints that move the
// tone for contrast against its background.
struct DynamicColor {
  const char* name;
  PaletteKind palette;
  std::function<double(const Scheme&)> tone;
  bool isBackground = false;
  // Null means that the wished tone is used without a contrast check. With a background, `curve`
  // must be set as well, because getTone dereferences it.
  const DynamicColor* background = nullptr;
  std::optional<ContrastCurve> curve;
  // A pair also needs a background here and a curve on both of its roles.
  std::optional<ToneDeltaPair> pair;  // polarity "nearer", never kept together

  const TonalPalette& paletteOf(const Scheme& s) const {
    switch (palette) {
      case PaletteKind::primary: return s.palettes.primary;
      case PaletteKind::secondary: return s.palettes.secondary;
      case PaletteKind::tertiary: return s.palettes.tertiary;
      case PaletteKind::neutral: return s.palettes.neutral;
      case PaletteKind::neutralVariant: return s.palettes.neutralVariant;
      case PaletteKind::error: return s.palettes.error;
    }
    return s.palettes.neutral;
  }

  // A role without a pair only adjusts its own tone against its background. For a pair, both tones
  // are worked out together and the caller's half is returned, so the two roles agree whichever is
  // resolved first.
  double getTone(const Scheme& s) const {
    const double level = s.contrastLevel;
    const bool decreasing = level < 0;
    if (pair) {
      const double bgTone = background->getTone(s);
      const DynamicColor* nearer = pair->roleA;
      const DynamicColor* farther = pair->roleB;
      const bool amNearer = nearer == this;
      // Away from the background means lighter in a dark scheme and darker in a light one.
      // Multiplying by `dir` turns both cases into one comparison.
      const double dir = s.dark ? 1.0 : -1.0;
      const double nContrast = nearer->curve->get(level);
      const double fContrast = farther->curve->get(level);
      const double nInitial = nearer->tone(s);
      // The wished tone stays if its contrast is already enough; only otherwise is a new one
      // computed.
      double nTone = contrast::ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial
                                                                           : foregroundTone(bgTone, nContrast);
      const double fInitial = farther->tone(s);
      double fTone = contrast::ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial
                                                                           : foregroundTone(bgTone, fContrast);
      // At a negative level the wished tones may have more contrast than requested, so both are
      // replaced by tones computed from the curve.
      if (decreasing) {
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
      }
      const double delta = pair->delta;
      if ((fTone - nTone) * dir < delta) {
        // The accent moves first. In a light scheme with a container at 45 and an accent at 40,
        // the distance is 5, so the accent goes to 35.
        fTone = std::clamp(nTone + delta * dir, 0.0, 100.0);
        // If the accent hits the end of the scale, the container gives way. A light container at 6
        // pushes the accent to 0, only 6 away, so the container moves to 10.
        if ((fTone - nTone) * dir < delta) nTone = std::clamp(fTone - delta * dir, 0.0, 100.0);
      }
      // Tones from 50 up to 60 are avoided for both roles. A light container at 55 with an accent
      // at 40 becomes 49, and the accent drops to 39 to keep the distance of 10.
      if (50 <= nTone && nTone < 60) {
        if (dir > 0) {
          nTone = 60;
          fTone = std::max(fTone, nTone + delta * dir);
        } else {
          nTone = 49;
          fTone = std::min(fTone, nTone + delta * dir);
        }
      } else if (50 <= fTone && fTone < 60) {
        // Only the accent is in the band here, and it moves away from the container, so the
        // distance can't shrink.
        fTone = dir > 0 ? 60 : 49;
      }
      return amNearer ? nTone : fTone;
    }
    double answer = tone(s);
    if (!background) return answer;
    const double bgTone = background->getTone(s);
    const double desired = curve->get(level);
    // The light outline wishes tone 50 on a background of 87, a ratio of about 3.2. That meets its
    // 3 at level 0, so 50 stays.
    if (contrast::ratioOfTones(bgTone, answer) < desired) answer = foregroundTone(bgTone, desired);
    if (decreasing) answer = foregroundTone(bgTone, desired);
    if (isBackground && 50 <= answer && answer < 60)
      answer = contrast::ratioOfTones(49, bgTone) >= desired ? 49 : 60;
    return answer;
  }

  QColor resolve(const Scheme& s) const {
    return QColor::fromRgba(paletteOf(s).tone(getTone(s)));
  }
};

// The roles, wired once. Pairs and backgrounds point into this table.
struct Roles {
// The role list creates the members, but the constructor must fill them in: a new role without an
// entry there has an empty tone function, and resolving it throws.
#define QV_ROLE_MEMBER(name) DynamicColor name;
  QV_COLOR_SCHEME_ROLES(QV_ROLE_MEMBER)
#undef QV_ROLE_MEMBER
  DynamicColor surfaceDimOrBright;  // the highest surface: dim in light, bright in dark
  DynamicColor highest;

  Roles();
};

using S = const Scheme&;
// The dark value comes first: d(s, 6, 98) is 98 in a light scheme.
double d(S s, double dark, double light) { return s.dark ? dark : light; }

// Entries may point to roles that are assigned further down. Only their addresses are taken here,
// and the contents are read when a scheme is resolved.
Roles::Roles() {
  using P = PaletteKind;
  // At level 0 these ask for ratios of 1, 4.5, 7 and 4.5, in this order. A ratio of 1 is always
  // met, so containers keep their wished tone until the pair rule moves it.
  const ContrastCurve container{1, 1, 3, 4.5}, accent{3, 4.5, 7, 7}, on{4.5, 7, 11, 21},
      onContainer{3, 4.5, 7, 11};
  const auto cc = [](ContrastCurve c, double level) { return c.get(level); };

  surface = {"surface", P::neutral, [](S s) { return d(s, 6, 98); }, true};
  surfaceDim = {"surfaceDim", P::neutral,
                [cc](S s) { return s.dark ? 6 : cc({87, 87, 80, 75}, s.contrastLevel); }, true};
  surfaceBright = {"surfaceBright", P::neutral,
                   [cc](S s) { return s.dark ? cc({24, 24, 29, 34}, s.contrastLevel) : 98; }, true};
  surfaceContainerLowest = {"surfaceContainerLowest", P::neutral,
                            [cc](S s) { return s.dark ? cc({4, 4, 2, 0}, s.contrastLevel) : 100; }, true};
  surfaceContainerLow = {"surfaceContainerLow", P::neutral,
                         [cc](S s) {
                           return s.dark ? cc({10, 10, 11, 12}, s.contrastLevel)
                                         : cc({96, 96, 96, 95}, s.contrastLevel);
                         },
                         true};
  surfaceContainer = {"surfaceContainer", P::neutral,
                      [cc](S s) {
                        return s.dark ? cc({12, 12, 16, 20}, s.contrastLevel) : cc({94, 94, 92, 90}, s.contrastLevel);
                      },
                      true};
  surfaceContainerHigh = {"surfaceContainerHigh", P::neutral,
                          [cc](S s) {
                            return s.dark ? cc({17, 17, 21, 25}, s.contrastLevel)
                                          : cc({92, 92, 88, 85}, s.contrastLevel);
                          },
                          true};
  surfaceContainerHighest = {"surfaceContainerHighest", P::neutral,
                             [cc](S s) {
                               return s.dark ? cc({22, 22, 26, 30}, s.contrastLevel)
                                             : cc({90, 90, 84, 80}, s.contrastLevel);
                             },
                             true};
  // The highest surface follows the brightness; a role of its own keeps the
  // background pointers static.
  highest = {"highestSurface", P::neutral,
             [this](S s) { return s.dark ? surfaceBright.getTone(s) : surfaceDim.getTone(s); }, true};

  onSurface = {"onSurface", P::neutral, [](S s) { return d(s, 90, 10); }, false, &highest, on};
  surfaceVariant = {"surfaceVariant", P::neutralVariant, [](S s) { return d(s, 30, 90); }, true};
  onSurfaceVariant = {"onSurfaceVariant", P::neutralVariant, [](S s) { return d(s, 80, 30); }, false,
                      &highest, onContainer};
  inverseSurface = {"inverseSurface", P::neutral, [](S s) { return d(s, 90, 20); }};
  inverseOnSurface = {"inverseOnSurface", P::neutral, [](S s) { return d(s, 20, 95); }, false,
                      &inverseSurface, on};
  outline = {"outline", P::neutralVariant, [](S s) { return d(s, 60, 50); }, false, &highest,
             ContrastCurve{1.5, 3, 4.5, 7}};
  outlineVariant = {"outlineVariant", P::neutralVariant, [](S s) { return d(s, 30, 80); }, false, &highest,
                    container};
  shadow = {"shadow", P::neutral, [](S) { return 0.0; }};
  scrim = {"scrim", P::neutral, [](S) { return 0.0; }};
  surfaceTint = {"surfaceTint", P::primary, [](S s) { return d(s, 80, 40); }, true};

  // The accent and its container carry the same pair in the same order. getTone finds its own half
  // by comparing addresses, so the two entries must match.
  primary = {"primary", P::primary,
             [](S s) { return isMonochrome(s) ? d(s, 100, 0) : d(s, 80, 40); }, true, &highest, accent,
             ToneDeltaPair{&primaryContainer, &primary, 10}};
  onPrimary = {"onPrimary", P::primary,
               [](S s) { return isMonochrome(s) ? d(s, 10, 90) : d(s, 20, 100); }, false, &primary, on};
  primaryContainer = {"primaryContainer", P::primary,
                      [](S s) {
                        // The container takes the seed's tone, so it stays close to the seed
                        // colour itself. The pair rule can still shift it, for example out of the
                        // band from 50 to 60.
                        if (isFidelity(s)) return s.source.tone();
                        return isMonochrome(s) ? d(s, 85, 25) : d(s, 30, 90);
                      },
                      true, &highest, container, ToneDeltaPair{&primaryContainer, &primary, 10}};
  onPrimaryContainer = {"onPrimaryContainer", P::primary,
                        [this](S s) {
                          // A container that follows the seed can have any tone, so fixed text
                          // tones would not fit. The text starts from the container's final tone,
                          // after the pair rule, and getTone then checks it against the curve.
                          if (isFidelity(s)) return foregroundTone(primaryContainer.getTone(s), 4.5);
                          return isMonochrome(s) ? d(s, 0, 100) : d(s, 90, 30);
                        },
                        false, &primaryContainer, onContainer};
  inversePrimary = {"inversePrimary", P::primary, [](S s) { return d(s, 40, 80); }, false,
                    &inverseSurface, accent};

  secondary = {"secondary", P::secondary, [](S s) { return d(s, 80, 40); }, true, &highest, accent,
               ToneDeltaPair{&secondaryContainer, &secondary, 10}};
  onSecondary = {"onSecondary", P::secondary,
                 [](S s) { return isMonochrome(s) ? d(s, 10, 100) : d(s, 20, 100); }, false, &secondary, on};
  secondaryContainer = {"secondaryContainer", P::secondary,
                        [](S s) {
                          const double initial = d(s, 30, 90);
                          if (isMonochrome(s)) return d(s, 30, 85);
                          if (!isFidelity(s)) return initial;
                          // The search starts at 90 and goes down in a light scheme, and starts at
                          // 30 and goes up in a dark one, until the secondary palette can show its
                          // chroma.
                          return findDesiredChromaByTone(s.palettes.secondary.hue(), s.palettes.secondary.chroma(),
                                                         initial, !s.dark);
                        },
                        true, &highest, container, ToneDeltaPair{&secondaryContainer, &secondary, 10}};
  onSecondaryContainer = {"onSecondaryContainer", P::secondary,
                          [this](S s) {
                            if (isMonochrome(s)) return d(s, 90, 10);
                            if (!isFidelity(s)) return d(s, 90, 30);
                            return foregroundTone(secondaryContainer.getTone(s), 4.5);
                          },
                          false, &secondaryContainer, onContainer};

  tertiary = {"tertiary", P::tertiary, [](S s) { return isMonochrome(s) ? d(s, 90, 25) : d(s, 80, 40); },
              true, &highest, accent, ToneDeltaPair{&tertiaryContainer, &tertiary, 10}};
  onTertiary = {"onTertiary", P::tertiary,
                [](S s) { return isMonochrome(s) ? d(s, 10, 90) : d(s, 20, 100); }, false, &tertiary, on};
  tertiaryContainer = {"tertiaryContainer", P::tertiary,
                       [](S s) {
                         // Both values lie just outside the band that getTone avoids, so that step
                         // leaves them as they are.
                         if (isMonochrome(s)) return d(s, 60, 49);
                         if (!isFidelity(s)) return d(s, 30, 90);
                         // Takes the tertiary colour at the seed's tone, lets fixIfDisliked adjust
                         // it and keeps only the resulting tone.
                         const Hct atSourceTone = Hct::fromArgb(s.palettes.tertiary.tone(s.source.tone()));
                         return color::fixIfDisliked(atSourceTone).tone();
                       },
                       true, &highest, container, ToneDeltaPair{&tertiaryContainer, &tertiary, 10}};
  onTertiaryContainer = {"onTertiaryContainer", P::tertiary,
                         [this](S s) {
                           if (isMonochrome(s)) return d(s, 0, 100);
                           if (!isFidelity(s)) return d(s, 90, 30);
                           return foregroundTone(tertiaryContainer.getTone(s), 4.5);
                         },
                         false, &tertiaryContainer, onContainer};

  error = {"error", P::error, [](S s) { return d(s, 80, 40); }, true, &highest, accent,
           ToneDeltaPair{&errorContainer, &error, 10}};
  onError = {"onError", P::error, [](S s) { return d(s, 20, 100); }, false, &error, on};
  errorContainer = {"errorContainer", P::error, [](S s) { return d(s, 30, 90); }, true, &highest, container,
                    ToneDeltaPair{&errorContainer, &error, 10}};
  onErrorContainer = {"onErrorContainer", P::error,
                      [](S s) { return isMonochrome(s) ? d(s, 90, 10) : d(s, 90, 30); }, false, &errorContainer,
                      onContainer};
}

const Roles& roles() {
  // Built once, on first use, and handed out by reference. The entries hold pointers into the
  // table and lambdas that capture `this`, so a copy would still refer to the original.
  static const Roles table;
  return table;
}

}  // namespace

// Names and members come from the same role list, so a new role appears here and in role() without
// further edits.
const QStringList& ColorScheme::roleNames() {
  static const QStringList names = {
#define QV_ROLE_NAME(name) QStringLiteral(#name),
      QV_COLOR_SCHEME_ROLES(QV_ROLE_NAME)
#undef QV_ROLE_NAME
  };
  return names;
}

// Compares the name with the roles one after another. The match is exact and case-sensitive, and
// an unknown name gives an invalid QColor.
QColor ColorScheme::role(const QString& name) const {
#define QV_ROLE_LOOKUP(n) \
  if (name == QLatin1String(#n)) return n;
  QV_COLOR_SCHEME_ROLES(QV_ROLE_LOOKUP)
#undef QV_ROLE_LOOKUP
  return {};
}

ColorScheme generateColorScheme(QRgb seed, DynamicSchemeVariant variant, Brightness brightness) {
  // The alpha bits are forced to opaque, so 0x00336699 and 0xFF336699 give the same scheme.
  const Hct source = Hct::fromArgb(seed | 0xFF000000u);
  const Scheme s{source, variant, brightness == Brightness::dark, palettesFor(source, variant)};
  const Roles& r = roles();
  ColorScheme out;
  out.brightness = brightness;
#define QV_RESOLVE_ROLE(name) out.name = r.name.resolve(s);
  QV_COLOR_SCHEME_ROLES(QV_RESOLVE_ROLE)
#undef QV_RESOLVE_ROLE
  return out;
}

// The user's own colour wins, then a valid system primary, and the accent is the last resort.
QColor seedColor(std::optional<qint64> primaryColor, std::optional<QColor> systemPrimary, QColor systemAccent) {
  // The low 32 bits are read as ARGB: 4278190335 is 0xFF0000FF, an opaque blue.
  if (primaryColor) return QColor::fromRgba(QRgb(quint32(*primaryColor)));
  if (systemPrimary && systemPrimary->isValid()) return *systemPrimary;
  return systemAccent;
}

QColor darken(const QColor& color, double amount) {
  if (amount < 1) return color;
  if (amount > 100) return QColor(0, 0, 0);
  const QColor hsl = color.toHsl();
  const double lightness = hsl.hslSaturationF() < 0 ? 0 : hsl.lightnessF();
  const double lowered = std::isnan(lightness) ? lightness : std::clamp(lightness - amount / 100.0, 0.0, 1.0);
  // Qt gives greys a hue of -1, which fromHslF accepts, so they stay grey. The result goes back to
  // RGB, the form of the resolved roles.
  return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lowered), hsl.alphaF()).toRgb();
}

// Works on its own copy of the scheme and changes two surfaces only. The lowest container is
// derived from surfaceContainer and not set to black: lightness 0.12 becomes 0.02, which can still
// stand out from the black surface.
ColorScheme pureBlack(ColorScheme dark) {
  dark.surfaceContainerLowest = darken(dark.surfaceContainer, 10);
  dark.surface = QColor(0, 0, 0);
  return dark;
}

}  // namespace quorvex
