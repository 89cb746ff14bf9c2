// QuorvexDevService: a local HTTPS double of the Quorvex service API.
//
//   QuorvexDevService --dir <folder> [--hosts 127.0.0.2,127.0.0.3,...]
//       [--port N] [--control-port N] [--node-port N] [--fault <host>=<mode>]...
//       [--skew-window seconds] [--token-ttl seconds] [--signing-key text]
//       [--exit-with-parent] [--certificate-hosts 127.0.0.2,...] [--keep-state]
//       [--demo-status expired|disabled|traffic_exhausted] [--demo-renew-after N]
//       [--failover-on] [--extra-nodes N]
//
// Creates a test CA and a server certificate in <folder> (ca.pem, server.pem,
// server.key), listens with HTTPS on every host at one shared port (0: any
// free one), runs a SOCKS5 test node on 127.0.0.1 for the demo subscription,
// and writes <folder>/service.json once everything is bound:
//   {"port", "hosts", "control_port", "ca", "node_port", "second_node_port",
//    "test_url", "pid", "demo"}
// (node_port: the node of "香港 01", second_node_port: that of "日本 01")
// (test_url: a plain-HTTP /generate_204 on the control port, for delay tests).
// Point the client at it with
//   QUORVEX_API_HOSTS=<hosts> QUORVEX_API_PORT=<port> QUORVEX_API_CA=<folder>/ca.pem
// and sign in as demo@quorvex.test / demo-password.
//
// Fault modes per host: none, refuse, hang, http502, envelope503, html,
// malformed_catalog, redirect, redirect_away, drip (one byte every
// "drip_ms", 200 by default). The control API (plain HTTP, 127.0.0.1 only)
// lives under /__control/: state, fault, requests, requests/clear, mail,
// user, account, revision, rising-revisions, expire-tokens, revoke-refresh, clock, meta, update-release,
// order-paid, reset,
// uploads, binds, node (stop or start one demo line's node),
// answer (a crafted answer for one path: deep, padded, text),
// shutdown.
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "service.h"
#include "socks_node.h"

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

int usage(const char* why) {
  std::cerr << "QuorvexDevService: " << why << "\n"
            << "usage: QuorvexDevService --dir <folder> [--hosts a,b,...] [--port N]\n"
            << "       [--control-port N] [--node-port N] [--fault host=mode] [--skew-window s]\n"
            << "       [--token-ttl s] [--signing-key text]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devservice::Options options;
  options.hosts = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  options.signingKey = DEVSERVICE_SIGNING_KEY;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    try {
      if (a == "--dir") options.folder = value();
      else if (a == "--hosts") options.hosts = split(value());
      else if (a == "--certificate-hosts") options.certificateHosts = split(value());
      else if (a == "--port") options.port = std::stoi(value());
      else if (a == "--control-port") options.controlPort = std::stoi(value());
      else if (a == "--node-port") options.nodePort = std::stoi(value());
      else if (a == "--skew-window") options.skewWindowSeconds = std::stoi(value());
      else if (a == "--token-ttl") options.accessTokenTtlSeconds = std::stoi(value());
      else if (a == "--signing-key") options.signingKey = value();
      else if (a == "--demo-status") options.demoStatus = value();
      else if (a == "--demo-renew-after") options.demoRenewAfterInfo = std::stoi(value());
      else if (a == "--exit-with-parent") ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      else if (a == "--keep-state") options.keepState = true;
      else if (a == "--failover-on") options.failoverOn = true;
      else if (a == "--extra-nodes") options.extraNodes = std::max(0, std::min(200000, std::stoi(value())));
      else if (a == "--fault") {
        const std::string spec = value();
        const auto eq = spec.find('=');
        devservice::Fault f;
        if (eq == std::string::npos || !devservice::parseFault(spec.substr(eq + 1), f))
          return usage("bad --fault (host=mode)");
        options.initialFaults[spec.substr(0, eq)] = f;
      } else {
        return usage(("unknown argument " + a).c_str());
      }
    } catch (...) {
      return usage(("bad value for " + a).c_str());
    }
  }
  if (options.folder.empty()) return usage("--dir is required");
  if (options.hosts.empty()) return usage("no hosts");
  for (const auto& h : options.hosts)
    if (h.rfind("127.", 0) != 0) return usage("hosts must be loopback addresses (127.x.y.z)");

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // One node per demo line, so a test can stop one line and keep the other.
  std::array<devservice::SocksNode, 2> nodes;
  const std::array<int, 2> asked{options.nodePort, 0};
  // A kept state keeps its nodes' ports where they are free again.
  const std::array<int, 2> kept =
      options.keepState ? devservice::keptNodePorts(options.folder) : std::array<int, 2>{0, 0};
  std::array<int, 2> ports{0, 0};
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (asked[i] == 0 && kept[i] != 0) ports[i] = nodes[i].start(kept[i]);
    if (ports[i] == 0) ports[i] = nodes[i].start(asked[i]);
    if (ports[i] == 0) {
      std::cerr << "[devservice] cannot start the SOCKS5 test nodes\n";
      return 1;
    }
  }
  options.nodePort = ports[0];
  options.secondNodePort = ports[1];

  devservice::Service service(options);
  std::mutex nodeMutex;
  service.setNodeControl([&nodes, &ports, &nodeMutex](int node, bool running) {
    if (node < 0 || node >= int(nodes.size())) return false;
    std::lock_guard lock(nodeMutex);
    devservice::SocksNode& n = nodes[size_t(node)];
    if (!running) {
      n.stop();
      return true;
    }
    if (n.running()) return true;
    return n.start(ports[size_t(node)]) == ports[size_t(node)];
  });
  if (!service.start()) return 1;
  std::thread([&service, set] {
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
  }).detach();
  service.waitForStop();
  service.stop();
  for (auto& n : nodes) n.stop();
  return 0;
}
