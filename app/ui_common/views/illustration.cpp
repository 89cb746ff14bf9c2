/*
 * Loads SVG text through a cache, swaps its placeholder colours for those of the scheme and draws
 * it over a generated star. The enum value picks both the asset path and the star shape. The view
 * takes the text once, at construction, but reads the scheme and recolours at every paint, so a
 * repaint is enough to follow a new scheme. The placeholder widget stacks such a view above a
 * label.
 */
#include "ui_common/views/illustration.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/app_context.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
// A stored empty optional records a failed read, which is distinct from a path that has not been
// asked for yet.
struct AssetCache {
  QHash<QString, std::optional<QString>> texts;
  int loads = 0;
};
AssetCache& assets() { return AppContext::current().service<AssetCache>(); }

QPainterPath starPath(const QRectF& box, const StarShape& s) {
  // Tips and valleys alternate, so n is twice the point count and always even; fewer than two
  // points are raised to two.
  const int n = std::max(2, s.points) * 2;
  const QPointF c = box.center();
  const double outer = box.width() / 2;
  // Squash moves the valleys outward by up to 0.3 of the gap to the tips: ratio 0.8 with squash
  // 0.5 gives 0.83, so 83 for an outer radius of 100.
  const double inner = outer * (s.innerRadiusRatio + (1 - s.innerRadiusRatio) * s.squash * 0.3);
  QList<QPointF> v;
  for (int i = 0; i < n; ++i) {
    // Since y grows downward, subtracting a quarter turn puts the first tip at the top when
    // rotation is 0. Five points give n = 10 and a step of 36 degrees.
    const double angle = s.rotation - M_PI / 2 + i * M_PI / (n / 2);
    const double r = i % 2 == 0 ? outer : inner;
    v << QPointF(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
  }
  const auto lerp = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
  QPainterPath path;
  // The loop runs one step past the last vertex: step 0 only moves to the point just after the
  // first tip, and step n comes back to round that tip.
  for (int i = 0; i <= n; ++i) {
    const QPointF& p = v[i % n];
    const QPointF& prev = v[(i + n - 1) % n];
    const QPointF& next = v[(i + 1) % n];
    // At most half an edge is cut at each end, so the curves of neighbouring corners can meet at
    // the midpoint but not overlap.
    const double t = std::clamp((i % 2 == 0 ? s.pointRounding : s.valleyRounding) / 2, 0.0, 0.5);
    const QPointF in = lerp(p, prev, t), out = lerp(p, next, t);
    if (i == 0) path.moveTo(out);
    else {
      path.lineTo(in);
      path.quadTo(p, out);
    }
  }
  path.closeSubpath();
  return path;
}
}  // namespace

QString colorToHexRgb(const QColor& color) {
  const QString hex = QString::number(color.rgba(), 16);
  return u'#' + hex.mid(2);
}

// The inserted colours are in lower-case hex and the match is case-sensitive, so a colour written
// by one step is not taken for a placeholder by a later one.
QString recolorIllustration(QString svg, const ColorScheme& s) {
  const QColor a = s.secondaryContainer.isValid() ? s.secondaryContainer : s.primaryContainer;
  const QColor e = s.outlineVariant.isValid() ? s.outlineVariant : s.outline;
  svg.replace(QStringLiteral("#E8DEF8"), colorToHexRgb(a));
  svg.replace(QStringLiteral("#6750A4"), colorToHexRgb(s.primary));
  svg.replace(QStringLiteral("#FDF7FF"), colorToHexRgb(s.surface));
  svg.replace(QStringLiteral("#C4C7C5"), colorToHexRgb(e));
  return svg;
}

StarShape starShapeOf(EmptyIllustration i) {
  switch (i) {
    case EmptyIllustration::log: return {5, 0.8, 0.7, 0.1, 0, 0.5, true};
    case EmptyIllustration::proxy: return {12, 0.8, 0.5, 0.4, 0, 0.6, false};
    case EmptyIllustration::data: return {3, 1.0, 0.3, 0.5, 0, 0.2, false};
    case EmptyIllustration::profile: return {8, 0.6, 1.0, 0, 0, 1.0, false};
    case EmptyIllustration::script: return {3, 0.6, 0.6, 0.2, 0, 0.1, false};
    case EmptyIllustration::rule: return {7, 0.3, 0.9, 0.1, 0, 0, false};
    case EmptyIllustration::connection: return {4, 0.1, 1.0, 0, 0.7853981633974483, 1.0, false};
  }
  return {5, 0.8, 0.5, 0.2, 0, 0.5, false};
}

QString assetPathOf(EmptyIllustration i) {
  // Indexed by the enum's value, so the names must stay in the order of the enumerators.
  static const char* names[] = {"log", "proxy", "data", "profile", "script", "rule", "connection"};
  return QStringLiteral(":/ui/assets/empty/%1.svg").arg(QLatin1String(names[int(i)]));
}

std::optional<QString> illustrationText(const QString& assetPath) {
  auto& cache = assets();
  const auto it = cache.texts.constFind(assetPath);
  if (it != cache.texts.constEnd()) return it.value();
  // Counts attempts, failed ones included; answers from the cache do not reach this line.
  ++cache.loads;
  QFile file(assetPath);
  std::optional<QString> text;
  if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
  cache.texts.insert(assetPath, text);
  return text;
}

int illustrationLoadCount() { return assets().loads; }

IllustrationView::IllustrationView(EmptyIllustration illustration, QWidget* parent)
    : IllustrationView(assetPathOf(illustration), starShapeOf(illustration), parent) {}

IllustrationView::IllustrationView(const QString& assetPath, StarShape shape, QWidget* parent)
    : QWidget(parent), shape_(shape), svg_(illustrationText(assetPath)) {
  setFixedSize(200, 200);
}

void IllustrationView::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!svg_) {
    // 76 is (200 - 48) / 2, which centres the glyph in the fixed square.
    p.drawPixmap(QRect(76, 76, 48, 48), iconPixmap(IconName::brokenImage, s.onSurfaceVariant, 48, devicePixelRatioF()));
    return;
  }
  const QColor backdrop = shape_.useColorA ? s.primaryContainer : s.surfaceContainerHighest;
  p.setPen(Qt::NoPen);
  p.setBrush(backdrop);
  p.drawPath(starPath(QRectF(0, 0, 200, 200), shape_));
  QSvgRenderer renderer(recolorIllustration(*svg_, s).toUtf8());
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  renderer.render(&p, QRectF(0, 0, 200, 200));
}

EmptyStatePlaceholder::EmptyStatePlaceholder(const QString& label, EmptyIllustration illustration, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->addStretch(3);  // alignment (0, −0.25): three parts above, five below
  auto* picture = new IllustrationView(illustration, this);
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* text = plainLabel(label, this);
  QFont f = Theme::current().font(TextRole::titleMedium);
  f.setWeight(QFont::Bold);
  text->setFont(f);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  const QColor fg = withAlpha(Theme::current().scheme().onSurface, 204);
  // The name must include alpha here, or the label would be drawn fully opaque.
  text->setStyleSheet(QStringLiteral("color: %1;").arg(fg.name(QColor::HexArgb)));
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch(5);
}

}  // namespace quorvex
