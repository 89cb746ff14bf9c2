/*
 * Implements the shared fixtures: waiting on the event loop, starting and stopping the development
 * core, opening sealed profiles and signing in to the service double. Each fixture builds on the
 * one below it, so a derived SetUp calls its base first.
 */
#include "profiles_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/stored_session.h"
#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "platform/app_paths.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex::test {

std::unique_ptr<DevService> ServiceDoubleTest::service_;

// Keeps processing events while it waits, so work queued on this thread can finish. The condition
// is tested before the time, so one that already holds succeeds even with a limit of 0.
bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// The single argument fills both places marked %1, so the proxy and the group that selects it
// always carry the same name.
QByteArray nodeConfig(const QString& node) {
  return QStringLiteral(
             "proxies:\n"
             "  - {name: \"%1\", type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
             "password: pw}\n"
             "proxy-groups:\n"
             "  - {name: Proxy, type: select, proxies: [\"%1\"]}\n"
             "rules:\n"
             "  - MATCH,Proxy\n")
      .arg(node)
      .toUtf8();
}

void CoreHomeTest::SetUp() { logs_ = std::make_unique<LogCapture>(); }

void CoreHomeTest::TearDown() {
  auto& store = home_.context().service<SecureProfileStore>();
  // Background jobs still use the store and the temporary home, so they get time to finish before
  // the core stops.
  spinUntil([&] { return store.pendingBackgroundJobs() == 0; });
  stopCore();
  waitRethrow(AppPaths::instance().downloadsFolder().wait());
}

void CoreHomeTest::startCore() {
#ifdef QUORVEX_DEVCORE_PATH
  ASSERT_TRUE(startDevCoreIn(home_.context()));
  coreStarted_ = true;
#else
  GTEST_SKIP() << "no development core in this build";
#endif
}

void CoreHomeTest::stopCore() {
  if (!coreStarted_) return;
  // Cleared before stopping, so a test may stop the core itself and the call in TearDown then does
  // nothing.
  coreStarted_ = false;
  stopDevCoreIn(home_.context());
}

QByteArray CoreHomeTest::decryptBin(qint64 id) {
  try {
    const SecretBytes key =
        waitRethrow(home_.context().service<InstallationIdentity>().loadConfigEncryptionKey());
    return crypto::openAesGcm(readBytes(binPath(id)), key).view().toByteArray();
  } catch (...) {
    // A missing file, a wrong key and damaged content all end here as an empty result.
    return {};
  }
}

void ServiceDoubleTest::SetUp() {
  CoreHomeTest::SetUp();
  ASSERT_TRUE(service_ && service_->ok());
  // The service is shared by the whole suite, so what an earlier test left in it is reset.
  service_->reset();
  home_.context().service<ApiEndpointSettings>().setLocalRun(service_->localRun());
  withStoredSession(home_.context());
}

void ServiceDoubleTest::signIn() {
  auto& api = home_.context().service<ApiClient>();
  if (!api.workingDomain()) api.setWorkingDomain(service_->hosts().front());
  Json body{{"email", "demo@quorvex.test"}, {"password", "demo-password"}};
  ApiEnvelope env =
      waitRethrow(api.post("/client-api/v1/auth/login", body, std::nullopt, {}, false));
  // The tokens are read from the data below, so a refused login has to stop here.
  ASSERT_EQ(env.code, 0) << env.message.toStdString();
  waitRethrow(home_.context().service<SecureStorage>().saveTokens(
      QString::fromStdString(env.data["access_token"].get<std::string>()),
      QString::fromStdString(env.data["refresh_token"].get<std::string>())));
}

}  // namespace quorvex::test
