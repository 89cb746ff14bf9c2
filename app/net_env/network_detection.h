#pragma once
// Which public address the machine's traffic leaves from: the check that
// fills networkDetectionProvider, what schedules it, and the dashboard
// item that shows it. A newer check cancels the older one, whose late
// answer changes nothing.
//
//   NetworkDetectionNotifier detection(state, derived, debouncer, lookup);
//   detection.watchRecheckRequests();        // for the life of the app
//   co_await detection.checkIp();
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>

#include "api/cancel_token.h"
#include "state/state_holder.h"

class QLabel;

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

// The dashboard tile: flag and address, a spinner while checking, or
// "timeout".
class NetworkDetectionItem : public QWidget {
  Q_OBJECT
 public:
  explicit NetworkDetectionItem(StateContainer& state, QWidget* parent = nullptr);
  QString markText() const;
  QString valueText() const;
  bool showsSpinner() const;
  // The information button's tip.
  void showTip();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  StateContainer& state_;
  QLabel* mark_;
  QLabel* value_;
  QWidget* spinner_;
  ListenHandle watch_;
};

}  // namespace quorvex
