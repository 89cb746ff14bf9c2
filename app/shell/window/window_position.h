#pragma once
// Keeps the window's last normal position in the settings: moves are
// captured once they settle (300 ms), a late or stale reading never
// overwrites a newer one, and hiding or exiting runs one bounded flush
// (500 ms, of which the capture gets at most 300) that captures once more
// and saves the settings at once. Absolute positions are read only under
// X11; elsewhere the stored coordinates stay as they are. The size is kept
// the same way on every backend: captured once a resize settles and again
// in the flush.
#include <qcoro/qcorotask.h>

#include <QPointF>
#include <QSizeF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/enums/screen_enums.h"
#include "foundation/port_audit.h"

class QWidget;

namespace quorvex {

class Clock;

inline constexpr std::chrono::milliseconds kMoveSettle{300};
inline constexpr std::chrono::milliseconds kCaptureTimeout{1000};
inline constexpr std::chrono::milliseconds kFlushBudget{500};
inline constexpr std::chrono::milliseconds kFlushCaptureBudget{300};

// persist with a position, or retain (none).
using CaptureDecision = std::optional<QPointF>;

struct WindowPositionPorts {
  std::function<QCoro::Task<CaptureDecision>()> capture;
  // Stores the position into the window settings (top and left).
  std::function<void(QPointF)> commit;
  // The immediate settings save; false when it did not persist.
  std::function<QCoro::Task<bool>()> save;
  // Drops the pending debounced save that the immediate one replaces.
  std::function<void()> cancelPendingSave;
  // The window's normal size; none while maximized, minimized or full screen.
  std::function<std::optional<QSizeF>()> captureSize;
  // Stores the size into the window settings (width and height).
  std::function<void(QSizeF)> commitSize;
  Clock* clock = nullptr;
  QV_PORTS(capture, commit, save, cancelPendingSave, captureSize, commitSize)
};

// The real window's reading: retain unless X11 and the window is normal.
std::function<QCoro::Task<CaptureDecision>()> windowPhysicalCapture(QWidget* window, WindowingBackend backend);

// The real window's normal size.
std::function<std::optional<QSizeF>()> windowSizeCapture(QWidget* window);

class WindowPositionCoordinator {
 public:
  explicit WindowPositionCoordinator(WindowPositionPorts ports);
  ~WindowPositionCoordinator();

  void onWindowMove();
  void onWindowResized();
  QCoro::Task<WindowPositionFallbackSaveOutcome> flushForHide();
  // Closes the coordinator: later moves are ignored and hide flushes get this result.
  QCoro::Task<WindowPositionFallbackSaveOutcome> flushForExit();
  void dispose();

  struct State;

 private:
  std::shared_ptr<State> state_;
};


// The exit's or the hide's flush; nothing without a coordinator.
QCoro::Task<> flushPosition(WindowPositionCoordinator* positions, bool forExit);

}  // namespace quorvex
