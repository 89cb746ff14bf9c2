#pragma once
// The kit's design tokens: spacing steps, corner radii, elevation and the
// status colours. Screens take numbers and colours from here instead of
// writing their own, so that one change restyles every screen alike.
//
//   layout->setContentsMargins(space::lg, space::md, space::lg, space::md);
//   painter.drawRoundedRect(rect, radius::lg, radius::lg);
//   painter.setBrush(Theme::current().status().success.color);
#include <QColor>

#include "ui_common/theme/color_scheme.h"

namespace quorvex {

// Spacing steps in pixels: margins, gaps and paddings.
namespace space {
// A hairline: the gap between rows that touch, a badge's top and bottom.
inline constexpr int hair = 1;
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
// Half steps the older screens keep: a title over its caption, and the
// gap between a block's parts.
inline constexpr int tight = 6;
inline constexpr int sm = 8;
inline constexpr int snug = 10;
inline constexpr int md = 12;
// A card's top and bottom padding beside lg sides; the gap over a form.
inline constexpr int roomy = 14;
inline constexpr int lg = 16;
// A status card's top and bottom padding beside xl sides.
inline constexpr int loose = 18;
inline constexpr int xl = 20;
inline constexpr int xxl = 24;
// Text indented under a check box's label; a welcome page's gaps.
inline constexpr int wide = 28;
inline constexpr int xxxl = 32;
}  // namespace space

// Corner radii in pixels.
namespace radius {
inline constexpr int xs = 4;    // progress tracks, small marks
inline constexpr int chip = 6;  // status chips
inline constexpr int sm = 8;    // boxes inside cards, message bars
inline constexpr int md = 12;   // tiles, list rows
inline constexpr int menu = 14; // menus, toasts, pills
inline constexpr int lg = 16;   // cards
inline constexpr int pill = 18; // buttons of the standard height
inline constexpr int xl = 28;   // dialogs
// A pill's radius: half its height, whatever the height.
constexpr int pillFor(int height) { return height / 2; }
}  // namespace radius

// Elevation levels: how far a surface stands above the page. The kit draws
// no shadows; a level is the surface tint it lays over the colour.
enum class Elevation { level0, level1, level2, level3 };
// The surface colour at a level: the surface tint at 0, 5, 8 or 11 %.
QColor elevated(const ColorScheme& scheme, Elevation level);

// One status: the fill, the text on the fill, the soft background a notice
// lies on, and the text and icons on the surface or that background.
struct StatusColor {
  QColor color;
  QColor onColor;
  QColor container;
  QColor onContainer;
  bool operator==(const StatusColor&) const = default;
};

struct StatusColors {
  StatusColor success;
  StatusColor warning;
  StatusColor danger;
  StatusColor info;
  bool operator==(const StatusColors&) const = default;
};

// The status colours for a scheme's brightness. Light keeps the familiar
// green, orange, red and blue; dark takes lighter tones of the same hues so
// that they read on dark surfaces, with dark text on the fills.
StatusColors statusColorsFor(const ColorScheme& scheme);

// The accents of the shop's plan categories, for a card's border, price,
// badge and buttons: green (personal and any other category), orange
// (enterprise traffic), purple (enterprise custom), and deep orange for a
// legacy plan's tag. Light takes the 700 shades; dark lighter tones of the
// same hues, with dark text on the fills.
struct CategoryAccents {
  StatusColor green;
  StatusColor orange;
  StatusColor purple;
  StatusColor deepOrange;
  bool operator==(const CategoryAccents&) const = default;
};
CategoryAccents categoryAccentsFor(const ColorScheme& scheme);

}  // namespace quorvex
