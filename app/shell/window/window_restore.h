#pragma once
// Where the window opens: the windowing backend from the environment, and
// the restore of the last position (X11 only) through five bound
// operations, so the rules run without a window in tests.
//
//   auto outcome = restoreWindowPosition(detectWindowingBackend(env),
//                                        widgetRestoreAdapter(&window),
//                                        savedPositionPolicy(props, initialSize), initialSize);
//
// Whether a saved position is reused is start-up's geometry rule
// (placeSavedWindow); the restore only applies its answer, or centres.
#include <QList>
#include <QPointF>
#include <QProcessEnvironment>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

#include "models/enums/screen_enums.h"
#include "models/enums/startup_enums.h"
#include "models/settings_props.h"
#include "startup/window_geometry.h"

class QWidget;

namespace quorvex {

WindowingBackend detectWindowingBackend(const QProcessEnvironment& env);
bool positionApisEnabled(WindowingBackend backend);

// One display as the restore sees it.
struct DisplayWorkArea {
  std::optional<QPointF> visiblePosition;
  std::optional<QSizeF> visibleSize;
  QSizeF size;
  std::optional<double> scaleFactor;
  // From the visible position with the visible size (else the full size);
  // none unless the position is there, all finite and both lengths above 0.
  std::optional<QRectF> workArea() const;
};

struct WindowRestoreAdapter {
  std::function<QList<DisplayWorkArea>()> displays;
  std::function<DisplayWorkArea()> primaryDisplay;
  std::function<QRectF()> currentBounds;
  std::function<void(QPointF)> setPosition;
  std::function<void(const QString&)> logWarning;
  // The window's device pixel ratio, handed to the placement rule; unset:
  // not known.
  std::function<double()> devicePixelRatio;
};

struct PlacementAnswer {
  WindowPlacementKind kind = WindowPlacementKind::center;
  QPointF position;
};
using PlacementPolicy = std::function<PlacementAnswer(const QList<DisplayWorkArea>& displays,
                                                      std::optional<double> devicePixelRatio)>;

// Start-up's rule over the stored position and the initial size, on Linux.
PlacementPolicy savedPositionPolicy(const WindowProps& stored, QSizeF initialSize);
// The answer start-up's rule already gave.
PlacementPolicy decidedPlacementPolicy(WindowPlacement placement);
DisplayInfo displayInfoOf(const DisplayWorkArea& display);

// Never throws; every line goes through the adapter at warning level.
WindowRestoreOutcome restoreWindowPosition(WindowingBackend backend, const WindowRestoreAdapter& adapter,
                                           const PlacementPolicy& policy, QSizeF initialSize);

// The adapter over a real window and the screens.
WindowRestoreAdapter widgetRestoreAdapter(QWidget* window);
// The primary display's visible size (each dimension the full size when
// missing), 1280 × 720 when there is no display.
QSizeF readPrimaryWorkAreaSize();
// Every display's visible area, full size and scale, as start-up's rules read them.
QList<DisplayInfo> readDisplays();

}  // namespace quorvex
