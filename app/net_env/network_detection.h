#pragma once
// Which public address the machine's traffic leaves from: the check that
// fills networkDetectionProvider and what schedules it (the dashboard's
// item shows it). A newer check cancels the older one, whose late answer
// changes nothing.
//
//   NetworkDetectionNotifier detection(state, derived, debouncer, lookup);
//   detection.watchRecheckRequests();        // for the life of the app
//   co_await detection.checkIp();
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "api/cancel_token.h"
#include "state/state_holder.h"

namespace quorvex {

class AppDebouncer;
class DerivedState;
class PublicIpLookup;
class StateContainer;

inline constexpr std::chrono::milliseconds kCheckIpDelay{300};

// "CN" -> the regional-indicator flag; any other length stays as it is.
QString countryFlag(const QString& countryCode);

class NetworkDetectionNotifier {
 public:
  NetworkDetectionNotifier(StateContainer& state, DerivedState& derived, AppDebouncer& debouncer,
                           PublicIpLookup& lookup);
  ~NetworkDetectionNotifier();

  // Listens to checkIpProvider: each change, while initialised and with
  // the item in the stored list, schedules one check 300 ms later.
  void watchRecheckRequests();
  QCoro::Task<> checkIp();
  bool lastCheckWhileRunning() const;

  struct Core {
    StateContainer* state;
    DerivedState* derived;
    PublicIpLookup* lookup;
    bool lastCheckWhileRunning = false;
    std::optional<CancelToken> activeCancelToken;
    qint64 latestCheckStartedAt = 0;
  };

 private:
  static QCoro::Task<> runCheck(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  AppDebouncer& debouncer_;
  ListenHandle watch_;
};

// The detection with its lookup, following the state's recheck requests
// (the start, a resume, the item's refresh) for as long as it is held.
struct NetworkDetection {
  NetworkDetection(StateContainer& state, DerivedState& derived, AppDebouncer& debouncer);
  ~NetworkDetection();
  std::unique_ptr<PublicIpLookup> lookup;
  std::unique_ptr<NetworkDetectionNotifier> notifier;
};

}  // namespace quorvex
