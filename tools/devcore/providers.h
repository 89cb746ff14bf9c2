#pragma once
// Proxy and rule providers declared by a configuration: their loaded
// content, fetch of http providers, and the records the client lists.
#include <QDateTime>
#include <QNetworkAccessManager>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "rules.h"

namespace devcore {

struct ProviderState {
  ProviderDecl decl;
  std::string filePath;            // resolved against the home folder
  std::vector<ProxyNode> proxies;  // proxy providers
  RuleSetEntries rules;            // rule providers
  int count = 0;
  QDateTime updatedAt;
  json subscriptionInfo;  // null, or {"Upload","Download","Total","Expire"}
};

class ProviderRegistry {
 public:
  explicit ProviderRegistry(QNetworkAccessManager& net) : net_(net) {}

  // Replaces every provider by those of the configuration and loads what is
  // on disk (or inline). http providers without a file are fetched; done
  // runs for each provider that finished loading that way.
  void reset(const std::vector<ProviderDecl>& decls, const std::string& homeDir,
             std::function<void(const std::string& name)> fetched);

  ProviderState* find(const std::string& name);
  const std::map<std::string, std::shared_ptr<ProviderState>>& all() const { return states_; }
  std::vector<std::string> order() const { return order_; }

  // Re-reads or re-fetches one provider; done gets "" or an error text.
  void update(const std::string& name, std::function<void(std::string error)> done);
  // Takes the provider's content from the client; "" or an error text.
  std::string sideLoad(const std::string& name, const std::string& content);

  std::map<std::string, RuleSetEntries> ruleSets() const;
  json toJson(const ProviderState& state) const;

 private:
  std::string loadContent(ProviderState& state, const std::string& content);
  void fetch(std::shared_ptr<ProviderState> state, std::function<void(std::string)> done);

  QNetworkAccessManager& net_;
  std::map<std::string, std::shared_ptr<ProviderState>> states_;
  std::vector<std::string> order_;
  int generation_ = 0;
};

}  // namespace devcore
