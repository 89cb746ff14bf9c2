#include "ui_common/theme/tokens.h"

#include <cmath>

#include "ui_common/theme/material_color.h"

namespace quorvex {

namespace {

QColor mixed(const QColor& under, const QColor& over, double opacity) {
  const auto mix = [opacity](int a, int b) { return int(std::lround(a + (b - a) * opacity)); };
  return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

QColor alpha(QColor color, int value) {
  color.setAlpha(value);
  return color;
}

// The key colours (fill, strong text) of each status on a light surface;
// the strong tones keep 3:1 against the page and its cards.
struct Key {
  QRgb color;
  QRgb strong;
  int containerAlpha;
};
constexpr Key kSuccess{0xFF4CAF50, 0xFF388E3C, 31};
constexpr Key kWarning{0xFFFF9800, 0xFFE65100, 36};
constexpr Key kDanger{0xFFF44336, 0xFFD32F2F, 31};
constexpr Key kInfo{0xFF1E88E5, 0xFF1565C0, 31};
// The 700 shades of the category hues; on a light surface they are their
// own strong tone.
constexpr Key kGreen700{0xFF388E3C, 0xFF388E3C, 31};
constexpr Key kOrange700{0xFFF57C00, 0xFFF57C00, 36};
constexpr Key kPurple700{0xFF7B1FA2, 0xFF7B1FA2, 31};
constexpr Key kDeepOrange700{0xFFE64A19, 0xFFE64A19, 31};

StatusColor light(const Key& key) {
  const QColor color = QColor::fromRgba(key.color);
  return {color, QColor(Qt::white), alpha(color, key.containerAlpha), QColor::fromRgba(key.strong)};
}

// Tones of the key's hue and chroma: a light fill with dark text on it, and
// a light tone for text on dark surfaces.
StatusColor dark(const Key& key) {
  const color::TonalPalette palette = color::TonalPalette::of(color::Hct::fromArgb(key.color));
  const QColor color = QColor::fromRgba(palette.tone(80));
  return {color, QColor::fromRgba(palette.tone(20)), alpha(color, key.containerAlpha),
          QColor::fromRgba(palette.tone(80))};
}

}  // namespace

QColor elevated(const ColorScheme& scheme, Elevation level) {
  switch (level) {
    case Elevation::level0: return scheme.surface;
    case Elevation::level1: return mixed(scheme.surface, scheme.surfaceTint, 0.05);
    case Elevation::level2: return mixed(scheme.surface, scheme.surfaceTint, 0.08);
    case Elevation::level3: return mixed(scheme.surface, scheme.surfaceTint, 0.11);
  }
  return scheme.surface;
}

StatusColors statusColorsFor(const ColorScheme& scheme) {
  const auto make = scheme.brightness == Brightness::dark ? dark : light;
  return {make(kSuccess), make(kWarning), make(kDanger), make(kInfo)};
}

CategoryAccents categoryAccentsFor(const ColorScheme& scheme) {
  const auto make = scheme.brightness == Brightness::dark ? dark : light;
  return {make(kGreen700), make(kOrange700), make(kPurple700), make(kDeepOrange700)};
}

}  // namespace quorvex
