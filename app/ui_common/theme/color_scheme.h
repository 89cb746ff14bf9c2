#pragma once
// The client's colour scheme: every role generated from one seed colour, a
// scheme variant and the brightness, plus the pure-black dark copy, the
// darkening helper and the seed choice of the application root.
#include <QColor>
#include <QString>
#include <optional>

#include "models/brightness.h"
#include "models/settings_props.h"

namespace quorvex {

#define QV_COLOR_SCHEME_ROLES(X)                                                          \
  X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer) X(secondary)          \
  X(onSecondary) X(secondaryContainer) X(onSecondaryContainer) X(tertiary) X(onTertiary)  \
  X(tertiaryContainer) X(onTertiaryContainer) X(error) X(onError) X(errorContainer)       \
  X(onErrorContainer) X(surface) X(onSurface) X(surfaceVariant) X(onSurfaceVariant)       \
  X(surfaceDim) X(surfaceBright) X(surfaceContainerLowest) X(surfaceContainerLow)         \
  X(surfaceContainer) X(surfaceContainerHigh) X(surfaceContainerHighest) X(outline)       \
  X(outlineVariant) X(inverseSurface) X(inverseOnSurface) X(inversePrimary) X(shadow)     \
  X(scrim) X(surfaceTint)

struct ColorScheme {
#define QV_DECLARE_ROLE(name) QColor name;
  QV_COLOR_SCHEME_ROLES(QV_DECLARE_ROLE)
#undef QV_DECLARE_ROLE
  Brightness brightness = Brightness::light;

  bool operator==(const ColorScheme&) const = default;

  // The role by its name ("primaryContainer"); an invalid colour for a name
  // that is no role.
  QColor role(const QString& name) const;
  static const QStringList& roleNames();
};

// The seed-generated scheme (contrast level 0).
ColorScheme generateColorScheme(QRgb seed, DynamicSchemeVariant variant, Brightness brightness);

// The default seed when nothing is stored and the system offers no accent.
inline constexpr QRgb kDefaultSeedColor = 0xFFD8C0C3;

// The seed: the stored primary colour (ARGB) when set, else the system
// palette's primary for this brightness when there is one, else the accent.
QColor seedColor(std::optional<qint64> primaryColor, std::optional<QColor> systemPrimary,
                 QColor systemAccent = QColor::fromRgba(kDefaultSeedColor));

// Lightness lowered by amount/100 in HSL; below 1 unchanged, above 100 black.
QColor darken(const QColor& color, double amount = 10);

// The dark scheme for the pure-black mode: the surface black, the lowest
// container the darkened surface container.
ColorScheme pureBlack(ColorScheme dark);

}  // namespace quorvex
