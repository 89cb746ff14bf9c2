#pragma once
// The one owner of the user's exit node: loads the active account's record
// from its sealed file and the switch preference, publishes it, and runs
// every change (save, switch, test time, clear) and every read in one
// serial lane, so no two writes interleave, a backup restore never races a
// save, and a write queued for an account that is no longer current is
// dropped.
//
//   ProxyChainService chain(prefs, ports);
//   co_await chain.ensureLoaded();
//   co_await chain.saveNode(name, "socks5", host, 1080, fields, false);
//   chain.state().subscribe([](const ExitNodeRecord& r) { ... });
#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/async/shared_task.h"
#include "foundation/observable_value.h"
#include "foundation/port_audit.h"
#include "proxy_chain/exit_node_record.h"
#include "proxy_chain/proxy_chain_injector.h"
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

class AppContext;
class PreferencesStore;

inline const QString kChainEnabledKey = QStringLiteral("client_chain_proxy_enabled_v1");
inline const QString kChainPublicKey = QStringLiteral("client_chain_proxy_public_v1");
inline const QString kChainScopePendingKey = QStringLiteral("client_account_scope_switch_pending_v1");

struct ProxyChainPorts {
  // The local data key (a copy for the caller).
  std::function<QCoro::Task<SecretBytes>()> key;
  // The folder of the chain file (the data folder's "profiles").
  std::function<QCoro::Task<QString>()> folder;
  std::function<qint64()> nowMs;
  QV_PORTS(key, folder, nowMs)
};

// A queued task whose account is no longer current.
class ChainAccountChangedError : public std::runtime_error {
 public:
  ChainAccountChangedError() : std::runtime_error("account changed while the write was queued") {}
};

class ProxyChainService {
 public:
  ProxyChainService(PreferencesStore& prefs, ProxyChainPorts ports);
  // The context's store, the local data key and the data folder's "profiles".
  explicit ProxyChainService(AppContext& context);
  ~ProxyChainService();
  ProxyChainService(const ProxyChainService&) = delete;
  ProxyChainService& operator=(const ProxyChainService&) = delete;

  ObservableValue<ExitNodeRecord>& state() { return core_->state; }
  const ExitNodeRecord& current() const { return core_->state.value(); }
  bool isLoaded() const { return core_->loaded; }

  QCoro::Task<void> ensureLoaded();
  // Throws ProxyChainNotInjectableException for an enabled record that
  // could not be used; a failed write reaches the caller.
  // Ends once the writes already in the lane have ended: the account switch
  // moves the file only after a save that passed its account check.
  QCoro::Task<> settled();
  QCoro::Task<void> saveNode(QString displayName, QString type, QString server, int port,
                             ConfigValue rawProxyFields, bool allowUdpDirect);
  QCoro::Task<void> setEnabled(bool value);
  QCoro::Task<void> recordTestTime(qint64 epochMs);
  // True when no file, ".tmp", ".bak" or key is left.
  QCoro::Task<bool> clear();

  // For the account scope switch.
  int generation() const { return core_->generation; }
  int advanceGeneration() { return ++core_->generation; }
  bool isStale(int generation) const;
  // The next ensureLoaded loads again.
  void markUnloaded();
  // Reads the active file and switch now, in the lane, for `generation`.
  QCoro::Task<void> reloadFromDisk(int generation);
  // The scope switch's read of the files it moved in, for the generation
  // now; a failure is a warning and the exit shown stays as it was.
  QCoro::Task<> reloadAfterScopeSwitch();
  QCoro::Task<QString> chainFilePath();

  // The injector's view: the shared load and the record held now.
  ProxyChainSettingsSource settingsSource();

  struct Core {
    PreferencesStore* prefs = nullptr;
    ProxyChainPorts ports;
    ObservableValue<ExitNodeRecord> state;
    bool loaded = false;
    int generation = 0;
    std::optional<SharedTask<void>> pendingLoad;
    SharedTask<void> tail = SharedTask<void>::ready();
    QThreadPool worker;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  };

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
