#pragma once
// The notice after an installation: at start-up the stored marker is
// checked once, and the notice shows when the running build is the one the
// marker names. A stale, superseded, same-version or revoked marker is
// removed; one armed in the future, or for a build not reached yet, stays.
//
//   PostUpdateNoticeController& notice = context.service<PostUpdateNoticeController>();
//   co_await notice.maybeShow();   if (notice.visible()) ...
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/enums/startup_enums.h"

namespace quorvex {

class Clock;
class PostUpdateExposureTracker;
class Timer;
class UpdateRevocationRegistry;
class UpdateStateStore;

inline constexpr qint64 kPostUpdateMarkerTtlMs = 1209600000;  // 14 days

class PostUpdateNoticeController {
 public:
  using InstalledByComposition = void;
  PostUpdateNoticeController(std::shared_ptr<UpdateStateStore> store, UpdateRevocationRegistry* registry);
  ~PostUpdateNoticeController();

  // The running build; default: the application's build and version.
  void setRunningBuild(std::function<std::optional<qint64>()> build, std::function<QString()> version);

  // Once per process; later calls return at once. Never throws.
  QCoro::Task<> maybeShow();
  // Hides the notice and removes the marker: with a build, only a marker
  // of that build; without one, that of the build shown.
  QCoro::Task<bool> clearPostUpdateMarker(QString reason, std::optional<qint64> build = std::nullopt);

  QBindable<bool> bindableVisible() { return &visible_; }
  bool visible() const { return visible_.value(); }
  QString shownVersion() const { return shownVersion_; }
  std::optional<qint64> shownBuild() const { return shownBuild_; }
  // The exposure count of the notice, made at first use on the context's clock.
  PostUpdateExposureTracker& exposure();

 private:
  QCoro::Task<bool> removeMarker(QString reason, std::optional<qint64> build);

  std::shared_ptr<UpdateStateStore> store_;
  UpdateRevocationRegistry* registry_;
  std::function<std::optional<qint64>()> runningBuild_;
  std::function<QString()> runningVersion_;
  bool once_ = false;
  QProperty<bool> visible_{false};
  QString shownVersion_;
  std::optional<qint64> shownBuild_;
  std::unique_ptr<PostUpdateExposureTracker> exposure_;
};

// "[post-update-exposure]": counts the seconds the notice was really seen
// (the window shown, the application not hidden or paused, at least half of
// the card inside the page's viewport) and consumes the notice at 10 s. A
// banner host attaches with a reader of its visible fraction and gets a
// generation; the detach of an older host is ignored. Hiding the notice
// sets the count back to 0, a re-attach keeps it.
class PostUpdateExposureTracker {
 public:
  static constexpr qint64 kTickMs = 1000;
  static constexpr qint64 kBudgetMs = 10000;
  static constexpr double kVisibleFraction = 0.5;
  // The card's visible share, 0 to 1; none or a throw is not counted.
  using FractionReader = std::function<std::optional<double>()>;

  PostUpdateExposureTracker(PostUpdateNoticeController& notice, Clock& clock);
  ~PostUpdateExposureTracker();

  int attachBanner(FractionReader reader);
  void detachBanner(int generation);
  // The banner's place in the window takes input (false: not counted).
  void setSubtreeEnabled(bool enabled) { subtreeEnabled_ = enabled; }
  // The shell's reports; none before the first one (not counted).
  void setWindowVisibility(bool visible) { windowVisible_ = visible; }
  // The application's lifecycle; only recorded, the next tick applies it.
  void recordLifecycle(AppLifecycleState state) { lifecycle_ = state; }

  qint64 exposedMs() const { return exposedMs_; }
  int generation() const { return generation_; }
  bool attached() const { return attached_; }
  bool ticking() const;

 private:
  void reevaluate();
  void tick(int generation);
  bool countable() const;

  PostUpdateNoticeController& notice_;
  Clock& clock_;
  bool attached_ = false;
  bool subtreeEnabled_ = true;
  int generation_ = 0;
  qint64 exposedMs_ = 0;
  qint64 lastTickAt_ = 0;
  bool consuming_ = false;
  FractionReader reader_;
  std::optional<bool> windowVisible_;
  AppLifecycleState lifecycle_ = AppLifecycleState::resumed;
  std::unique_ptr<Timer> timer_;
  QPropertyNotifier visibleWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
