// The live secrets an upload is cleaned of, read from a real secure store,
// preferences and controller state: every stored secret and subscription
// address (whole and its query values) is searched for, the fingerprint
// only masked, empty values never.
#include "diagnostics/upload/upload_inputs.h"

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "state/app_controller.h"
#include "support/controller_ports.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class UploadInputsTest : public TempHomeTest {
 protected:
  UploadInputsTest() {
    ControllerPorts ports;
    ports.clock = &clock_;
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1), Config{},
                                        standaloneControllerPorts(home_.context(), std::move(ports)));
  }
  static Profile profileAt(qint64 id, QString url) {
    Profile profile;
    profile.id = id;
    profile.label = QStringLiteral("p%1").arg(id);
    profile.url = std::move(url);
    return profile;
  }
  FakeClock& clock_ = FakeClock::install(home_.context());
  std::shared_ptr<AppController> controller_;
};

TEST_F(UploadInputsTest, EveryStoredSecretIsSearchedForAndTheFingerprintOnlyMasked) {
  SecureStorage& storage = home_.context().service<SecureStorage>();
  waitRethrow(storage.saveTokens(QStringLiteral("access-token-1"), QStringLiteral("refresh-token-1")));
  ASSERT_TRUE(waitRethrow(storage.saveDavPassword(QStringLiteral("dav-password-1"))));
  const QString controllerSecret = waitRethrow(home_.context().service<ControllerSecret>().ensure());
  ASSERT_FALSE(controllerSecret.isEmpty());
  controller_->state().profilesProvider.set({profileAt(1, QStringLiteral("https://sub.example/api?token=sub-token-1&flag=")),
                                             profileAt(2, QString())});
  home_.context().service<ApiClient>().headerValues().fingerprint = QStringLiteral("fingerprint-1");

  const BundleSecrets found = waitRethrow(liveSecretsOf(&home_.context(), controller_));
  for (const QString& secret : {QStringLiteral("access-token-1"), QStringLiteral("refresh-token-1"),
                                QStringLiteral("dav-password-1"), controllerSecret,
                                QStringLiteral("https://sub.example/api?token=sub-token-1&flag="),
                                QStringLiteral("sub-token-1")})
    EXPECT_TRUE(found.secrets.contains(secret)) << secret.toStdString();
  EXPECT_FALSE(found.secrets.contains(QString())) << "an empty value is never searched for";
  EXPECT_FALSE(found.secrets.contains(QStringLiteral("fingerprint-1")));
  EXPECT_EQ(found.masked, QStringList{QStringLiteral("fingerprint-1")});
  EXPECT_FALSE(found.keptHosts.isEmpty()) << "the product's own hosts stay in the bundle";
}

TEST_F(UploadInputsTest, WithoutTheControllerOnlyTheStoredSecretsAreSearchedFor) {
  waitRethrow(home_.context().service<SecureStorage>().saveTokens(QStringLiteral("access-token-2"),
                                                                 QStringLiteral("refresh-token-2")));
  controller_->state().profilesProvider.set({profileAt(1, QStringLiteral("https://sub.example/s?k=v-2"))});
  std::weak_ptr<AppController> gone;
  const BundleSecrets found = waitRethrow(liveSecretsOf(&home_.context(), gone));
  EXPECT_TRUE(found.secrets.contains(QStringLiteral("access-token-2")));
  EXPECT_FALSE(found.secrets.contains(QStringLiteral("v-2")));
}

}  // namespace
}  // namespace quorvex::test
