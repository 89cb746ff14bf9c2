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
  // The restructure's result, its group members in line with an added chain.
  RestructureResult restructured;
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

  // restructured is the restructure's result for yaml; the outcome carries
  // it back with its group members brought in line with an added chain.
  // Never throws.
  QCoro::Task<ChainInjectionOutcome> inject(std::string yaml, RestructureResult restructured,
                                            StoredConfigCheck hasUsableStoredConfig);

 private:
  ProxyChainSettingsSource settings_;
};

}  // namespace quorvex
