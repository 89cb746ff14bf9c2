#pragma once
// QuorvexDevService as a real child process for the API tests: started in a
// temporary folder, read back from its service.json, steered through its
// control API, killed when the suite ends.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_endpoint_settings.h"

namespace quorvex::test {

class DevService {
 public:
  using json = nlohmann::ordered_json;

  // Starts the double on `hosts` (each 127.x.y.z); fails the test on error.
  // `folder`, when given, is the double's own folder (kept by the caller).
  explicit DevService(QStringList hosts = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
                      QStringList extraArguments = {}, QString folder = {});
  ~DevService();

  bool ok() const { return port_ > 0; }
  // Ends the double as its parent would (SIGTERM) and waits for it.
  void stop();
  int port() const { return port_; }
  const QStringList& hosts() const { return hosts_; }
  QString caFile() const { return ca_; }
  // The plain-HTTP delay-test address on loopback that service.json names.
  QString testUrl() const { return testUrl_; }
  // The SOCKS5 test nodes the subscription names: "香港 01"'s and "日本 01"'s.
  int nodePort() const { return nodePort_; }
  int secondNodePort() const { return secondNodePort_; }
  // Stops or starts again one demo line's node ("香港 01", "日本 01").
  void setNodeRunning(const std::string& line, bool running) {
    control("POST", "/__control/node", {{"line", line}, {"running", running}});
  }
  ApiLocalRun localRun() const { return ApiLocalRun{hosts_, port_, ca_}; }

  json control(const std::string& method, const std::string& path, const json& body = {});
  // Recorded requests, optionally only those of one path.
  std::vector<json> requests(const std::string& path = {});
  void reset() { control("POST", "/__control/reset"); }
  void setFault(const QString& host, const std::string& mode) {
    control("POST", "/__control/fault", {{"host", host.toStdString()}, {"mode", mode}});
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QStringList hosts_;
  int port_ = 0;
  int controlPort_ = 0;
  QString ca_;
  QString testUrl_;
  int nodePort_ = 0;
  int secondNodePort_ = 0;
};

}  // namespace quorvex::test
