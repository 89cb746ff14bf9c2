/*
 * Answers a few fixed paths over loopback HTTP from construction to destruction, on a port the
 * system picks. Tests build their addresses with url(), so no port number is written down
 * anywhere.
 */
#pragma once
// A local HTTP origin on its own thread for the core to reach.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include "support/local_http.h"

namespace devcore::test {

class Origin {
 public:
  Origin() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "text/plain");
    });
    server_.Get("/gen204",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/provider", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("subscription-userinfo", "upload=1; download=2; total=30; expire=4");
      res.set_content("proxies:\n  - {name: R1, type: socks5, server: 127.0.0.1, port: 1}\n",
                      "text/yaml");
    });
    // Takes 2.5 s, so a delay test with a 500 ms time-out has to give up long before the answer
    // comes.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before serving starts, and the constructor returns once the server runs,
    // so a test can connect at once.
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Origin() {
    // stop() ends the serving loop; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace devcore::test
