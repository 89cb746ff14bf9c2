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

// Holds a controller built over the temp home and driven by a fake clock. Members initialise in
// declaration order before the constructor body runs, so the clock is already installed when the
// body puts its address into the ports. At teardown controller_ lets go of its controller before
// the base class and its home are destroyed.
class UploadInputsTest : public TempHomeTest {
 protected:
  UploadInputsTest() {
    ControllerPorts ports;
    ports.clock = &clock_;
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1), Config{},
                                        standaloneControllerPorts(home_.context(), std::move(ports)));
  }
  // The label follows from the id: id 7 gives "p7", which the snapshot test below expects back as
  // the profile label.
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

// Plants known values in the secure store, the profiles and the API client's headers, then checks
// the result both ways: what must be in the search list and what must stay out of it.
TEST_F(UploadInputsTest, EveryStoredSecretIsSearchedForAndTheFingerprintOnlyMasked) {
  SecureStorage& storage = home_.context().service<SecureStorage>();
  waitRethrow(storage.saveTokens(QStringLiteral("access-token-1"), QStringLiteral("refresh-token-1")));
  ASSERT_TRUE(waitRethrow(storage.saveDavPassword(QStringLiteral("dav-password-1"))));
  // The test does not choose this secret, so it keeps what ensure() returns. The check for an
  // empty value matters because an empty string would make the lookup below meaningless.
  const QString controllerSecret = waitRethrow(home_.context().service<ControllerSecret>().ensure());
  ASSERT_FALSE(controllerSecret.isEmpty());
  // The first address must be found twice, as a whole and as its value "sub-token-1". Its empty
  // "flag=" and the second profile's null address are two ways an empty string could slip into the
  // list.
  controller_->state().profilesProvider.set({profileAt(1, QStringLiteral("https://sub.example/api?token=sub-token-1&flag=")),
                                             profileAt(2, QString())});
  home_.context().service<ApiClient>().headerValues().fingerprint = QStringLiteral("fingerprint-1");

  const BundleSecrets found = waitRethrow(liveSecretsOf(&home_.context(), controller_));
  for (const QString& secret : {QStringLiteral("access-token-1"), QStringLiteral("refresh-token-1"),
                                QStringLiteral("dav-password-1"), controllerSecret,
                                QStringLiteral("https://sub.example/api?token=sub-token-1&flag="),
                                QStringLiteral("sub-token-1")})
    EXPECT_TRUE(found.secrets.contains(secret)) << secret.toStdString();
  // Qt treats a null QString as equal to an empty one, so this one check covers both. An empty
  // search text would match at every position of whatever is being cleaned.
  EXPECT_FALSE(found.secrets.contains(QString())) << "an empty value is never searched for";
  EXPECT_FALSE(found.secrets.contains(QStringLiteral("fingerprint-1")));
  // Comparing the whole list also rules out extra or repeated masked entries.
  EXPECT_EQ(found.masked, QStringList{QStringLiteral("fingerprint-1")});
  EXPECT_FALSE(found.keptHosts.isEmpty()) << "the product's own hosts stay in the bundle";
}

// The controller itself is still alive here and holds a profile with "v-2"; it is the handle
// passed in that leads nowhere. Finding "v-2" would mean the profiles were reached some other way.
TEST_F(UploadInputsTest, WithoutTheControllerOnlyTheStoredSecretsAreSearchedFor) {
  waitRethrow(home_.context().service<SecureStorage>().saveTokens(QStringLiteral("access-token-2"),
                                                                 QStringLiteral("refresh-token-2")));
  controller_->state().profilesProvider.set({profileAt(1, QStringLiteral("https://sub.example/s?k=v-2"))});
  // A default-constructed weak_ptr locks to null, the same as one whose controller has been
  // destroyed.
  std::weak_ptr<AppController> gone;
  const BundleSecrets found = waitRethrow(liveSecretsOf(&home_.context(), gone));
  EXPECT_TRUE(found.secrets.contains(QStringLiteral("access-token-2")));
  EXPECT_FALSE(found.secrets.contains(QStringLiteral("v-2")));
}

// The snapshot reads the running state while the controller stands and its
// defaults once it is gone; the failover's parts are empty before the lines stand.
TEST_F(UploadInputsTest, TheSnapshotReadsTheRunningStateAndItsDefaultsOnceTheControllerIsGone) {
  // These settings have to agree with one another: the current id 7 picks the profile, its
  // selectedMap points "Proxy" at "hk-01", and the group of that name contains that node. Break
  // one link and the capture below has no line to name.
  StateContainer& state = controller_->state();
  Profile profile = profileAt(7, QString());
  profile.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("hk-01"));
  state.profilesProvider.set({profile});
  state.currentProfileIdProvider.set(qint64(7));
  Proxy node;
  node.name = QStringLiteral("hk-01");
  Group group;
  group.name = QStringLiteral("Proxy");
  group.all = {node};
  state.groupsProvider.set({group});
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.mixedPort = 7899;
    c.tun.enable = true;
    return c;
  });
  const auto startup = [] { return QStringLiteral("ready(5ms)"); };

  const UploadSnapshotInputs live = uploadSnapshotInputsOf(&home_.context(), controller_, startup);
  // The test sets neither the system proxy nor, further down, the "rule" mode, so both come from
  // the controller's starting state.
  EXPECT_TRUE(live.systemProxyEnabled());
  EXPECT_EQ(live.mixedPort(), 7899);
  EXPECT_EQ(live.groupCount(), 1);
  EXPECT_EQ(live.profileLabel(), std::optional<QString>(QStringLiteral("p7")));
  EXPECT_EQ(live.coreStartup(), "ready(5ms)");
  EXPECT_TRUE(live.routes().isEmpty());
  EXPECT_FALSE(live.failoverStatus().active);
  EXPECT_TRUE(live.monitored().isEmpty());
  EXPECT_EQ(live.lastNoCandidateAt(), std::nullopt);
  const SnapshotCapture capture = snapshotCaptureOf(controller_);
  EXPECT_EQ(capture.mode, std::optional<QString>(QStringLiteral("rule")));
  EXPECT_EQ(capture.tunConfigured, std::optional<bool>(true));
  // This must be an ASSERT, since the next check dereferences the line.
  ASSERT_TRUE(capture.line) << "the line the profile's selection names";
  EXPECT_EQ(capture.line->leafName, "hk-01");

  std::weak_ptr<AppController> gone;
  const UploadSnapshotInputs after = uploadSnapshotInputsOf(&home_.context(), gone, startup);
  // The live values were true, 7899 and 1, so false, 0 and 0 here show that nothing is still read
  // from the controller, although it is alive.
  EXPECT_FALSE(after.systemProxyEnabled());
  EXPECT_EQ(after.mixedPort(), 0);
  EXPECT_EQ(after.groupCount(), 0);
  EXPECT_EQ(after.profileLabel(), std::nullopt);
  EXPECT_FALSE(after.isRunning());
  EXPECT_EQ(snapshotCaptureOf(gone).mode, std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
