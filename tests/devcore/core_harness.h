#pragma once
// Runs the real QuorvexCore against a Unix socket of the test and speaks raw
// JSON lines to it, the way the client does.
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/local_ports.h"

namespace devcore::test {

using json = nlohmann::ordered_json;

class CoreHarness {
 public:
  CoreHarness();
  ~CoreHarness();

  QString dir() const { return dir_.path(); }
  QString home() const { return dir_.path() + "/home"; }
  QProcessEnvironment& env() { return env_; }

  // Starts the core; false when it did not connect back in time.
  bool start(int connectTimeoutMs = 10000);
  // Starts it and runs initClash with home(); a config text, when given, is
  // written to home()/config.yaml and set up.
  bool startInitialized(const std::string& configYaml = "");

  // Sends a raw line (a line feed is added), or bytes as they are.
  void sendRaw(const QByteArray& line);
  void sendBytes(const QByteArray& bytes);
  // The result with this id, already received or arriving within the wait.
  std::optional<json> awaitId(const std::string& id, int timeoutMs);
  std::string send(const std::string& method, const json& data);
  // The result for this call, or none after the wait.
  std::optional<json> call(const std::string& method, const json& data = nullptr,
                           int timeoutMs = 5000);
  // Data of the result; throws when no answer came.
  json ask(const std::string& method, const json& data = nullptr, int timeoutMs = 5000);
  // The next pushed event of the type, or none after the wait.
  std::optional<json> waitEvent(const std::string& type, int timeoutMs = 5000);

  void writeHomeFile(const QString& name, const std::string& text);
  bool waitExit(int timeoutMs = 5000);
  QProcess& process() { return process_; }
  qint64 pid() const { return pid_; }
  bool linkOpen() const;
  void closeLink();

 private:
  std::optional<json> readMessage(int timeoutMs);

  QTemporaryDir dir_;
  QProcessEnvironment env_;
  QLocalServer server_;
  QLocalSocket* link_ = nullptr;
  QProcess process_;
  QByteArray buffer_;
  std::deque<json> pending_;
  int counter_ = 0;
  qint64 pid_ = 0;
};

// A TCP port that was free a moment ago.
using quorvex::test::freePort;

// A loopback port held bound but never listening: connects to it are refused,
// and no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  quint16 port() const { return port_; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

}  // namespace devcore::test
