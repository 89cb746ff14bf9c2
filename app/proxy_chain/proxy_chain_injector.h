#pragma once
// Adds the user's chained exit to a freshly restructured profile, or says
// why not. When the user asked for the chain and it could not be added, the
// caller gets a message and keeps the previous configuration, so traffic
// never quietly takes another route.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "proxy_chain/exit_node_record.h"
#include "proxy_chain/profile_restructure.h"

namespace quorvex {

struct ChainInjectionOutcome {
  std::string yaml;
  // For the user; none when nothing needs to be said.
  std::optional<QString> message;
};

// The proxy-chain service as the injector uses it: a load that runs once
// and is shared by later callers, and the record it holds now.
struct ProxyChainSettingsSource {
  std::function<QCoro::Task<void>()> ensureLoaded;
  std::function<ExitNodeRecord()> current;
};

class ProxyChainInjector {
 public:
  // Answers whether the profile still has a stored configuration to keep.
  using StoredConfigCheck = std::function<QCoro::Task<bool>()>;

  explicit ProxyChainInjector(ProxyChainSettingsSource settings);

  // restructured is the restructure's result for yaml; its group members
  // are brought in line with an added chain. The caller awaits the call and
  // keeps restructured alive until it ends. Never throws.
  QCoro::Task<ChainInjectionOutcome> inject(std::string yaml, RestructureResult& restructured,
                                            StoredConfigCheck hasUsableStoredConfig);

 private:
  ProxyChainSettingsSource settings_;
};

}  // namespace quorvex
