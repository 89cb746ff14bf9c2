#pragma once
// Refreshes what the user sees of the account (the user record, optionally
// the subscription configuration and the shop's plans) after a purchase, a
// press of the refresh button, the shop becoming visible or the app
// resuming: throttled, joined while running, backing off after failures and
// dropped when a sign-out or sign-in crosses it.
//
//   auto r = co_await refresh.refresh(AccountRefreshSource::manualButton);
//   if (!r.ok && !r.quiet) toast(r.message);
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/login_first.h"
#include "foundation/placed_list.h"
#include "foundation/port_audit.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class AppContext;

struct AccountRefreshResult {
  bool ok = false;
  QString message;
  bool quiet = false;
  // Answered without a round (throttle, window, recent automatic refresh).
  bool skipped = false;
  QString skipReason;
  bool operator==(const AccountRefreshResult&) const = default;
};

// What a round refreshes after the user record and the configuration, in
// this order, for the subsystems above the account: each adds its leg at its
// place (the plan data: true when it came back). A round that asks for a
// place nobody took fails.
QV_ENUM(AccountRefreshLeg, plans);
using AccountRefreshLegs = PlacedList<AccountRefreshLeg, std::function<QCoro::Task<bool>(bool force)>>;

struct AccountRefreshPorts {
  // The user-information fetch; the session owner's when not given.
  std::function<QCoro::Task<bool>()> fetchUserInfo;
  std::function<QCoro::Task<ConfigFetchOutcome>()> fetchConfig;
  // Audited by its places (`PortAudit::checkPlaces`).
  AccountRefreshLegs legs;
  QV_PORTS(fetchUserInfo, fetchConfig)
};

class AccountRefresh {
 public:
  AccountRefresh(AppContext& context, AccountRefreshPorts ports = {});
  ~AccountRefresh();

  QCoro::Task<AccountRefreshResult> refresh(AccountRefreshSource source, bool force = false,
                                            bool includeConfig = false, bool includePlans = false);
  // Sign-out and sign-in: a running round ends stale, every throttle goes.
  void resetForAuthBoundary();
  // The client is being taken down: a running round stops at its next step
  // without touching a port, and a new call answers at once (quiet). Also
  // done by the destructor.
  void close();
  bool closed() const;

  bool busy() const;
  QBindable<bool> bindableBusy();
  std::optional<qint64> lastSuccessAt() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};


// The account page's refresh button: none when it went through, was
// skipped or stays quiet; otherwise the sentence to show.
QCoro::Task<std::optional<QString>> refreshUser(AccountRefresh* refresh);

// What the start-up update check waits for: a signed-in account's record
// (the resume's round, joined with one running, skipped when recent), then
// the service's hosts.
QCoro::Task<> refreshBeforeUpdateCheck(AccountRefresh* refresh, std::function<bool()> signedIn,
                                       std::function<QCoro::Task<>()> resolveHosts);

}  // namespace quorvex
