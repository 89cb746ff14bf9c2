#pragma once
// What the session teardown and establishment need of the services that
// work for the signed-in account (subscriptions, heartbeat, shop, connection,
// line services, the account scope of local data). Each hook is optional: a
// service that is not wired in is simply not asked. The subsystems above the
// account add their steps at the teardown's places instead of a hook.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "foundation/placed_list.h"
#include "foundation/port_audit.h"

namespace quorvex {

// The teardown's places for the subsystems above the account, in its order:
// after the desired connection is reset and before the connection stops.
// Each step runs on the teardown's lane under its own name and budget.
QV_ENUM(TeardownStep, supportChat);
using TeardownSteps = PlacedList<TeardownStep, std::function<QCoro::Task<>()>>;

struct AccountBoundaryHooks {
  std::function<void()> stopHeartbeat;
  std::function<void()> invalidateSubscriptionSession;
  std::function<void()> resetLoginFirst;
  // Shop data, account refresh rounds and the purchase intent.
  std::function<void()> resetAuthBoundaryServices;
  // The user's start intent and the desired connection state.
  std::function<void()> resetDesiredConnection;
  std::function<bool()> isConnectionStarted;
  std::function<QCoro::Task<>()> stopConnection;
  std::function<void(QString reason)> invalidateStartup;
  std::function<QCoro::Task<>()> clearSubscriptions;
  std::function<QCoro::Task<>()> cleanupPlaintextResidue;
  // Delay manager, latency monitor, LAN quota and client tracker, traffic samples.
  std::function<void()> stopLineServices;
  // The profile vault's ready entry; the pending desktop hand-off.
  std::function<void(QString reason)> retireReadyEntry;
  std::function<void(QString reason)> cancelPendingHandoff;
  // Per-account state of account refresh and plan data at a new session.
  std::function<void()> resetForNewSession;
  // A business change (status, class, purchase, expiry): configuration and
  // account refresh, with the description as reason.
  std::function<void(QString reason)> businessChangeRefresh;
  // Moves the local data to the new account's scope; never throws.
  // Arguments: e-mail, last login e-mail value, owner unknown.
  std::function<QCoro::Task<>(QString, std::optional<QString>, bool)> switchAccountScope;
  // Audited by its places (`PortAudit::checkPlaces`).
  TeardownSteps teardown;
  QV_PORTS(stopHeartbeat, invalidateSubscriptionSession, resetLoginFirst, resetAuthBoundaryServices,
           resetDesiredConnection, isConnectionStarted, stopConnection,
           invalidateStartup, clearSubscriptions, cleanupPlaintextResidue, stopLineServices,
           retireReadyEntry, cancelPendingHandoff, resetForNewSession, businessChangeRefresh,
           switchAccountScope)
};

}  // namespace quorvex
