#pragma once
// What follows a successful sign-in or registration: the per-account
// services start, then the first configuration comes from the stored
// managed profile, the first-run view (after a registration) or the
// login-first fetch; and the refresh of a stale stored configuration.
//
//   PostLoginPorts ports = gate.postLoginPorts();
//   auto boot = runPostLoginBoot(&context, ports);
//   co_await std::move(boot);
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/login_first.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

struct StoredSubscriptionState {
  std::optional<qint64> profileId;
  std::optional<qint64> lastFetchMs;  // wall time of the last good fetch
  bool operator==(const StoredSubscriptionState&) const = default;
};

// The gate's screens and the session's services; the per-account services
// start through the session-start steps the composition installed
// (`SessionStartSteps`). A decision port that is not wired fails the step
// that needs it.
struct PostLoginPorts {
  std::function<bool()> gateShown;
  std::function<void()> closeRoutesAboveFirst;
  std::function<void()> showConfigLoading;
  std::function<void()> showFirstRun;
  std::function<void()> enterMainShell;
  // A managed profile is stored and its encrypted file exists.
  std::function<QCoro::Task<bool>()> hasStoredManagedProfile;
  std::function<QCoro::Task<bool>(bool apply)> ensureManagedProfileSelected;
  std::function<QCoro::Task<StoredSubscriptionState>()> loadStoredSubscription;
  std::function<QCoro::Task<bool>(qint64 profileId)> profileFileExists;
  std::function<QCoro::Task<ConfigFetchOutcome>()> fetchSubscription;
  std::function<void()> startLoginFirst;
  QV_PORTS(gateShown, closeRoutesAboveFirst, showConfigLoading, showFirstRun, enterMainShell,
           hasStoredManagedProfile, ensureManagedProfileSelected, loadStoredSubscription,
           profileFileExists, fetchSubscription, startLoginFirst)
};

inline constexpr char kJustRegisteredKey[] = "client_just_registered";

// Reads "client_just_registered" and removes it when set; false on any failure.
QCoro::Task<bool> consumeJustRegistered(AppContext* context);

QCoro::Task<> runPostLoginBoot(AppContext* context, PostLoginPorts ports);
QCoro::Task<> refreshManagedConfigIfStale(PostLoginPorts ports);

// The first-run view's progress: a 45 s animation, the configuration load
// beside it, one decision (welcome or the first-configuration failure).
struct FirstRunPorts {
  std::function<QCoro::Task<ConfigFetchOutcome>()> fetchSubscription;
  std::function<void(double progress)> progress;
  std::function<void()> welcome;
  // Why the first load failed, in the interface's language; the gate's error
  // view frames it (signed in, retry without a new sign-in).
  std::function<void(QString text)> failure;
  QV_PORTS(fetchSubscription, progress, welcome, failure)
};

class FirstRunProgress {
 public:
  explicit FirstRunProgress(FirstRunPorts ports);
  ~FirstRunProgress();
  FirstRunProgress(const FirstRunProgress&) = delete;
  FirstRunProgress& operator=(const FirstRunProgress&) = delete;

  void open();
  // The view is gone: timers disposed, nothing more is decided.
  void close();
  bool decided() const;
  double progress() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
