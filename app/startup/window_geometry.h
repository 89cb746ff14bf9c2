#pragma once
// The pure rules of the window's start-up geometry: the size to open with,
// the smallest size, whether a saved position is still on a display, and
// whether the reported display layout can be trusted.
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "models/enums/startup_enums.h"

namespace quorvex {

struct SavedWindow {
  double width = 0;
  double height = 0;
  std::optional<double> left;
  std::optional<double> top;
};

struct DisplayInfo {
  double x = 0;
  double y = 0;
  std::optional<QSizeF> visibleSize;
  QSizeF fullSize;
  std::optional<double> scaleFactor;
  // The visible position with the visible size (or the full size); none
  // unless finite with both lengths above 0.
  std::optional<QRectF> usableRect() const;
};

struct WindowPlacement {
  WindowPlacementKind kind = WindowPlacementKind::center;
  double x = 0;
  double y = 0;
  bool operator==(const WindowPlacement&) const = default;
};

QSizeF initialWindowSize(const SavedWindow& saved);
QSizeF clampWindowSize(QSizeF start, QSizeF screen);
QSizeF minimumWindowSize(QSizeF screen);
WindowsDpiTopology assessDisplayTrust(std::optional<double> currentScale,
                                      const QList<DisplayInfo>& displays);
WindowPlacement placeSavedWindow(const SavedWindow& saved, QSizeF window,
                                 const QList<DisplayInfo>& displays,
                                 std::optional<double> currentScale, const QString& platform);

}  // namespace quorvex
