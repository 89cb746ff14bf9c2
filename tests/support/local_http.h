#pragma once
// A local HTTP server's loop on a thread of its own. The thread is handed
// back once the loop runs: a stop that comes before the loop began is lost
// (the server does nothing when it is not running yet), and the join after
// it would wait for ever.
#include <httplib.h>

#include <chrono>
#include <thread>

namespace quorvex::test {

inline std::thread serveOnThread(httplib::Server& server) {
  std::thread loop([&server] { server.listen_after_bind(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return loop;
}

}  // namespace quorvex::test
