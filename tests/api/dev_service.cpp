/*
 * Runs the service double as a child process and learns its ports, CA and test URL by polling the
 * service.json it writes. Control calls then go over plain HTTP to the control port found there,
 * so they depend on a start that succeeded. Failures are reported through ADD_FAILURE and leave
 * the fields at their defaults, which is why callers check ok() first.
 */
#include "dev_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDeadlineTimer>
#include <QFile>
#include <optional>
#include <QThread>

namespace quorvex::test {

DevService::DevService(QStringList hosts, QStringList extraArguments, QString folderArg)
    : hosts_(std::move(hosts)) {
  const QString folder = folderArg.isEmpty() ? dir_.path() + "/service" : folderArg;
  // A caller's folder may still hold the service.json of an earlier run; the loop below would take
  // its ports for this run's.
  QFile::remove(folder + "/service.json");
  QStringList args{"--dir", folder, "--hosts", hosts_.join(','), "--exit-with-parent"};
  args += extraArguments;
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(QStringLiteral(QUORVEX_DEVSERVICE_PATH), args);
  if (!process_.waitForStarted(5000)) {
    ADD_FAILURE() << "QuorvexDevService did not start";
    return;
  }
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QFile f(folder + "/service.json");
    // The file can be absent or half written at this moment. Parsing without exceptions then
    // yields a discarded value, which is no object, and the loop tries again.
    if (f.open(QIODevice::ReadOnly)) {
      const auto doc = json::parse(f.readAll().toStdString(), nullptr, false);
      if (doc.is_object()) {
        port_ = doc.value("port", 0);
        controlPort_ = doc.value("control_port", 0);
        ca_ = QString::fromStdString(doc.value("ca", std::string()));
        testUrl_ = QString::fromStdString(doc.value("test_url", std::string()));
        nodePort_ = doc.value("node_port", 0);
        secondNodePort_ = doc.value("second_node_port", 0);
        return;
      }
    }
    // A child that has exited will write nothing more, so the wait ends here instead of using up
    // the ten seconds.
    if (process_.state() == QProcess::NotRunning) break;
    QThread::msleep(20);
  }
  ADD_FAILURE() << "QuorvexDevService wrote no service.json";
}

DevService::~DevService() { stop(); }

void DevService::stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
}

DevService::json DevService::control(const std::string& method, const std::string& path,
                                     const json& body) {
  httplib::Client client("127.0.0.1", controlPort_);
  // Generous: on a machine with every core busy the double's long request
  // record takes a while to write out.
  client.set_connection_timeout(30, 0);
  client.set_read_timeout(60, 0);
  std::optional<httplib::Result> res;
  // The first pass fills res, so it can be dereferenced after the loop. Only a missing response is
  // retried; an HTTP error status counts as an answer.
  for (int attempt = 0; attempt < 3 && !(res && *res); ++attempt)
    res.emplace(method == "GET" ? client.Get(path.c_str())
                                : client.Post(path.c_str(), body.is_null() ? "{}" : body.dump(), "application/json"));
  if (!*res) {
    ADD_FAILURE() << "control " << path << " unreachable";
    return json();
  }
  auto parsed = json::parse((*res)->body, nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

std::vector<DevService::json> DevService::requests(const std::string& path) {
  const auto list =
      control("GET", "/__control/requests" + (path.empty() ? std::string() : "?path=" + path));
  std::vector<json> out;
  if (list.is_array())
    for (const auto& r : list) out.push_back(r);
  return out;
}

}  // namespace quorvex::test
