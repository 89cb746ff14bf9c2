#pragma once
// The user's own exit node behind the service's lines (the chained proxy),
// its stored JSON object and the tests that decide whether it can be used.
#include <QString>
#include <optional>
#include <stdexcept>

#include "config_build/chain_injection.h"
#include "config_build/config_value.h"

namespace quorvex {

struct ExitNodeRecord {
  bool enabled = false;
  QString displayName;
  QString type;
  QString server;
  int port = 0;
  ConfigValue rawProxyFields = ConfigValue::object();
  std::optional<int64_t> lastTestEpochMs;
  bool allowUdpDirect = false;

  bool operator==(const ExitNodeRecord&) const = default;

  ConfigValue toStoredJson() const;
  static std::optional<ExitNodeRecord> fromStored(const ConfigValue& object, bool enabled);

  struct Changes {
    std::optional<bool> enabled;
    std::optional<QString> displayName;
    std::optional<QString> type;
    std::optional<QString> server;
    std::optional<int> port;
    std::optional<ConfigValue> rawProxyFields;
    std::optional<int64_t> lastTestEpochMs;
    std::optional<bool> allowUdpDirect;
    bool clearTestTime = false;
  };
  ExitNodeRecord copyWith(const Changes& changes) const;

  // The proxy entry as the injection builds it (without name and dialer).
  ConfigValue proxyEntry() const;
  // The settings the configuration injection takes.
  ChainedExit toChainedExit() const;
};

bool isComplete(const ExitNodeRecord& record);
bool carriesUdp(const ExitNodeRecord& record);
bool isInjectable(const ExitNodeRecord& record);

class ProxyChainNotInjectableException : public std::runtime_error {
 public:
  explicit ProxyChainNotInjectableException(ExitNodeRecord record);
  const ExitNodeRecord& record() const { return record_; }
  QString message() const;
  // "ProxyChainNotInjectableException: " + the message.
  QString text() const;

 private:
  ExitNodeRecord record_;
};

}  // namespace quorvex
