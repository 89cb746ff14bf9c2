/*
 * Turns YAML text into a checked CoreConfig, or into the text of the first problem found.
 * parseConfig works in a fixed order: general settings, proxies, providers, groups, then rules,
 * because later sections name things declared in earlier ones. The small readers at the top are
 * lenient and give a fallback for a value of the wrong kind, so refusals come from explicit
 * checks. The name indexes are built once the proxy and group lists are complete, and both the
 * loop check and later lookups depend on them.
 */
#include "config.h"

#include <functional>
#include <set>

namespace devcore {
namespace {

// Whole numbers and booleans are turned into text, since YAML reads an unquoted password such as
// 12345 as a number. Null, lists, mappings and fractions give the fallback. An obj that is not a
// mapping does too, because find then returns end().
std::string text(const json& obj, const char* key, const std::string& fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return fallback;
}

// A number written as text is accepted, so "7890" gives 7890. Text that does not start with a
// number, or one beyond the range of int, makes std::stoi throw, and the fallback is returned.
int integer(const json& obj, const char* key, int fallback = 0) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    try {
      return std::stoi(it->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// Only a real YAML boolean counts; text such as "true" in quotes gives the fallback.
bool boolean(const json& obj, const char* key, bool fallback = false) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::vector<std::string> names(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Only the name and the type are required; the other fields keep an empty or zero value when
// absent. The index in the message counts from zero, so a third entry without a name gives "proxy
// 2: missing name". On failure the node may be partly filled and must not be used.
bool readProxy(const json& p, size_t index, ProxyNode& node, std::string* error) {
  if (!p.is_object()) {
    *error = "proxy " + std::to_string(index) + ": not a mapping";
    return false;
  }
  node.name = text(p, "name");
  node.type = text(p, "type");
  if (node.name.empty()) {
    *error = "proxy " + std::to_string(index) + ": missing name";
    return false;
  }
  if (node.type.empty()) {
    *error = "proxy " + std::to_string(index) + ": missing type";
    return false;
  }
  node.server = text(p, "server");
  node.port = integer(p, "port");
  node.username = text(p, "username");
  node.password = text(p, "password");
  node.udp = boolean(p, "udp");
  node.dialerProxy = text(p, "dialer-proxy");
  return true;
}

const std::set<std::string> kGroupTypes = {"select", "url-test", "fallback", "load-balance",
                                           "relay"};

}  // namespace

// The comparison is case-sensitive. parseConfig uses it in two ways: to accept these names as
// targets and members, and to refuse a proxy or group that declares one of them.
bool isBuiltinTarget(const std::string& name) {
  return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" ||
         name == "COMPATIBLE" || name == "GLOBAL";
}

std::string proxyTypeName(const std::string& t) {
  static const std::map<std::string, std::string> kNames = {
      {"ss", "Shadowsocks"},      {"ssr", "ShadowsocksR"}, {"vmess", "Vmess"},
      {"vless", "Vless"},         {"trojan", "Trojan"},    {"socks5", "Socks5"},
      {"http", "Http"},           {"snell", "Snell"},      {"hysteria", "Hysteria"},
      {"hysteria2", "Hysteria2"}, {"tuic", "Tuic"},        {"wireguard", "WireGuard"},
      {"direct", "Direct"},       {"reject", "Reject"},    {"ssh", "Ssh"},
      {"anytls", "AnyTLS"},       {"mieru", "Mieru"}};
  auto it = kNames.find(t);
  return it == kNames.end() ? t : it->second;
}

std::string groupTypeName(const std::string& t) {
  if (t == "select") return "Selector";
  if (t == "url-test") return "URLTest";
  if (t == "fallback") return "Fallback";
  if (t == "load-balance") return "LoadBalance";
  if (t == "relay") return "Relay";
  return t;
}

// The indexes hold positions, not pointers, so they stay valid when a CoreConfig is moved or
// copied. They do not follow later changes to proxies or groups: after adding, removing or
// renaming an entry this must run again.
void CoreConfig::indexNames() {
  proxyIndex_.clear();
  groupIndex_.clear();
  proxyIndex_.reserve(proxies.size());
  groupIndex_.reserve(groups.size());
  // The first declaration of a name wins, as a scan from the front found it.
  for (std::size_t i = 0; i < proxies.size(); ++i) proxyIndex_.try_emplace(proxies[i].name, i);
  for (std::size_t i = 0; i < groups.size(); ++i) groupIndex_.try_emplace(groups[i].name, i);
}

// The position is checked against the current size, so an index older than a shortened list gives
// nullptr instead of reading past the end. The pointer returned is good only until the proxies
// vector changes.
const ProxyNode* CoreConfig::findProxy(const std::string& name) const {
  const auto it = proxyIndex_.find(name);
  return it == proxyIndex_.end() || it->second >= proxies.size() ? nullptr : &proxies[it->second];
}

const ProxyGroupDecl* CoreConfig::findGroup(const std::string& name) const {
  const auto it = groupIndex_.find(name);
  return it == groupIndex_.end() || it->second >= groups.size() ? nullptr : &groups[it->second];
}

// It is all or nothing: one bad entry drops the nodes already read and returns an empty list with
// the error set. A valid but empty list looks the same apart from the error, which is not cleared
// here, so the caller should pass in an empty string.
std::vector<ProxyNode> parseProviderProxies(const json& document, std::string* error) {
  std::vector<ProxyNode> out;
  if (!document.is_object() || !document.contains("proxies") || !document["proxies"].is_array()) {
    *error = "provider file has no proxies list";
    return out;
  }
  size_t index = 0;
  for (const auto& p : document["proxies"]) {
    ProxyNode node;
    if (!readProxy(p, index++, node, error)) return {};
    out.push_back(node);
  }
  return out;
}

namespace {

// The core's own refusals of DNS and hosts settings, in its message forms:
// a nameserver it cannot read, and the hosts value "lan" (the machine's LAN
// address, which the core refuses while it cannot resolve it).
std::string dnsRefusal(const json& doc) {
  if (!doc.contains("dns") || !doc["dns"].is_object()) return {};
  const json& dns = doc["dns"];
  // Nameservers are looked at only when dns has enable set to true; a bad entry in a disabled
  // section does not stop the configuration.
  if (!boolean(dns, "enable") || !dns.contains("nameserver") || !dns["nameserver"].is_array()) return {};
  static const std::set<std::string> schemes = {"udp", "tcp", "tls", "https", "quic", "dhcp", "system", "rcode"};
  size_t index = 0;
  for (const auto& entry : dns["nameserver"]) {
    const std::string server = entry.is_string() ? entry.get<std::string>() : entry.dump();
    const size_t colon = server.find("://");
    const bool bad = server.empty() || server.find(' ') != std::string::npos ||
                     (colon != std::string::npos && !schemes.count(server.substr(0, colon)));
    if (bad) return "DNS NameServer[" + std::to_string(index) + "] format error: invalid address " + server;
    ++index;
  }
  return {};
}

std::string hostsRefusal(const json& doc) {
  if (!doc.contains("hosts") || !doc["hosts"].is_object()) return {};
  for (const auto& [key, value] : doc["hosts"].items()) {
    std::vector<std::string> parts;
    if (value.is_array()) {
      for (const auto& v : value) parts.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    } else {
      parts.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    }
    bool lan = false;
    for (const auto& part : parts) lan = lan || part == "lan";
    if (!lan) continue;
    // A lone "lan" is shown bare, even when it came from a list of one. With more values the whole
    // list is shown: lan and a give "[lan a] is not a valid value".
    if (parts.size() < 2) return parts.front() + " is not a valid value";
    std::string shown = "[";
    for (size_t i = 0; i < parts.size(); ++i) shown += (i ? " " : "") + parts[i];
    return shown + "] is not a valid value";
  }
  return {};
}

}  // namespace

// Every refusal returns with config unset and error filled; config is set on the last step only,
// so a caller can test either one.
ConfigResult parseConfig(const std::string& yamlText) {
  ConfigResult result;
  YamlResult yaml = yamlToJson(yamlText);
  if (!yaml.ok) {
    result.error = yaml.error;
    return result;
  }
  // Empty text parses as null and is treated as an empty mapping, so an empty file is a valid
  // configuration with the default settings.
  if (yaml.value.is_null()) yaml.value = json::object();
  if (!yaml.value.is_object()) {
    result.error = "yaml: configuration is not a mapping";
    return result;
  }
  CoreConfig cfg;
  // The document moves into cfg before anything is read, and doc refers to it there. All reads
  // through doc must therefore come before cfg itself is moved into the result.
  cfg.document = std::move(yaml.value);
  const json& doc = cfg.document;
  cfg.mixedPort = integer(doc, "mixed-port", 0);
  if (cfg.mixedPort < 0 || cfg.mixedPort > 65535) {
    result.error = "mixed-port out of range: " + std::to_string(cfg.mixedPort);
    return result;
  }
  cfg.allowLan = boolean(doc, "allow-lan");
  cfg.bindAddress = text(doc, "bind-address", "*");
  if (std::string refusal = readLanAccess(doc, &cfg.lanAccess); !refusal.empty()) {
    result.error = refusal;
    return result;
  }
  cfg.mode = text(doc, "mode", "rule");
  cfg.logLevel = text(doc, "log-level", "info");
  for (const std::string& refusal : {dnsRefusal(doc), hostsRefusal(doc)}) {
    if (refusal.empty()) continue;
    result.error = refusal;
    return result;
  }

  // Proxies and groups share this one set because rules and groups name both in the same way; a
  // group called like a proxy is refused as a duplicate.
  std::set<std::string> known;
  if (doc.contains("proxies") && !doc["proxies"].is_null()) {
    if (!doc["proxies"].is_array()) {
      result.error = "proxies: not a list";
      return result;
    }
    size_t index = 0;
    for (const auto& p : doc["proxies"]) {
      ProxyNode node;
      if (!readProxy(p, index++, node, &result.error)) return result;
      if (!known.insert(node.name).second || isBuiltinTarget(node.name)) {
        result.error = "proxy " + node.name + " is the duplicate name";
        return result;
      }
      cfg.proxies.push_back(node);
    }
  }

  for (const char* key : {"proxy-providers", "rule-providers"}) {
    if (!doc.contains(key) || doc[key].is_null()) continue;
    if (!doc[key].is_object()) {
      result.error = std::string(key) + ": not a mapping";
      return result;
    }
    for (const auto& [name, decl] : doc[key].items()) {
      ProviderDecl p;
      p.name = name;
      p.proxyProvider = std::string(key) == "proxy-providers";
      // A declaration that is not a mapping needs no check of its own: text returns an empty
      // vehicle for it, and the vehicle test below refuses that.
      p.vehicle = text(decl, "type");
      p.url = text(decl, "url");
      p.path = text(decl, "path");
      p.behavior = text(decl, "behavior", "classical");
      p.interval = integer(decl, "interval");
      if (decl.contains("health-check") && decl["health-check"].is_object()) {
        p.healthCheck = boolean(decl["health-check"], "enable");
        p.healthCheckUrl = text(decl["health-check"], "url");
      }
      if (decl.contains("payload")) p.inlinePayload = decl["payload"];
      if (p.vehicle != "http" && p.vehicle != "file" && p.vehicle != "inline") {
        result.error = std::string(key) + " " + name + ": unsupported vehicle type " + p.vehicle;
        return result;
      }
      if (p.vehicle == "http" && p.url.empty()) {
        result.error = std::string(key) + " " + name + ": missing url";
        return result;
      }
      cfg.providers.push_back(p);
    }
  }
  // A rule provider with the same name does not count, so a group cannot draw its nodes from a
  // rule set.
  auto hasProxyProvider = [&](const std::string& name) {
    for (const auto& p : cfg.providers) {
      if (p.proxyProvider && p.name == name) return true;
    }
    return false;
  };

  if (doc.contains("proxy-groups") && !doc["proxy-groups"].is_null()) {
    if (!doc["proxy-groups"].is_array()) {
      result.error = "proxy-groups: not a list";
      return result;
    }
    size_t index = 0;
    for (const auto& g : doc["proxy-groups"]) {
      ProxyGroupDecl group;
      const std::string where = "proxy group[" + std::to_string(index++) + "]";
      if (!g.is_object()) {
        result.error = where + ": not a mapping";
        return result;
      }
      group.name = text(g, "name");
      group.type = text(g, "type");
      if (group.name.empty()) {
        result.error = where + ": missing name";
        return result;
      }
      if (!kGroupTypes.count(group.type)) {
        result.error = where + " " + group.name + ": unsupported group type " + group.type;
        return result;
      }
      group.proxies = names(g, "proxies");
      group.use = names(g, "use");
      group.url = text(g, "url");
      group.hidden = boolean(g, "hidden");
      group.icon = text(g, "icon");
      if (group.proxies.empty() && group.use.empty()) {
        result.error = where + " " + group.name + ": `use` or `proxies` missing";
        return result;
      }
      for (const auto& u : group.use) {
        if (!hasProxyProvider(u)) {
          result.error = where + " " + group.name + ": proxy provider " + u + " not found";
          return result;
        }
      }
      if (!known.insert(group.name).second || isBuiltinTarget(group.name)) {
        result.error = "proxy group " + group.name + " is the duplicate name";
        return result;
      }
      cfg.groups.push_back(group);
    }
  }
  // Members are checked in a second pass because a group may list one declared further down. Nodes
  // that come only from a provider's file are not known here, so a group reaches them through
  // `use`, not by name.
  for (const auto& group : cfg.groups) {
    for (const auto& member : group.proxies) {
      if (!known.count(member) && !isBuiltinTarget(member)) {
        result.error = "proxy group " + group.name + ": proxy " + member + " not found";
        return result;
      }
    }
  }
  cfg.indexNames();
  // A group that reaches itself through its members would loop every lookup.
  std::map<std::string, int> state;  // 1 visiting, 2 done
  // A depth-first walk over group members, which needs the indexes built just above. If A lists B
  // and B lists A, both are marked 1, and coming back to A while it is still 1 reports the loop.
  // Names that are not declared groups end the walk at once.
  std::function<bool(const std::string&)> cyclic = [&](const std::string& name) {
    const ProxyGroupDecl* g = cfg.findGroup(name);
    if (!g) return false;
    if (state[name] == 1) return true;
    if (state[name] == 2) return false;
    state[name] = 1;
    for (const auto& m : g->proxies) {
      if (cyclic(m)) return true;
    }
    // A finished group is not walked again, so groups shared by many others are expanded once.
    state[name] = 2;
    return false;
  };
  for (const auto& group : cfg.groups) {
    if (cyclic(group.name)) {
      result.error = "loop is detected in ProxyGroup " + group.name;
      return result;
    }
  }

  // Only rule providers are collected, so a RULE-SET rule that names a proxy provider is refused
  // as not found.
  std::set<std::string> ruleSets;
  for (const auto& p : cfg.providers) {
    if (!p.proxyProvider) ruleSets.insert(p.name);
  }
  if (doc.contains("rules") && !doc["rules"].is_null()) {
    if (!doc["rules"].is_array()) {
      result.error = "rules: not a list";
      return result;
    }
    size_t index = 0;
    for (const auto& r : doc["rules"]) {
      const std::string line = r.is_string() ? r.get<std::string>() : r.dump();
      auto rule = parseRule(line);
      if (!rule) {
        result.error = "rules[" + std::to_string(index) + "] [" + line + "] error: format invalid";
        return result;
      }
      if (!known.count(rule->target) && !isBuiltinTarget(rule->target)) {
        result.error = "rules[" + std::to_string(index) + "] [" + line + "] error: proxy [" +
                       rule->target + "] not found";
        return result;
      }
      if (rule->type == "RULE-SET" && !ruleSets.count(rule->payload)) {
        result.error = "rules[" + std::to_string(index) + "] [" + line + "] error: rule set [" +
                       rule->payload + "] not found";
        return result;
      }
      cfg.rules.push_back(*rule);
      // The index moves on only after a rule is accepted; every refusal returns first, so the
      // number in a message is that of the rule at fault, counted from zero.
      ++index;
    }
  }
  result.config = std::move(cfg);
  return result;
}

}  // namespace devcore
