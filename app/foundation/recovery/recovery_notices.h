#pragma once
// Recovery notices: when stored settings or profile data cannot be read and
// a default takes its place, the reader raises a notice naming what was
// reset, so the interface can tell the user once.
//
//   reportSettingsRecovery("profiles.selectedMap");
//
// Inside a settings-recovery scope the notices are collected and handed on
// when the scope ends (to the enclosing scope, else to the notice board);
// outside one they go to the board at once.
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/json/record.h"

namespace quorvex {

struct RecoveryNotice {
  // Dotted path of what was reset ("config", "profiles.selectedMap.<group>");
  // list positions in brackets ("patchClashConfig.rule[3]").
  QString path;
  bool notifyUser = true;

  QV_VALUE_RECORD(RecoveryNotice, QV_FIELD(path, "path"), QV_FIELD(notifyUser, "notifyUser"))
};

// What the shell's banner shows.
struct RecoveryNoticeState {
  OrderedSet<QString> paths;  // in the order they first arrived
  bool notifyUser = false;
  bool touchesAccessControl = false;
  bool dismissed = false;
  int revision = 0;

  QV_VALUE_RECORD(RecoveryNoticeState, QV_FIELD(paths, "paths"), QV_FIELD(notifyUser, "notifyUser"),
                  QV_FIELD(touchesAccessControl, "touchesAccessControl"),
                  QV_FIELD(dismissed, "dismissed"), QV_FIELD(revision, "revision"))
};

// True when a notice with path `path` covers `target`: the path is empty
// (the whole object), equals the target, or is a dotted ancestor of it.
bool recoveryPathCovers(const QString& path, const QString& target);

// The process-wide holder of the notice state (a service of the context).
// Lives on the user-interface thread.
class RecoveryNoticeBoard : public QObject {
  Q_OBJECT
 public:
  RecoveryNoticeBoard() = default;

  const RecoveryNoticeState& state() const { return state_; }
  // Merges notices into the state; an empty list changes nothing. Each
  // merge raises the revision by one and notifies once.
  void mergeNotices(const QList<RecoveryNotice>& notices);
  // The user's dismissal; later merges keep it.
  void dismiss();

 signals:
  void stateChanged(const quorvex::RecoveryNoticeState& state);

 private:
  RecoveryNoticeState state_;
};

// The pending collector of the running settings-recovery scope, if any.
class RecoveryNoticeCollector {
 public:
  bool active() const { return pending_.has_value(); }
  // Appends and answers true while a scope collects; false otherwise.
  bool collect(const QList<RecoveryNotice>& notices);
  // Starts a fresh list and returns the one it replaces (for nesting).
  std::optional<QList<RecoveryNotice>> begin();
  // Ends the current list and restores `previous`; returns the collected notices.
  QList<RecoveryNotice> end(std::optional<QList<RecoveryNotice>> previous);
  const QList<RecoveryNotice>& pending() const;

 private:
  std::optional<QList<RecoveryNotice>> pending_;
};

// Hands notices to the running scope, else merges them into the board.
// Called from another thread, the notices travel to the user-interface
// thread first. Without a live context there is no one to tell: nothing
// happens.
void publishRecoveryNotices(const QList<RecoveryNotice>& notices);
void reportSettingsRecovery(const QString& path, bool notifyUser = true);

namespace recovery_detail {
// Opens a scope; closing it hands the collected notices on (to the outer
// scope or the board) and restores the outer collector.
class ScopeGuard {
 public:
  ScopeGuard();
  ~ScopeGuard();
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  const QList<RecoveryNotice>& pending() const;

 private:
  RecoveryNoticeCollector* collector_ = nullptr;
  std::optional<QList<RecoveryNotice>> previous_;
};
}  // namespace recovery_detail

// Runs `operation` with a fresh pending list as the current collector, then
// `continuation(result, notices)` with a copy of what was collected; the
// collected notices are handed on at the end, also when either part throws.
template <class Op, class Cont>
auto settingsRecoveryScope(Op&& operation, Cont&& continuation) {
  recovery_detail::ScopeGuard scope;
  auto result = std::forward<Op>(operation)();
  const QList<RecoveryNotice> collected = scope.pending();
  return std::forward<Cont>(continuation)(std::move(result), collected);
}

}  // namespace quorvex
