#pragma once
// A temporary home with the development core up (connect, init,
// capabilities) and the service double signed in, for the profile and
// subscription tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "api/dev_service.h"
#include "models/profile.h"
#include "support/devcore/dev_core.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/local_http.h"

namespace quorvex::test {

bool spinUntil(const std::function<bool()>& done, int limitMs = 10000);

// A subscription the development core accepts, with one remote node.
QByteArray nodeConfig(const QString& node = QStringLiteral("node-a"));

// A local HTTP server on a free port of the loopback address.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalHttpServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  std::atomic<int> hits{0};
  std::string lastAgent;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class CoreHomeTest : public TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void startCore();
  void stopCore();

  QString profilesDir() const { return home_.supportDir() + "/profiles"; }
  QString binPath(qint64 id) const { return profilesDir() + QStringLiteral("/%1.bin").arg(id); }
  QString yamlPath(qint64 id) const { return profilesDir() + QStringLiteral("/%1.yaml").arg(id); }
  // The decrypted "<id>.bin"; empty when it does not open.
  QByteArray decryptBin(qint64 id);

  std::unique_ptr<LogCapture> logs_;
  bool coreStarted_ = false;
};

class ServiceDoubleTest : public CoreHomeTest {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override;
  void signIn();

  static std::unique_ptr<DevService> service_;
};

}  // namespace quorvex::test
