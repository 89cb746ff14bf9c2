/*
 * Turns saved window values and reported displays into a size and a placement, keeping no state
 * between calls. Placement falls back to the centre whenever a check fails, and on Windows the
 * display layout must pass assessDisplayTrust first.
 */
#include "startup/window_geometry.h"

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace {

bool finite(double v) { return std::isfinite(v); }

}  // namespace

std::optional<QRectF> DisplayInfo::usableRect() const {
  // The full size stands in only for an absent visible size; a visible size of zero still gives no
  // rectangle.
  const QSizeF size = visibleSize.value_or(fullSize);
  if (!finite(x) || !finite(y) || !finite(size.width()) || !finite(size.height()) ||
      size.width() <= 0 || size.height() <= 0)
    return std::nullopt;
  return QRectF(x, y, size.width(), size.height());
}

// The negated comparisons also catch NaN, which then opens at 800 by 720.
QSizeF initialWindowSize(const SavedWindow& saved) {
  // 680 by 580 is what older clients saved without the user choosing it.
  if (!(saved.width > 0) || !(saved.height > 0) || (saved.width == 680 && saved.height == 580))
    return {800, 720};
  return {saved.width, saved.height};
}

QSizeF clampWindowSize(QSizeF start, QSizeF screen) {
  // The floor of 320 keeps the upper limit from falling below the lower one, which std::clamp
  // requires: a screen 300 wide gives 320, not 260.
  const double widthLimit = std::max(screen.width() - 40, 320.0);
  const double heightLimit = std::max(screen.height() - 40, 320.0);
  const double w = start.width() > 0 ? start.width() : 800;
  const double h = start.height() > 0 ? start.height() : 720;
  return {std::clamp(w, 320.0, widthLimit), std::clamp(h, 320.0, heightLimit)};
}

QSizeF minimumWindowSize(QSizeF screen) {
  // An 800 by 600 screen gives 560 by 560: 760 is capped at 560, while 560 lies within 420 to 620.
  return {std::clamp(screen.width() - 40, 380.0, 560.0),
          std::clamp(screen.height() - 40, 420.0, 620.0)};
}

WindowsDpiTopology assessDisplayTrust(std::optional<double> currentScale,
                                      const QList<DisplayInfo>& displays) {
  using T = WindowsDpiTopology;
  if (!currentScale || !finite(*currentScale) || *currentScale <= 0) return T::untrustworthy;
  if (displays.isEmpty()) return T::untrustworthy;
  for (const DisplayInfo& d : displays) {
    if (!d.usableRect()) return T::untrustworthy;
    if (!d.scaleFactor || !finite(*d.scaleFactor) || *d.scaleFactor <= 0) return T::untrustworthy;
    // One display at another scale rejects the whole layout, such as 1.0 beside 1.5.
    if (std::abs(*d.scaleFactor - *currentScale) > 0.001) return T::untrustworthy;
  }
  return T::trustworthy;
}

WindowPlacement placeSavedWindow(const SavedWindow& saved, QSizeF window,
                                 const QList<DisplayInfo>& displays,
                                 std::optional<double> currentScale, const QString& platform) {
  const WindowPlacement centre;
  if (platform == QLatin1String("windows") &&
      assessDisplayTrust(currentScale, displays) != WindowsDpiTopology::trustworthy)
    return centre;
  if (!saved.left || !saved.top || !finite(*saved.left) || !finite(*saved.top)) return centre;
  if (!finite(window.width()) || !finite(window.height()) || window.width() <= 0 ||
      window.height() <= 0)
    return centre;
  // Only the window's top 40 units count, so a window whose lower part alone is on a display gets
  // centred.
  const QRectF band(*saved.left, *saved.top, window.width(), 40);
  for (const DisplayInfo& d : displays) {
    const auto rect = d.usableRect();
    if (!rect) continue;
    const QRectF overlap = band.intersected(*rect);
    // One display must hold the whole overlap; parts on two are not added. On a display spanning 0
    // to 1920, left 1840 leaves 80 and passes, 1900 leaves 20 and fails.
    if (overlap.width() >= 80 && overlap.height() >= 16)
      return {WindowPlacementKind::at, *saved.left, *saved.top};
  }
  return centre;
}

}  // namespace quorvex
