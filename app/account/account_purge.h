#pragma once
// Removes what a signed-in account left in the local stores: the profile
// list and its rows, the per-account archives of the user's rules, the
// internal-network settings and the chained exit node (keys, owner keys
// and archived exit files), and the encrypted traffic samples. Each step
// logs its failure and the next one runs.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex {

class AppContext;
class PreferencesStore;
class ProxyChainService;

struct AccountPurgePorts {
  // Makes the profile list and the table hold no profile.
  std::function<QCoro::Task<>()> clearProfiles;
  // The sampler's purge: true when verified (it bounds its own wait).
  std::function<QCoro::Task<bool>()> purgeTrafficSamples;
  // The active chained-exit file; its archives sit beside it.
  std::optional<QString> chainExitPath;
};

struct AccountPurgeReport {
  QStringList failedSteps;
  bool trafficVerified = false;
  bool complete() const { return failedSteps.isEmpty(); }
};

QCoro::Task<AccountPurgeReport> purgeAccountScopedStores(AppContext* context, AccountPurgePorts ports);

// Sign-out's clear of the chained exit: the active exit through its service,
// and, for the signing-out account's `scope`, its archive left from an
// earlier switch and its stored switch. An incomplete clear is a warning.
QCoro::Task<> wipeChainedExit(ProxyChainService* chain, PreferencesStore* prefs, std::optional<QString> scope);

}  // namespace quorvex
