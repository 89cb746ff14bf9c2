#pragma once
// The parts of a core configuration that this core acts on, read from the
// YAML text: ports and modes, proxies, proxy groups, rules and providers.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lan_access.h"
#include "rules.h"
#include "yaml_json.h"

namespace devcore {

struct ProxyNode {
  std::string name;
  std::string type;  // configuration form: "socks5", "http", "ss", ...
  std::string server;
  int port = 0;
  std::string username;
  std::string password;
  bool udp = false;
  // The node or group this node's own connection goes through (chaining).
  std::string dialerProxy;
};

struct ProxyGroupDecl {
  std::string name;
  std::string type;                  // configuration form: "select", "url-test", ...
  std::vector<std::string> proxies;  // members named in the group
  std::vector<std::string> use;      // proxy providers whose proxies join the group
  std::string url;                   // the group's own test address, may be empty
  bool hidden = false;
  std::string icon;
};

struct ProviderDecl {
  std::string name;
  bool proxyProvider = true;  // false for a rule provider
  std::string vehicle;        // "http", "file" or "inline"
  std::string url;
  std::string path;
  std::string behavior;  // rule providers: "domain", "ipcidr", "classical"
  int interval = 0;
  bool healthCheck = false;
  std::string healthCheckUrl;
  json inlinePayload;  // "payload" of an inline provider
};

struct CoreConfig {
  json document;  // the whole configuration as JSON, keys in file order
  int mixedPort = 0;
  bool allowLan = false;
  std::string bindAddress = "*";
  LanAccess lanAccess;
  std::string mode = "rule";
  std::string logLevel = "info";
  std::vector<ProxyNode> proxies;
  std::vector<ProxyGroupDecl> groups;
  std::vector<Rule> rules;
  std::vector<ProviderDecl> providers;

  // By name in constant time: a profile of 50,000 nodes is looked up once
  // per member of every group, and a scan per lookup made that quadratic.
  const ProxyNode* findProxy(const std::string& name) const;
  const ProxyGroupDecl* findGroup(const std::string& name) const;
  // Rebuilds the name indexes; parseConfig calls it once the lists stand.
  void indexNames();

 private:
  std::unordered_map<std::string, std::size_t> proxyIndex_;
  std::unordered_map<std::string, std::size_t> groupIndex_;
};

struct ConfigResult {
  std::optional<CoreConfig> config;
  std::string error;  // "yaml: ..." for parse errors, a plain text for the rest
};

// Parses and checks a configuration text.
ConfigResult parseConfig(const std::string& yamlText);

// Proxies listed by a proxy provider's file (a YAML map with `proxies`).
std::vector<ProxyNode> parseProviderProxies(const json& document, std::string* error);

// Names that rules and groups may use without declaring them.
bool isBuiltinTarget(const std::string& name);

// "socks5" -> "Socks5", "select" -> "Selector": the names the core reports.
std::string proxyTypeName(const std::string& configType);
std::string groupTypeName(const std::string& configType);

}  // namespace devcore
