#pragma once
// One service double per suite and a fresh home, context and ApiClient
// pointed at it per test.
#include <gtest/gtest.h>

#include <memory>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "stored_session.h"
#include "dev_service.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {

class ApiDoubleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(service_ && service_->ok());
    service_->reset();
    settings().setLocalRun(service_->localRun());
  }

  DevService& service() { return *service_; }
  AppContext& context() { return home_.context(); }
  ApiEndpointSettings& settings() { return context().service<ApiEndpointSettings>(); }
  ApiClient& api() { return withStoredSession(context()); }
  QString host(int i) const { return service_->hosts().at(i); }

  // An ApiClient in another home, pointed at the same double.
  ApiClient& clientIn(TempHome& other) {
    other.context().service<ApiEndpointSettings>().setLocalRun(service_->localRun());
    return withStoredSession(other.context());
  }
  // Signs the demo account in through the pipeline and stores its tokens.
  void signIn();

  static std::unique_ptr<DevService> service_;
  TempHome home_;
};

}  // namespace quorvex::test
