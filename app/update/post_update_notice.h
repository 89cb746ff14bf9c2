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

namespace quorvex {

class UpdateRevocationRegistry;
class UpdateStateStore;

inline constexpr qint64 kPostUpdateMarkerTtlMs = 1209600000;  // 14 days

class PostUpdateNoticeController {
 public:
  using InstalledByComposition = void;
  PostUpdateNoticeController(std::shared_ptr<UpdateStateStore> store, UpdateRevocationRegistry* registry);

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
};

}  // namespace quorvex
