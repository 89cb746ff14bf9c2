/*
 * Builds the core's configuration by writing the client's settings from the patch over a profile's
 * map. transformConfig runs the steps on one map, which the helpers edit in place. Client-only
 * keys are cleared first, so that the secret and the LAN ranges written later survive. The DNS
 * listener is bound once the DNS block has been chosen, whichever source it came from, and the
 * rule lines are joined last. A provider section, sniffer or rule list of the wrong shape throws
 * std::invalid_argument, while a single provider with an unusable path is dropped with a warning.
 */
#include "config_build/config_transform.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <optional>
#include <string_view>

#include "config_build/build_log.h"
#include "quorvex/build_secrets.h"

namespace quorvex {
namespace {

// Answers with one shared null when the key is missing, so a setting the patch lacks replaces the
// profile's value with an explicit null instead of leaving it. The static keeps the returned
// reference valid after the call.
const ConfigValue& patchValue(const ConfigValue& patch, const char* key) {
  static const ConfigValue nullValue;
  const ConfigValue* v = config::find(patch, key);
  return v ? *v : nullValue;
}

// A key present with a null value counts as missing: callers then put an empty map there or, for
// rules, take the list as empty.
bool absentOrNull(const ConfigValue& map, const char* key) {
  const ConfigValue* v = config::find(map, key);
  return !v || v->is_null();
}

// The DNS listener stays on the loopback address unless LAN access is on.
void bindDnsListenerLocally(ConfigValue& dns, bool allowLan) {
  ConfigValue* listen = config::find(dns, "listen");
  if (allowLan || !config::isText(listen)) return;
  const std::string& text = listen->get_ref<const std::string&>();
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return;
  std::string host = text.substr(0, colon);
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return;
  *listen = "127.0.0.1" + text.substr(colon);
}

// Lexically clean: "." parts and empty parts go; nullopt when a ".." part
// would leave the folder the path is read in.
std::optional<std::string> cleanRelative(std::string_view path) {
  std::string out;
  size_t start = 0;
  // When no slash is left, end becomes the size and start moves past it, which ends the loop.
  // "./a//b.yaml" gives "a/b.yaml".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Any ".." refuses the whole path, even in "a/../b.yaml", because parts are not resolved
    // against each other.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The path a provider may read: inside its folder, or nothing.
std::optional<std::string> confinedPath(const ConfigValue& path, const std::string& folder) {
  if (!path.is_string()) return std::nullopt;
  std::string_view text = path.get_ref<const std::string&>();
  // Code that reads C strings would stop at a NUL, so the path opened could differ from the one
  // checked here.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!text.empty() && text.front() == '/') {
    // The prefix ends in a slash so that a sibling folder does not match: for the folder
    // "/p/providers/7/rules", "/p/providers/7/rules-old/a" is refused, while
    // "/p/providers/7/rules/a" goes on as "a".
    const std::string prefix = folder + "/";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
  }
  auto inside = cleanRelative(text);
  if (!inside) return std::nullopt;
  return folder + "/" + *inside;
}

// HTTP providers download into a file named after their address; every
// other path, of any type, is confined to the same folder, and a provider
// whose path cannot be is dropped.
void pointProvidersAtFiles(ConfigValue& cfg, const char* key, const char* kind,
                           const TransformInput& in) {
  ConfigValue* providers = config::find(cfg, key);
  if (!providers || providers->is_null()) return;
  if (!providers->is_object()) throw std::invalid_argument(std::string(key) + " is not a map");
  const std::string folder = providerFolder(in.profilesDir, in.profileId, kind);
  // Names are collected here and erased after the loop, because erasing an entry during the walk
  // would invalidate the iterator in use.
  std::vector<std::string> refused;
  for (auto it = providers->begin(); it != providers->end(); ++it) {
    ConfigValue& p = it.value();
    const ConfigValue* type = config::find(p, "type");
    const ConfigValue* url = config::find(p, "url");
    // An http provider with an address gets its path from that address, whatever the profile
    // wrote; one without an address goes on to the path check.
    if (config::isText(type) && type->get<std::string>() == "http" && url && !url->is_null()) {
      p["path"] = providerFilePath(in.profilesDir, in.profileId, kind, config::textForm(url));
      continue;
    }
    ConfigValue* path = config::find(p, "path");
    // Without a path there is nothing to confine and the entry stays; a path that is not text is
    // refused.
    if (!path) continue;
    if (auto confined = confinedPath(*path, folder))
      *path = std::move(*confined);
    else
      refused.push_back(it.key());
  }
  for (const auto& name : refused) {
    providers->erase(name);
    buildLog(std::string("[config-transform] ") + key + " entry dropped: its path leaves " +
                 "the profile's provider folder",
             LogLevel::warning);
  }
}

// Keys with which a profile could open a listener or a control endpoint;
// only the client's own settings may set them.
constexpr const char* kClientOnlyKeys[] = {"listeners",
                                           "tunnels",
                                           "external-controller-unix",
                                           "external-controller-tls",
                                           "external-controller-pipe",
                                           "external-doh-server",
                                           "authentication",
                                           "skip-auth-prefixes",
                                           "lan-allowed-ips",
                                           "lan-disallowed-ips",
                                           "tls",
                                           "secret",
                                           "bind-address"};

// Private, link-local, carrier-grade NAT and unique-local ranges, and
// loopback for the client and this machine's own programs.
constexpr const char* kLanPeerRanges[] = {"127.0.0.0/8",   "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                                          "169.254.0.0/16", "100.64.0.0/10", "::1/128", "fc00::/7",
                                          "fe80::/10"};

void keepEndpointsToTheClient(ConfigValue& cfg, const ConfigValue& patch, bool allowLan) {
  std::string dropped;
  for (const char* key : kClientOnlyKeys) {
    // Noted before the erase, so that the warning can name keys the profile set and the patch did
    // not replace.
    const bool fromProfile = cfg.contains(key);
    cfg.erase(key);
    // The controller's secret is written below, from the sealed one only.
    const ConfigValue* asked =
        std::string_view(key) == "secret" ? nullptr : config::find(patch, key);
    const bool lanOnly = std::string_view(key) == "bind-address";
    if (asked && !asked->is_null() && (!lanOnly || allowLan)) {
      cfg[key] = *asked;
    } else if (fromProfile) {
      if (!dropped.empty()) dropped += ", ";
      dropped += key;
    }
  }
  if (!dropped.empty())
    buildLog("[config-transform] dropped from the profile: " + dropped, LogLevel::warning);
}

}  // namespace

// With "/p", 7 and "rules" this gives "/p/providers/7/rules". confinedPath compares against the
// same text, so this layout decides which absolute paths are accepted.
std::string providerFolder(const std::string& profilesDir, int64_t profileId,
                           const std::string& kind) {
  return profilesDir + "/providers/" + std::to_string(profileId) + "/" + kind;
}

std::string providerFilePath(const std::string& profilesDir, int64_t profileId,
                             const std::string& kind, const std::string& url) {
  // The digest serves as a file name: 32 hex characters, without the slashes of an address. Equal
  // addresses of one kind in a profile share a file.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Md5).toHex();
  return providerFolder(profilesDir, profileId, kind) + "/" + digest.toStdString();
}

ConfigValue splitAddressList(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == ';') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.size() < 2) return text;
  return ConfigValue(parts);
}

