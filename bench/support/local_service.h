#pragma once
// The service double as a child process in a folder of its own, read back
// from its service.json, for benchmarks that talk to it over HTTPS.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>
#include <nlohmann/json.hpp>

#include "api/api_endpoint_settings.h"

namespace quorvex::bench {

class LocalService {
 public:
  // `extra`: more of the double's options ("--extra-nodes", "50000").
  LocalService(const QString& folder, QStringList hosts = {"127.0.0.2", "127.0.0.3"}, QStringList extra = {}) {
#ifdef QUORVEX_DEVSERVICE_PATH
    process_.start(QStringLiteral(QUORVEX_DEVSERVICE_PATH),
                   QStringList{"--dir", folder, "--hosts", hosts.join(','), "--exit-with-parent"} + extra);
    for (int i = 0; i < 500 && !ok(); ++i) {
      QFile f(folder + "/service.json");
      if (f.open(QIODevice::ReadOnly)) {
        auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        if (doc.is_object()) {
          run_.hosts = hosts;
          run_.port = doc.value("port", 0);
          run_.caFile = QString::fromStdString(doc.value("ca", std::string()));
          ok_ = run_.port > 0;
        }
      }
      if (!ok()) QThread::msleep(20);
    }
#else
    Q_UNUSED(folder);
    Q_UNUSED(hosts);
    Q_UNUSED(extra);
#endif
  }
  ~LocalService() {
    process_.terminate();
    process_.waitForFinished(3000);
  }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  bool ok() const { return ok_; }
  const ApiLocalRun& run() const { return run_; }

 private:
  QProcess process_;
  ApiLocalRun run_;
  bool ok_ = false;
};

// A home under `dir` and the double's address, as the client reads them
// from its environment.
inline QProcessEnvironment homeEnvironment(const QString& dir, const ApiLocalRun& service) {
  QProcessEnvironment env;
  env.insert("HOME", dir + "/home");
  env.insert("XDG_DATA_HOME", dir + "/home/.local/share");
  env.insert("XDG_CACHE_HOME", dir + "/home/.cache");
  env.insert("TMPDIR", dir + "/tmp");
  env.insert("QUORVEX_API_HOSTS", service.hosts.join(','));
  env.insert("QUORVEX_API_PORT", QString::number(service.port));
  env.insert("QUORVEX_API_CA", service.caFile);
  return env;
}

}  // namespace quorvex::bench
