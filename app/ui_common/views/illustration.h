#pragma once
// Empty-state pictures that follow the colour scheme: the SVG assets are
// drawn in a placeholder palette that is rewritten to scheme colours, on a
// rounded star backdrop; and the placeholder that shows one with its label.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui_common/theme/color_scheme.h"

namespace quorvex {

// "#rrggbb": the ARGB value in lower-case hex without leading zeros, its
// alpha digits removed.
QString colorToHexRgb(const QColor& color);

// The four placeholders (#E8DEF8, #6750A4, #FDF7FF, #C4C7C5), each replaced
// everywhere, in that order, by the scheme's secondary container, primary,
// surface and outline variant.
QString recolorIllustration(QString svg, const ColorScheme& scheme);

enum class EmptyIllustration { log, proxy, data, profile, script, rule, connection };

struct StarShape {
  int points;
  double innerRadiusRatio, pointRounding, valleyRounding, rotation, squash;
  bool useColorA;  // colour A (else colour B) of the scheme
};

StarShape starShapeOf(EmptyIllustration illustration);
QString assetPathOf(EmptyIllustration illustration);  // ":/ui/empty/log.svg"

// The asset's text, read once per process; none when it cannot be read.
std::optional<QString> illustrationText(const QString& assetPath);
int illustrationLoadCount();

// 200 × 200: the recoloured picture on its star, or the failure glyph.
class IllustrationView : public QWidget {
  Q_OBJECT
 public:
  explicit IllustrationView(EmptyIllustration illustration, QWidget* parent = nullptr);
  // For a picture of another file (tests, later assets).
  IllustrationView(const QString& assetPath, StarShape shape, QWidget* parent = nullptr);
  bool failed() const { return !svg_; }
  QSize sizeHint() const override { return {200, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StarShape shape_;
  std::optional<QString> svg_;
};

// The illustration, a gap of 16 and the label (weight 700, alpha 204),
// a quarter of the way above the vertical centre.
class EmptyStatePlaceholder : public QWidget {
  Q_OBJECT
 public:
  EmptyStatePlaceholder(const QString& label, EmptyIllustration illustration, QWidget* parent = nullptr);
};

}  // namespace quorvex
