/*
 * Assembles the YAML text of a whole profile by appending one section after another. The name of
 * node i follows from i alone, and the group sections build the same name again to refer to it.
 * That expression stands in four places, which have to change together or groups will point at
 * nodes that do not exist.
 */
#pragma once
// A subscription shaped like the service's: nodes of mixed types with region
// names, information pseudo-nodes, region and function groups, rule
// providers, a DNS block and a long rule list. Deterministic for a given size.
#include <string>

namespace quorvex::sample {

// The two information entries come on top of `nodes`, which must not be negative because it is
// cast to size_t for the reserve.
inline std::string subscriptionYaml(int nodes, int groups) {
  static const char* regions[] = {"香港",   "日本",         "美国",       "新加坡", "台湾",
                                  "洛杉矶", "【专线】迪拜", "[BGP] 东京", "英国",   "德国"};
  static const char* types[] = {"ss", "vmess", "trojan", "ssr", "vless", "hysteria2"};
  std::string y;
  y.reserve(static_cast<size_t>(nodes) * 400);
  y += "mixed-port: 7891\nport: 7892\nallow-lan: true\nmode: rule\nlog-level: info\n"
       "external-controller: 0.0.0.0:9090\nsecret: ''\n";
  y += "dns:\n  enable: true\n  listen: 0.0.0.0:53\n  enhanced-mode: fake-ip\n"
       "  fake-ip-range: 198.18.0.1/16\n  fake-ip-filter: ['*.lan', 'bad..entry', "
       "'+.msftconnecttest.com']\n"
       "  nameserver: [https://doh.pub/dns-query, 223.5.5.5]\n  fallback: [tls://8.8.4.4]\n"
       "  fallback-filter: {geoip: true, domain: ['+.google.com']}\n"
       "  nameserver-policy: {'geosite:cn': 223.5.5.5, '*.corp.example': 10.0.0.1}\n";
  y += "proxies:\n";
  y += "  - {name: '剩余流量：123.4 GB', type: ss, server: 0.0.0.1, port: 1, cipher: aes-128-gcm, "
       "password: x}\n";
  y += "  - {name: '套餐到期：2030-01-01', type: ss, server: 0.0.0.2, port: 1, cipher: "
       "aes-128-gcm, password: x}\n";
  // Region and type repeat at different lengths, ten and six, so their pairing recurs after 30
  // nodes. Node 7 is a vmess entry named "【专线】迪拜 IEPL 7"; the number keeps names distinct.
  for (int i = 0; i < nodes; ++i) {
    const std::string n = std::to_string(i);
    const char* type = types[i % 6];
    y += "  - name: \"" + std::string(regions[i % 10]) + " " + (i % 3 ? "IEPL " : "") + n + "\"\n";
    y += "    type: " + std::string(type) + "\n";
    y += "    server: n" + n +
         ".nodes.example.net\n    port: " + std::to_string(10000 + i % 50000) + "\n";
    y += "    udp: true\n";
    // Of the six types this picks ss and ssr.
    if (type[1] == 's' || type[0] == 's') {
      y += "    cipher: chacha20-ietf-poly1305\n    password: \"p@ss:" + n + "#x\"\n";
    }
    if (std::string(type) == "vmess" || std::string(type) == "vless") {
      // Pads the number to twelve digits, so node 42 gets ten zeros before it. The min keeps the
      // unsigned subtraction from wrapping if the number were longer.
      y += "    uuid: 0b7a3c54-1b2e-4d2c-9a35-" +
           std::string(12 - std::min<size_t>(12, n.size()), '0') + n + "\n";
      y += "    alterId: 0\n    network: ws\n    ws-opts:\n      path: /ray?ed=2048\n      "
           "headers: {Host: cdn.example.com}\n";
    }
    if (std::string(type) == "trojan" || std::string(type) == "hysteria2") {
      y += "    sni: sni.example.com\n    skip-cert-verify: false\n    alpn: [h2, http/1.1]\n";
    }
    if (std::string(type) == "ssr")
      y += "    protocol: auth_aes128_md5\n    obfs: tls1.2_ticket_auth\n";
  }
  y += "proxy-groups:\n";
  y += "  - name: 🚀 节点选择\n    type: select\n    proxies:\n      - ♻️ 自动选择\n";
  for (int i = 0; i < nodes; ++i)
    y += "      - \"" + std::string(regions[i % 10]) + " " + (i % 3 ? "IEPL " : "") +
         std::to_string(i) + "\"\n";
  y += "  - name: ♻️ 自动选择\n    type: url-test\n    url: "
       "http://www.gstatic.com/generate_204\n"
       "    interval: 300\n    proxies:\n";
  for (int i = 0; i < nodes; i += 2)
    y += "      - \"" + std::string(regions[i % 10]) + " " + (i % 3 ? "IEPL " : "") +
         std::to_string(i) + "\"\n";
  y += "  - {name: '⚠️ 到期提醒', type: select, proxies: ['剩余流量：123.4 GB']}\n";
  // Starts at 3 because three groups are already written above, which makes `groups` the total
  // from three upwards.
  for (int g = 3; g < groups; ++g) {
    y += "  - name: 分组 " + std::to_string(g) + "\n    type: " + (g % 2 ? "select" : "fallback") +
         "\n    proxies:\n      - 🚀 节点选择\n      - DIRECT\n";
    // With groups = 5, group 3 takes nodes 3, 8, 13 and so on.
    for (int i = g; i < nodes; i += groups)
      y += "      - \"" + std::string(regions[i % 10]) + " " + (i % 3 ? "IEPL " : "") +
           std::to_string(i) + "\"\n";
  }
  y += "rule-providers:\n"
       "  reject: {type: http, behavior: domain, url: 'https://rules.example.com/reject.txt', "
       "path: ./ruleset/reject.yaml, interval: 86400}\n"
       "  local: {type: file, behavior: classical, path: ./ruleset/local.yaml}\n";
  y += "rules:\n  - RULE-SET,reject,REJECT\n";
  // Integer division: 12 nodes give two of these rules. The catch-all MATCH comes last because
  // rules are tried from the top.
  for (int i = 0; i < nodes / 5; ++i)
    y += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example.org,🚀 节点选择\n";
  y += "  - GEOIP,CN,DIRECT\n  - MATCH,🚀 节点选择\n";
  return y;
}

}  // namespace quorvex::sample
