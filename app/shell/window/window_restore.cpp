/*
 * Finds the windowing backend, then places the window where a policy answers or centres it on the
 * primary display. restoreWindowPosition checks the backend, asks the policy with the displays as
 * read at that moment, and turns to centre when the policy or the saved position fails. centre
 * moves the window only when all its checks pass. Failures are logged and become an outcome
 * instead of an exception. readDisplays shares its screen conversion with the restore.
 */
#include "shell/window/window_restore.h"

#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <cmath>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// The smallest part of the window's top strip, in width and height, that has to lie inside the
// work area.
constexpr double kGrabWidth = 80;
constexpr double kGrabHeight = 16;

bool finite(double v) { return std::isfinite(v); }
bool finite(QPointF p) { return finite(p.x()) && finite(p.y()); }
// Infinity would pass the tests against 0, so the finite checks are needed as well.
bool finitePositive(QSizeF s) {
  return finite(s.width()) && finite(s.height()) && s.width() > 0 && s.height() > 0;
}

QString pointText(QPointF p) { return QStringLiteral("Offset(%1, %2)").arg(p.x()).arg(p.y()); }
QString sizeText(QSizeF s) { return QStringLiteral("Size(%1, %2)").arg(s.width()).arg(s.height()); }
QString rectText(const QRectF& r) {
  return QStringLiteral("Rect.fromLTRB(%1, %2, %3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

// Rectangles that don't meet give an empty overlap and so false. A strip 800 wide starting at 1900
// on a work area ending at 1920 overlaps by 20, below the 80 needed.
bool grabbable(const QRectF& strip, const QRectF& work, QRectF* intersection = nullptr) {
  const QRectF overlap = strip.intersected(work);
  if (intersection) *intersection = overlap;
  return overlap.width() >= kGrabWidth && overlap.height() >= kGrabHeight;
}

// Makes one attempt on the primary display: a failed check logs, returns a keptCurrent outcome and
// leaves setPosition uncalled. Only the window size has a fallback.
WindowRestoreOutcome centre(const WindowRestoreAdapter& adapter, QSizeF initialSize) {
  DisplayWorkArea primary;
  try {
    primary = adapter.primaryDisplay();
  } catch (...) {
    adapter.logWarning(QStringLiteral("[window-position] primary display read failed; keeping current "
                                      "native state: ") +
                       describeException(std::current_exception()));
    return WindowRestoreOutcome::keptCurrentPrimaryUnavailable;
  }
  const std::optional<QRectF> work = primary.workArea();
  if (!work) {
    adapter.logWarning(
        QStringLiteral("[window-position] primary work area is invalid; keeping current native state: "
                       "position=%1 visibleSize=%2 size=%3")
            .arg(primary.visiblePosition ? pointText(*primary.visiblePosition) : QStringLiteral("null"),
                 primary.visibleSize ? sizeText(*primary.visibleSize) : QStringLiteral("null"),
                 sizeText(primary.size)));
    return WindowRestoreOutcome::keptCurrentPrimaryMetricsInvalid;
  }
  // The clamped size holds unless the window reports a finite, positive one. With the widget
  // adapter, a window already gone reports an empty rectangle, which lands in the warning branch.
  QSizeF window = initialSize;
  try {
    const QSizeF actual = adapter.currentBounds().size();
    if (finitePositive(actual))
      window = actual;
    else
      adapter.logWarning(QStringLiteral("[window-position] ready window size is invalid; using clamped "
                                        "size: actual=%1 clamped=%2")
                             .arg(sizeText(actual), sizeText(initialSize)));
  } catch (...) {
    adapter.logWarning(QStringLiteral("[window-position] ready window size read failed; using clamped "
                                      "size: ") +
                       describeException(std::current_exception()));
  }
  if (!finitePositive(window)) {
    adapter.logWarning(QStringLiteral("[window-position] both ready and clamped window sizes are invalid; "
                                      "keeping current native state: ") +
                       sizeText(window));
    return WindowRestoreOutcome::keptCurrentPrimaryMetricsInvalid;
  }
  // Never left of or above the work area, even for a larger window.
  const QPointF at(work->left() + std::max(0.0, (work->width() - window.width()) / 2),
                   work->top() + std::max(0.0, (work->height() - window.height()) / 2));
  // For a 1200 × 800 window and a 1920 × 1040 area starting at (0, 40), at is (360, 160). Finite
  // parts can still overflow when added, hence the check.
  if (!finite(at)) {
    adapter.logWarning(QStringLiteral("[window-position] computed primary center is non-finite; keeping "
                                      "current native state: position=%1 window=%2 work=%3")
                           .arg(pointText(at), sizeText(window), rectText(*work)));
    return WindowRestoreOutcome::keptCurrentPrimaryMetricsInvalid;
  }
  QRectF overlap;
  // Only the top strip, 16 high and as wide as the window, is tested. A window 60 wide fails here
  // even when wholly inside the area, since 60 is below 80.
  if (!grabbable(QRectF(at, QSizeF(window.width(), kGrabHeight)), *work, &overlap)) {
    adapter.logWarning(QStringLiteral("[window-position] computed primary center is not safely grabbable; "
                                      "keeping current native state: position=%1 window=%2 work=%3 "
                                      "intersection=%4")
                           .arg(pointText(at), sizeText(window), rectText(*work), rectText(overlap)));
    return WindowRestoreOutcome::keptCurrentPrimaryMetricsInvalid;
  }
  try {
    adapter.setPosition(at);
  } catch (...) {
    adapter.logWarning(QStringLiteral("[window-position] primary-center set failed; keeping current native "
                                      "state: ") +
                       describeException(std::current_exception()));
    return WindowRestoreOutcome::keptCurrentCenterSetFailed;
  }
  return WindowRestoreOutcome::centeredOnPrimary;
}

// screen must not be null. availableGeometry leaves out panels and docks where the platform
// reports them, while size is the whole screen.
DisplayWorkArea workAreaOf(const QScreen* screen) {
  DisplayWorkArea area;
  const QRect available = screen->availableGeometry();
  area.visiblePosition = QPointF(available.topLeft());
  area.visibleSize = QSizeF(available.size());
  area.size = QSizeF(screen->size());
  area.scaleFactor = screen->devicePixelRatio();
  return area;
}

}  // namespace

// Signs of Wayland win over signs of X11: session type x11 with WAYLAND_DISPLAY set still gives
// wayland. Unset variables read as empty and match nothing.
WindowingBackend detectWindowingBackend(const QProcessEnvironment& env) {
  const QString session = env.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
  const QString wayland = env.value(QStringLiteral("WAYLAND_DISPLAY")).trimmed().toLower();
  const QString gdk = env.value(QStringLiteral("GDK_BACKEND")).trimmed().toLower();
  // GDK_BACKEND may hold a list: "x11, wayland" becomes the two entries x11 and wayland, and the
  // result is wayland because that test comes first.
  QSet<QString> backends;
  for (const QString& part : gdk.split(QRegularExpression(QStringLiteral("[,\\s]+"))))
    if (!part.trimmed().isEmpty()) backends.insert(part.trimmed());
  if (session == QLatin1String("wayland") || !wayland.isEmpty() || backends.contains(QStringLiteral("wayland")))
    return WindowingBackend::wayland;
  if (session == QLatin1String("x11") || backends.contains(QStringLiteral("x11"))) return WindowingBackend::x11;
  return WindowingBackend::unknown;
}

bool positionApisEnabled(WindowingBackend backend) { return backend == WindowingBackend::x11; }

std::optional<QRectF> DisplayWorkArea::workArea() const {
  if (!visiblePosition) return std::nullopt;
  // The full size stands in only for a missing visible size. One that is present but zero or not
  // finite gives no work area.
  const QSizeF extent = visibleSize.value_or(size);
  if (!finite(*visiblePosition) || !finitePositive(extent)) return std::nullopt;
  return QRectF(*visiblePosition, extent);
}

DisplayInfo displayInfoOf(const DisplayWorkArea& display) {
  DisplayInfo info;
  // No visible position: the rule finds no usable rectangle.
  const QPointF at = display.visiblePosition.value_or(QPointF(qQNaN(), qQNaN()));
  info.x = at.x();
  info.y = at.y();
  info.visibleSize = display.visibleSize;
  info.fullSize = display.size;
  info.scaleFactor = display.scaleFactor;
  return info;
}

// The lambda copies the stored fields, so it doesn't depend on stored living on; displays and
// pixel ratio come in when it is called.
PlacementPolicy savedPositionPolicy(const WindowProps& stored, QSizeF initialSize) {
  const SavedWindow saved{stored.width, stored.height, stored.left, stored.top};
  return [saved, initialSize](const QList<DisplayWorkArea>& displays, std::optional<double> devicePixelRatio) {
    QList<DisplayInfo> infos;
    for (const DisplayWorkArea& display : displays) infos << displayInfoOf(display);
    const WindowPlacement placement =
        placeSavedWindow(saved, initialSize, infos, devicePixelRatio, QStringLiteral("linux"));
    return PlacementAnswer{placement.kind, QPointF(placement.x, placement.y)};
  };
}

PlacementPolicy decidedPlacementPolicy(WindowPlacement placement) {
  return [placement](const QList<DisplayWorkArea>&, std::optional<double>) {
    return PlacementAnswer{placement.kind, QPointF(placement.x, placement.y)};
  };
}

// The inner tries lead to centre; the outer one catches what is left, such as a throw from
// devicePixelRatio or logWarning, and logs through appLog because the adapter itself may be what
// failed.
WindowRestoreOutcome restoreWindowPosition(WindowingBackend backend, const WindowRestoreAdapter& adapter,
                                           const PlacementPolicy& policy, QSizeF initialSize) {
  try {
    // Comes before any display or position call, so outside X11 the adapter is used for logging
    // only.
    if (!positionApisEnabled(backend)) {
      adapter.logWarning(QStringLiteral("[window-position] restore skipped: position APIs disabled for "
                                        "platform=linux backend=") +
                         memberName(backend));
      return WindowRestoreOutcome::skippedBackend;
    }
    const std::optional<double> ratio =
        adapter.devicePixelRatio ? std::optional<double>(adapter.devicePixelRatio()) : std::nullopt;
    PlacementAnswer answer;
    try {
      answer = policy(adapter.displays(), ratio);
    } catch (...) {
      adapter.logWarning(QStringLiteral("[window-position] display/policy resolution failed; falling back "
                                        "to primary center: ") +
                         describeException(std::current_exception()));
      return centre(adapter, initialSize);
    }
    if (answer.kind == WindowPlacementKind::center) return centre(adapter, initialSize);
    // toPoint in the widget adapter rounds to whole pixels, and NaN or infinity has no meaningful
    // result there.
    if (!finite(answer.position)) {
      adapter.logWarning(QStringLiteral("[window-position] policy returned an invalid at-position; falling "
                                        "back to primary center: ") +
                         pointText(answer.position));
      return centre(adapter, initialSize);
    }
    // If this set fails, centre may make one more setPosition call; if that throws too, the
    // outcome is keptCurrentCenterSetFailed.
    try {
      adapter.setPosition(answer.position);
      return WindowRestoreOutcome::appliedSavedPosition;
    } catch (...) {
      adapter.logWarning(QStringLiteral("[window-position] saved-position set failed; trying primary center "
                                        "once: ") +
                         describeException(std::current_exception()));
      return centre(adapter, initialSize);
    }
  } catch (...) {
    appLog(QStringLiteral("[window-position] restore adapter failed; keeping current native state: ") +
           describeException(std::current_exception()));
    return WindowRestoreOutcome::keptCurrentByPolicy;
  }
}

// The lambdas hold a QPointer, which turns null when the window is destroyed. After that the
// bounds are empty, the ratio is 1.0 and setPosition throws, so a late restore ends in a logged
// outcome.
WindowRestoreAdapter widgetRestoreAdapter(QWidget* window) {
  QPointer<QWidget> target(window);
  WindowRestoreAdapter adapter;
  adapter.displays = [] {
    QList<DisplayWorkArea> out;
    for (const QScreen* screen : QGuiApplication::screens()) out << workAreaOf(screen);
    return out;
  };
  adapter.primaryDisplay = [] {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) throw std::runtime_error("no primary display");
    return workAreaOf(primary);
  };
  // Includes the frame, so that centring uses the same outer rectangle that move positions.
  adapter.currentBounds = [target] { return target ? QRectF(target->frameGeometry()) : QRectF(); };
  adapter.setPosition = [target](QPointF at) {
    if (!target) throw std::runtime_error("window gone");
    target->move(at.toPoint());
  };
  adapter.logWarning = [](const QString& line) { appLog(line, LogLevel::warning); };
  adapter.devicePixelRatio = [target] { return target ? target->devicePixelRatioF() : 1.0; };
  return adapter;
}

QList<DisplayInfo> readDisplays() {
  QList<DisplayInfo> out;
  for (const QScreen* screen : QGuiApplication::screens()) out << displayInfoOf(workAreaOf(screen));
  return out;
}

QSizeF readPrimaryWorkAreaSize() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return QSizeF(1280, 720);
  const QSize visible = primary->availableSize();
  const QSize full = primary->size();
  // Each dimension falls back by itself: 1920 × 0 available on a 1920 × 1080 screen gives 1920 ×
  // 1080.
  return QSizeF(visible.width() > 0 ? visible.width() : full.width(),
                visible.height() > 0 ? visible.height() : full.height());
}

}  // namespace quorvex