ConfigValue tunForCore(const ConfigValue& tun) {
  ConfigValue t = tun.is_object() ? tun : ConfigValue::object();
  t["auto-route"] = true;
  t["route-address"] = ConfigValue::array();
  return t;
}

std::string clientUserAgent(const std::string& version) {
  // The product's own name first; subscription servers look for the
  // compatibility token.
  return "Quorvex/v" + version + " " + std::string(BuildSettings::userAgentCompatToken) +
         " Platform/linux";
}

ConfigValue transformConfig(TransformInput in) {
  // Only the configuration is moved out of the input; the patch is read by reference to the end,
  // and later steps still use the input's other fields.
  ConfigValue cfg = in.config.is_object() ? std::move(in.config) : ConfigValue::object();
  const ConfigValue& patch = in.patch;

  std::string controller = config::textForm(config::find(patch, "external-controller"));
  if (!controller.empty() && in.controllerSecret.empty()) {
    buildLog("[config-transform] external controller requested without a secret; kept closed",
             LogLevel::warning);
    controller.clear();
  }
  const ConfigValue* allowLanValue = config::find(patch, "allow-lan");
  // Only a boolean true turns LAN access on; a missing key, a null or the text "true" counts as
  // off.
  const bool allowLan = allowLanValue && allowLanValue->is_boolean() && allowLanValue->get<bool>();
  keepEndpointsToTheClient(cfg, patch, allowLan);
  cfg["external-controller"] = controller;
  // Has to follow keepEndpointsToTheClient, which erases "secret".
  if (!controller.empty()) cfg["secret"] = in.controllerSecret;
  cfg["external-ui"] = "";
  cfg["interface-name"] = "";
  cfg["external-ui-url"] = "";
  cfg["tcp-concurrent"] = patchValue(patch, "tcp-concurrent");
  cfg["unified-delay"] = patchValue(patch, "unified-delay");
  cfg["ipv6"] = patchValue(patch, "ipv6");
  cfg["log-level"] = patchValue(patch, "log-level");
  cfg["port"] = 0;
  cfg["socks-port"] = 0;
  for (const char* key : {"keep-alive-interval", "mixed-port", "port", "socks-port", "redir-port",
                          "tproxy-port", "find-process-mode", "allow-lan", "mode"})
    cfg[key] = patchValue(patch, key);

  if (absentOrNull(cfg, "tun")) cfg["tun"] = ConfigValue::object();
  {
    const ConfigValue& tun = patchValue(patch, "tun");
    ConfigValue& target = cfg["tun"];
    // Only these keys are replaced; others in the profile's own block stay.
    for (const char* key :
         {"enable", "device", "dns-hijack", "stack", "route-address", "auto-route"})
      target[key] = patchValue(tun, key);
  }
  cfg["geodata-loader"] = patchValue(patch, "geodata-loader");

  if (ConfigValue* sniffer = config::find(cfg, "sniffer"); sniffer && !sniffer->is_null()) {
    if (!sniffer->is_object()) throw std::invalid_argument("sniffer is not a map");
    ConfigValue* sniff = config::find(*sniffer, "sniff");
    if (sniff && !sniff->is_null()) {
      if (!sniff->is_object()) throw std::invalid_argument("sniffer.sniff is not a map");
      for (auto it = sniff->begin(); it != sniff->end(); ++it) {
        ConfigValue* ports = config::find(it.value(), "ports");
        if (!config::isList(ports)) continue;
        // Port numbers become texts, so a list holds a single type: [443, "8080-8880"] turns into
        // ["443", "8080-8880"].
        ConfigValue texts = ConfigValue::array();
        for (const auto& p : *ports) texts.push_back(config::textForm(&p));
        *ports = std::move(texts);
      }
    }
  }

  if (absentOrNull(cfg, "profile")) cfg["profile"] = ConfigValue::object();
  pointProvidersAtFiles(cfg, "proxy-providers", "proxies", in);
  pointProvidersAtFiles(cfg, "rule-providers", "rules", in);
  cfg["profile"]["store-selected"] = false;
  cfg["geox-url"] = patchValue(patch, "geox-url");
  const ConfigValue* ua = config::find(patch, "global-ua");
  cfg["global-ua"] = config::isText(ua) ? *ua : ConfigValue(in.userAgent);

  if (absentOrNull(cfg, "hosts")) cfg["hosts"] = ConfigValue::object();
  if (const ConfigValue* hosts = config::find(patch, "hosts"); config::isMap(hosts)) {
    // Merged by name: a patch entry replaces the profile's entry of the same name, and the
    // profile's other hosts stay.
    for (auto it = hosts->begin(); it != hosts->end(); ++it)
      cfg["hosts"][it.key()] = splitAddressList(config::textForm(&it.value()));
  }

  if (absentOrNull(cfg, "dns")) cfg["dns"] = ConfigValue::object();
  {
    const ConfigValue* enable = config::find(cfg["dns"], "enable");
    const bool profileDnsOn = enable && enable->is_boolean() && enable->get<bool>();
    if (in.overrideDns || !profileDnsOn) {
      ConfigValue record = patchValue(patch, "dns");
      if (!record.is_object()) record = ConfigValue::object();
      if (!profileDnsOn) {
        ConfigValue& ns = record["nameserver"];
        if (!ns.is_array()) ns = ConfigValue::array();
        ns.push_back("system://");
      }
      ConfigValue policy = ConfigValue::object();
      if (const ConfigValue* p = config::find(record, "nameserver-policy"); config::isMap(p))
        for (auto it = p->begin(); it != p->end(); ++it)
          policy[it.key()] = splitAddressList(config::textForm(&it.value()));
      record["nameserver-policy"] = std::move(policy);
      cfg["dns"] = std::move(record);
    }
  }
  if (in.appendSystemDns) {
    ConfigValue& dns = cfg["dns"];
    const ConfigValue* ns = config::find(dns, "nameserver");
    auto list = ns ? config::textList(ns) : std::vector<std::string>{};
    if (!list) throw std::invalid_argument("dns.nameserver is not a list of texts");
    if (std::find(list->begin(), list->end(), "system://") == list->end()) {
      list->push_back("system://");
      dns["nameserver"] = *list;
    }
  }
  if (cfg["dns"].is_object()) bindDnsListenerLocally(cfg["dns"], allowLan);

  std::vector<std::string> profileRules;
  if (!absentOrNull(cfg, "rules")) {
    auto list = config::textList(config::find(cfg, "rules"));
    if (!list) throw std::invalid_argument("rules is not a list of texts");
    profileRules = std::move(*list);
  }
  cfg.erase("rules");
  ConfigValue rules = ConfigValue::array();
  if (!in.entries.empty()) {
    // Slots are byte ranges, so they are taken from the UTF-8 lines kept here.
    std::vector<std::string> lines;
    std::vector<RuleTargetSlot> targetSlots;
    bool anyMatch = false;
    for (const auto& e : in.entries) {
      lines.push_back(e.value.toStdString());
      targetSlots.push_back(locateRuleTarget(lines.back()));
      anyMatch = anyMatch ||
                 (targetSlots.back().target && upperAscii(*targetSlots.back().target) == "MATCH");
    }
    std::optional<std::string> matchTarget;
    // The profile's last MATCH rule with a target decides, and it is looked for only when an entry
    // needs it. If that rule is "MATCH,Proxy", the entry "DOMAIN-SUFFIX,a.com,MATCH" becomes
    // "DOMAIN-SUFFIX,a.com,Proxy". Without such a rule, entries keep their literal MATCH.
    if (anyMatch) {
      for (auto it = profileRules.rbegin(); it != profileRules.rend(); ++it) {
        RuleTargetSlot s = locateRuleTarget(*it);
        if (s.type == "MATCH" && s.target && !s.target->empty()) {
          matchTarget = s.target;
          break;
        }
      }
    }
    for (size_t i = 0; i < in.entries.size(); ++i) {
      const RuleTargetSlot& s = targetSlots[i];
      // Only the target is replaced: the line keeps its own type and flags.
      if (matchTarget && s.target && upperAscii(*s.target) == "MATCH" && s.begin > 0)
        rules.push_back(replaceRuleTarget(lines[i], s, *matchTarget));
      else
        rules.push_back(std::move(lines[i]));
    }
  }
  // Shared on the LAN, the proxy still answers only peers of the local
  // networks (and this machine), never the open internet. Written with
  // sharing off too: sharing turned on later by a live update keeps the
  // configuration's ranges, and a core without any admits every address.
  {
    ConfigValue ranges = ConfigValue::array();
    for (const char* range : kLanPeerRanges) ranges.push_back(range);
    cfg["lan-allowed-ips"] = std::move(ranges);
  }
  // Appended after the client's lines, so that a catch-all rule of the profile cannot come before
  // them.
  for (auto& r : profileRules) rules.push_back(std::move(r));
  cfg["rules"] = std::move(rules);
  return cfg;
}

}  // namespace quorvex
