// The traffic history in the assembled client: the root's sampler follows
// the signed-in account (also through the real sign-in), records while the
// proxy runs (here without a core, so every tick is a minute the core could
// not be asked), writes the account's file at sign-out, records nothing
// without a reliable single-instance lock, and the cleaner's purge removes
// the folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "dev_service.h"
#include "fake_desktop_tools.h"
#include "foundation/files/file_ops.h"
#include "root/client_root.h"
#include "root/compose_traffic.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "secure_storage/crypto/installation_identity.h"
#include "shell/main_window.h"
#include "shell/navigation/page_navigator.h"
#include "startup/single_instance_lock.h"
#include "state/app_controller.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_store_file.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return done();
}

class TrafficCompositionTest : public TempHomeTest {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context(), 1717200000000);  // 2024-06-01 00:00 UTC
    window_ = std::make_unique<MainWindow>();
    RootViews views;
    views.gate = [](AppContext&, AppController&, std::function<QWidget*()> shell) {
      return shell();
    };
    root_ = std::make_unique<ClientRoot>(home_.context(), *window_, views);
    root_->windowPort().buildRoot();
    ASSERT_NE(root_->traffic(), nullptr);
    sampler_ = root_->traffic()->sampler.get();
  }
  AuthService& auth() { return home_.context().service<AuthService>(); }
  void signIn(qint64 id) {
    UserInfo user;
    user.id = id;
    user.email = QStringLiteral("demo@quorvex.test");
    auth().setCurrentUser(user);
    auth().setAuthState(AuthState::authenticated);
  }
  QString file(qint64 id) const {
    return trafficSampleFilePath(home_.supportDir() + "/" + kTrafficSampleFolderName, id);
  }
  std::optional<TrafficHistory> readBack(qint64 id) {
    const SecretBytes key =
        waitRethrow(home_.context().service<InstallationIdentity>().loadConfigEncryptionKey());
    FileOps ops;
    return loadTrafficStore(ops, file(id), id, key, clock_->nowMs()).history;
  }

  FakeDesktopTools tools_{home_.root() + "/fake"};
  FakeClock* clock_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ClientRoot> root_;
  TrafficSampler* sampler_ = nullptr;
};

TEST_F(TrafficCompositionTest, ASignedInAccountsHourIsRecordedAndWrittenAtSignOut) {
  EXPECT_FALSE(sampler_->isStarted()) << "nobody signed in";
  signIn(7);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  EXPECT_EQ(sampler_->accountId(), 7);
  EXPECT_TRUE(sampler_->isEnabled()) << "the preference is on by default and the lock is certain";

  // The proxy runs; no core answers, so the shared fetch fails within the
  // tick's budget and the minute counts as unavailable.
  root_->controller()->state().runTimeProvider.set(1000);
  clock_->advance(66s);
  ASSERT_TRUE(pumpUntil([&] {
    clock_->advance(1s);
    return sampler_->isDirty();
  }));

  LogCapture logs;
  auth().publishSignedOut();
  EXPECT_FALSE(sampler_->isStarted()) << "sign-out stops the session";
  ASSERT_TRUE(pumpUntil([&] { return logs.contains("final flush for u7 done ("); }));
  ASSERT_TRUE(QFileInfo::exists(file(7)));
  const std::optional<TrafficHistory> history = readBack(7);
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->accountId, 7);
  ASSERT_EQ(history->hours.size(), 1);
  EXPECT_EQ(history->hours[0].hour, 1717200000000 / 3'600'000);
  EXPECT_GE(history->hours[0].ipcUnavailableSeconds, 60);
}

TEST_F(TrafficCompositionTest, AnAccountSwitchStartsTheNewAccountAndThePurgeRemovesTheFolder) {
  signIn(7);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  signIn(8);
  ASSERT_TRUE(pumpUntil([&] {
    return sampler_->accountId() == 8 && sampler_->hydrateState() == TrafficHydrateState::ok;
  }));

  auth().publishSignedOut();
  EXPECT_FALSE(sampler_->isStarted());
  QDir().mkpath(home_.supportDir() + "/" + kTrafficSampleFolderName);
  EXPECT_TRUE(waitRethrow(root_->traffic()->purge()));
  EXPECT_FALSE(QFileInfo::exists(home_.supportDir() + "/" + kTrafficSampleFolderName));
  root_->traffic()->stop();  // a second stop from the sign-out sequence is harmless
  EXPECT_FALSE(sampler_->isStarted());
}

class TrafficSignInTest : public TempHomeTest {
 protected:
  std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
  std::unique_ptr<ClientRoot> root_;
};

// The real sign-in against the service double: the session starts for the
// signed-in user, and the real sign-out ends it.
TEST_F(TrafficSignInTest, TheSignInStartsTheSessionForTheUserAndTheSignOutEndsIt) {
  DevService service;
  ASSERT_TRUE(service.ok());
  home_.context().service<ApiEndpointSettings>().setLocalRun(service.localRun());
  root_ = std::make_unique<ClientRoot>(home_.context(), *window_);
  root_->windowPort().buildRoot();
  window_->show();
  TrafficSampler* sampler = root_->traffic()->sampler.get();
  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return gate->findChild<LoginPage*>() != nullptr; }));
  EXPECT_FALSE(sampler->isStarted());
  LoginPage* login = gate->findChild<LoginPage*>();
  login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
  login->passwordField()->setText(QStringLiteral("demo-password"));
  login->submit();

  AuthService& auth = home_.context().service<AuthService>();
  ASSERT_TRUE(pumpUntil([&] { return sampler->isStarted(); }, 20000))
      << login->errorMessage().toStdString();
  ASSERT_TRUE(auth.currentUser().has_value());
  EXPECT_EQ(sampler->accountId(), auth.currentUser()->id);
  EXPECT_TRUE(pumpUntil([&] { return sampler->hydrateState() == TrafficHydrateState::ok; }));

  auto signingOut = auth.logout();
  EXPECT_TRUE(pumpUntil([&] { return !sampler->isStarted(); }));
  EXPECT_FALSE(auth.currentUser().has_value());
  EXPECT_TRUE(pumpUntil([&] { return signingOut.isReady(); }));
}

TEST_F(TrafficCompositionTest, WithoutAReliableSingleInstanceLockNothingIsRecorded) {
  // Start-up went on without the lock: another instance may write the same
  // folder, so this one keeps its session but records nothing.
  SingleInstanceLock& lock = home_.context().service<SingleInstanceLock>();
  lock.setFolderSource([]() -> QCoro::Task<QString> {
    throw std::runtime_error("no data folder");
    co_return QString();
  });
  ASSERT_EQ(waitRethrow(lock.acquireAtStartup()), SingleInstanceGateDecision::proceedWithWarning);
  LogCapture logs;
  signIn(7);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->isStarted(); }));
  EXPECT_FALSE(sampler_->isEnabled());
  EXPECT_TRUE(
      logs.contains("recording disabled this session: single-instance lock authority uncertain"));
}

}  // namespace
}  // namespace quorvex::test
