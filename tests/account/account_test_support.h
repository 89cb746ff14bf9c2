#pragma once
// The accounts suites' fixture: the service double as a child process, a
// fresh home with the real secure storage and preferences, and the session
// owner wired into the API client.
#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <functional>
#include <string>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "api/api_transport.h"
#include "api_test_support.h"
#include "platform/preferences_store.h"
#include "secure_storage/auth_blob/secure_blob_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex::test {

inline const QString kDemoEmail = QStringLiteral("demo@quorvex.test");
inline const QString kDemoPassword = QStringLiteral("demo-password");
inline const QString kDemoInvite = QStringLiteral("DEMO2024");

// Forwards to the real transport and rewrites the envelope of answers whose
// URL ends with `path`, as a service answering otherwise would.
class EnvelopeRewrite final : public ApiTransport {
 public:
  EnvelopeRewrite(const ApiEndpointSettings& settings, QString path, std::function<void(Json&)> rewrite)
      : real_(settings), path_(std::move(path)), rewrite_(std::move(rewrite)) {}
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override {
    const bool hit = exchange.url.section('?', 0, 0).endsWith(path_);
    auto forward = real_.send(std::move(exchange));
    HttpAnswer answer = co_await std::move(forward);
    if (hit) {
      Json env = Json::parse(answer.body.toStdString());
      rewrite_(env);
      answer.body = QByteArray::fromStdString(env.dump());
    }
    co_return answer;
  }

 private:
  QtApiTransport real_;
  QString path_;
  std::function<void(Json&)> rewrite_;
};

class AccountDoubleTest : public ApiDoubleTest {
 protected:
  void SetUp() override {
    ApiDoubleTest::SetUp();
    api().setWorkingDomain(host(0));
    api().setSessionPort(&auth());
  }
  void TearDown() override { api().setSessionPort(nullptr); }

  AuthService& auth() { return context().service<AuthService>(); }
  SecureStorage& storage() { return context().service<SecureStorage>(); }
  PreferencesStore& prefs() { return context().service<PreferencesStore>(); }
  // A value the storage keeps sealed, opened as its readers open it.
  std::optional<QString> unsealed(const QString& key) {
    return waitRethrow(storage().readSealedPreference(key)).text;
  }

  ApiEnvelope signInAs(const QString& email, const QString& password) {
    return waitRethrow(auth().signIn(email, password, std::nullopt, std::nullopt));
  }
  ApiEnvelope signInDemo() { return signInAs(kDemoEmail, kDemoPassword); }

  // The code the double e-mailed to `email` for `type`, or "" with none.
  QString mailedCode(const QString& email, const QString& type) {
    const auto j = service().control(
        "GET", "/__control/mail?email=" + email.toStdString() + "&type=" + type.toStdString());
    return j.contains("code") ? QString::fromStdString(j["code"].get<std::string>()) : QString();
  }
  // A new account on the double through the client's own requests.
  RegistrationResult registerNew(const QString& email, const QString& password = "secret-1") {
    const ApiEnvelope sent = waitRethrow(auth().sendVerifyCode(email, "register"));
    EXPECT_EQ(sent.code, 0) << sent.message.toStdString();
    return waitRethrow(auth().registerAccount(email, password, kDemoInvite, mailedCode(email, "register")));
  }

  bool authBinExists() const { return QFile::exists(home_.supportDir() + "/" + kAuthBlobFileName); }
  void waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
  }
  size_t requestsTo(const std::string& path) { return service().requests(path).size(); }
};

}  // namespace quorvex::test
