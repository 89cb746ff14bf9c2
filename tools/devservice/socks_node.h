#pragma once
// A local test node: a SOCKS5 server without authentication on 127.0.0.1
// that connects directly to where it is asked. The demo subscription's node
// points here, so the development core can reach the network through it.
#include <atomic>
#include <thread>

namespace devservice {

class SocksNode {
 public:
  ~SocksNode();
  // Binds 127.0.0.1:port (0: any free port); answers the bound port, 0 on failure.
  int start(int port);
  void stop();
  int port() const { return port_; }
  bool running() const { return running_; }

 private:
  void acceptLoop();
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace devservice
