/*
 * Signs the demo account in through the service double and leaves its access and refresh tokens in
 * the context's SecureStorage.
 */
#include "api_test_support.h"

#include "secure_storage/secure_storage.h"

namespace quorvex::test {

std::unique_ptr<DevService> ApiDoubleTest::service_;

void ApiDoubleTest::signIn() {
  // Falls back to the first host only when the test has not chosen a working domain itself.
  if (!api().workingDomain()) api().setWorkingDomain(host(0));
  Json body{{"email", "demo@quorvex.test"}, {"password", "demo-password"}};
  ApiEnvelope env = waitRethrow(api().post("/client-api/v1/auth/login", body, std::nullopt, {}, false));
  ASSERT_EQ(env.code, 0) << env.message.toStdString();
  waitRethrow(context().service<SecureStorage>().saveTokens(
      QString::fromStdString(env.data["access_token"].get<std::string>()),
      QString::fromStdString(env.data["refresh_token"].get<std::string>())));
}

}  // namespace quorvex::test
