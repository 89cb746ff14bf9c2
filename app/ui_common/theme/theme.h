#pragma once
// The look of every screen: the colour scheme of the current seed, the text
// styles at the user's text scale, and the one style sheet generated from
// the scheme's roles. Custom-painted kit views read the scheme directly.
//
//   Theme::current().apply(*qApp);                 // palette, fonts, style sheet
//   painter.setPen(Theme::current().scheme().onSurface);
#include <QFont>
#include <QObject>
#include <QString>

#include "ui_common/theme/color_scheme.h"
#include "ui_common/theme/tokens.h"

class QApplication;
class QWidget;

namespace quorvex {

enum class TextRole {
  labelSmall,
  labelMedium,
  labelLarge,
  bodySmall,
  bodyMedium,
  bodyLarge,
  titleSmall,
  titleMedium,
  titleLarge,
  headlineSmall,
};

// The user's text scale clamped to 0.8 … 1.4; NaN stays NaN.
double clampTextScale(double scale);

// The interface family: Noto Sans CJK first so that Chinese never falls
// back to boxes; "Twemoji" names the colour emoji font.
inline constexpr const char* kUiFontFamily = "Noto Sans CJK SC";
inline constexpr const char* kEmojiFontFamily = "Twemoji";
inline constexpr const char* kMonoFontFamily = "JetBrainsMono";

class Theme : public QObject {
  Q_OBJECT
 public:
  Theme();

  // The theme of the current AppContext.
  static Theme& current();

  const ColorScheme& scheme() const { return scheme_; }
  // Success, warning, danger and info for the scheme's brightness.
  const StatusColors& status() const { return status_; }
  double textScale() const { return textScale_; }
  QColor seed() const { return seed_; }
  DynamicSchemeVariant variant() const { return variant_; }

  // Rebuilds the scheme; emits changed() when anything differs.
  void configure(QColor seed, DynamicSchemeVariant variant, Brightness brightness, double textScale,
                 bool pureBlack = false);

  // The root's theme from the stored theme settings: always light (the
  // stored mode does not reach the root), the stored colour or the system
  // accent as seed (a stored colour equal to the default seed is the
  // default record's, not a choice, and gives way to the accent), the
  // stored variant, the text scale when enabled.
  void configureFrom(const ThemeProps& props, QColor systemAccent = QColor::fromRgba(kDefaultSeedColor),
                     double platformTextScale = 1.0);

  QFont font(TextRole role) const;
  // Pixel size of a role at the current scale.
  double fontPixelSize(TextRole role) const;

  // Damped scaling: sizes move half as much as the scale, spacings never grow.
  double scaledSize(double value) const;
  double scaledSpacing(double value) const;

  QString styleSheet() const;
  // Palette, application font, emoji family and style sheet.
  void apply(QApplication& app) const;

 signals:
  void changed();

 private:
  void configureWith(ColorScheme scheme, QColor seed, DynamicSchemeVariant variant,
                     Brightness brightness, double textScale, bool pureBlack);

  QColor seed_;
  DynamicSchemeVariant variant_ = DynamicSchemeVariant::content;
  double textScale_ = 1.0;
  ColorScheme scheme_;
  StatusColors status_;
};

// Starts the default scheme on a worker and answers at once; the next Theme
// built takes it instead of computing it on the interface thread. Called
// from the first line of main, beside the font configuration.
void prepareDefaultColorScheme();

// A colour with a new alpha (0..255).
QColor withAlpha(const QColor& color, int alpha);
// `over` blended onto `under` at `opacity` (0..1), opaque result.
QColor blend(const QColor& under, const QColor& over, double opacity);

}  // namespace quorvex
