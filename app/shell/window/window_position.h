#pragma once
// Keeps the window's last normal position in the settings: moves are
// captured once they settle (300 ms), a late or stale reading never
// overwrites a newer one, and hiding or exiting runs one bounded flush
// (500 ms, of which the capture gets at most 300) that captures once more
// and saves the settings at once. Absolute positions are read only under
// X11; elsewhere the stored coordinates stay as they are.
#include <qcoro/qcorotask.h>

#include <QPointF>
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
  Clock* clock = nullptr;
  QV_PORTS(capture, commit, save, cancelPendingSave)
};

// The real window's reading: retain unless X11 and the window is normal.
std::function<QCoro::Task<CaptureDecision>()> windowPhysicalCapture(QWidget* window, WindowingBackend backend);

class WindowPositionCoordinator {
 public:
  explicit WindowPositionCoordinator(WindowPositionPorts ports);
  ~WindowPositionCoordinator();

  void onWindowMove();
  QCoro::Task<WindowPositionFallbackSaveOutcome> flushForHide();
  // Closes the coordinator: later moves are ignored and hide flushes get this result.
  QCoro::Task<WindowPositionFallbackSaveOutcome> flushForExit();
  void dispose();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
