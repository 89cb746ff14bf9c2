/*
 * Adds two things to a profile's configuration: a default sniffer block and a list of address
 * ranges the TUN should not route. Both injectors edit the configuration in place and turn a
 * standard exception into a logged warning, so the build goes on. The sniffer step gives way to a
 * block the profile already has, while the TUN step merges its ranges into what it finds.
 */
#include "config_build/sniffer_tun.h"

#include <set>

#include "config_build/build_log.h"

namespace quorvex {

ConfigValue injectedSnifferBlock(bool overrideDestination) {
  ConfigValue tls = ConfigValue::object();
  tls["ports"] = ConfigValue::array({443, 8443});
  tls["override-destination"] = overrideDestination;
  ConfigValue http = ConfigValue::object();
  http["ports"] = ConfigValue::array({80, 8080, 8880});
  http["override-destination"] = overrideDestination;
  ConfigValue sniff = ConfigValue::object();
  sniff["TLS"] = std::move(tls);
  sniff["HTTP"] = std::move(http);
  ConfigValue block = ConfigValue::object();
  block["enable"] = true;
  block["override-destination"] = overrideDestination;
  block["force-dns-mapping"] = true;
  block["parse-pure-ip"] = true;
  block["sniff"] = std::move(sniff);
  block["skip-domain"] =
      ConfigValue::array({"+.push.apple.com", "+.apple.com", "Mijia Cloud", "dl.google.com"});
  return block;
}

void injectSniffer(ConfigValue& config, bool remoteEnabled, bool overrideDestination) {
  try {
    if (!remoteEnabled) return;
    const ConfigValue* own = config::find(config, "sniffer");
    // An empty map or a value of another type counts as no sniffer and is replaced. A map with
    // even one key is kept whole, so a profile that only sets enable to false keeps its choice.
    if (config::isMap(own) && !own->empty()) return;
    config["sniffer"] = injectedSnifferBlock(overrideDestination);
    buildLogOnce(BuildLogOnceKey::sniffer, overrideDestination
                                               ? "[sniffer] injected (override=true)"
                                               : "[sniffer] injected (override=false)");
  } catch (const std::exception& e) {
    buildLog(std::string("[sniffer] inject failed, fail-open: ") + e.what(),
             LogLevel::warning);
  }
}

const std::vector<std::string>& tunRouteExclusions() {
  static const std::vector<std::string> ranges = {
      "10.0.0.0/8",     "100.64.0.0/10", "169.254.0.0/16",    "172.16.0.0/12",
      "192.168.0.0/16", "224.0.0.0/4",   "255.255.255.255/32"};
  return ranges;
}

void injectTunRouteExclusions(ConfigValue& config) {
  try {
    const ConfigValue* existing = config::find(config, "tun");
    // The work is done on a copy that is put back at the end, so a throw on the way leaves the
    // configuration untouched. The profile's other tun keys survive; a tun that is not a map
    // starts afresh.
    ConfigValue tun = config::isMap(existing) ? *existing : ConfigValue::object();
    const ConfigValue* current = config::find(tun, "route-exclude-address");
    ConfigValue list = config::isList(current) ? *current : ConfigValue::array();
    std::set<std::string> seen;
    for (const auto& e : list) seen.insert(config::lowerAscii(config::textForm(&e)));
    for (const auto& range : tunRouteExclusions())
      if (seen.insert(config::lowerAscii(range)).second) list.push_back(range);
    // Has to be built before the list is moved into tun below.
    std::string line = "[tun-bypass] desktop: injected route-exclude-address (" +
                       std::to_string(list.size()) + " entries: ";
    for (size_t i = 0; i < list.size() && i < 4; ++i) {
      if (i) line += ", ";
      line += config::textForm(&list[i]);
    }
    line += "...)";
    tun["route-exclude-address"] = std::move(list);
    config["tun"] = std::move(tun);
    buildLogOnce(BuildLogOnceKey::tunBypass, line);
  } catch (const std::exception& e) {
    buildLog(std::string("[tun-bypass] inject failed, fail-open: ") + e.what(),
             LogLevel::warning);
  }
}

}  // namespace quorvex
