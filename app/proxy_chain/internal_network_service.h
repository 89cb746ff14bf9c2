#pragma once
// The active account's internal network (suffixes and ranges that go
// direct) in the preferences. Each entry becomes a rule line and a DNS key,
// so entries are validated on add and again on load: a stored entry that
// fails (a restored backup, an archived account) is dropped and logged once.
//
//   InternalNetworkService network(prefs);
//   co_await network.ensureLoaded();
//   bool added = co_await network.addDomainSuffix(" Corp.Example.COM ");
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/observable_value.h"
#include "proxy_chain/internal_network_config.h"

namespace quorvex {

class AppContext;
class PreferencesStore;

inline const QString kInternalNetworkKey = QStringLiteral("client_internal_network_v1");

// The canonical form of an entry, or none when it may not be stored.
std::optional<QString> canonicalSuffix(const QString& value);
std::optional<QString> canonicalCidr(const QString& value);

class InternalNetworkService {
 public:
  explicit InternalNetworkService(PreferencesStore& prefs);
  explicit InternalNetworkService(AppContext& context);
  ~InternalNetworkService();

  ObservableValue<InternalNetworkConfig>& state() { return core_->state; }
  const InternalNetworkConfig& current() const { return core_->state.value(); }

  QCoro::Task<void> ensureLoaded();
  QCoro::Task<bool> addDomainSuffix(QString value);
  QCoro::Task<bool> removeDomainSuffix(QString value);
  QCoro::Task<bool> addCidr(QString value);
  QCoro::Task<bool> removeCidr(QString value);
  QCoro::Task<void> clearAll();
  QCoro::Task<void> setUseSystemDns(bool value);

  // For the account scope switch: loads in flight are dropped, and the
  // moved data is published (validated like a load).
  void advanceGeneration();
  void publishFromScopeSwitch(const ConfigValue& stored);

  struct Core {
    PreferencesStore* prefs = nullptr;
    ObservableValue<InternalNetworkConfig> state;
    bool loaded = false;
    int generation = 0;
    std::optional<SharedTask<void>> pendingLoad;
  };

 private:
  std::shared_ptr<Core> core_;
};

// The stored object with every entry that may not be used dropped (each
// logged), duplicates and lists beyond the cap cut.
InternalNetworkConfig sanitizedInternalNetwork(const InternalNetworkConfig& stored);

}  // namespace quorvex
