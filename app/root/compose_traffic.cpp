#include "root/compose_traffic.h"

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/port_audit.h"
#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "screens/proxies/traffic_source_page.h"
#include "shell/desktop/file_picker.h"
#include "startup/single_instance_lock.h"
#include "state/app_controller.h"
#include "traffic/connections_sampler.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_sampler.h"

namespace quorvex {
namespace {

// The account the sampler should record for: the signed-in user, or none.
qint64 signedInAccount(AuthService& auth) {
  if (auth.authState() != AuthState::authenticated) return -1;
  const std::optional<UserInfo>& user = auth.currentUser();
  return user && user->id >= 1 ? user->id : -1;
}

struct AccountFollower {
  TrafficRecordingPreference* preference = nullptr;
  AuthService* auth = nullptr;
  std::weak_ptr<TrafficSampler> sampler;
  // The account a start is reading the preference for.
  qint64 starting = -1;
  QPropertyNotifier userWatch;
};

void stopQuietly(const std::weak_ptr<TrafficSampler>& weak) {
  try {
    if (auto sampler = weak.lock(); sampler && sampler->isStarted()) sampler->stopSampling();
  } catch (...) {
    appLog(QStringLiteral("[auth] logout: trafficSampleRecorder.stop failed (continue): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// The preference is read before the start; a session that changed while it
// was read must not start the old account's recorder.
QCoro::Task<> startFor(std::weak_ptr<AccountFollower> weak, qint64 account) {
  try {
    auto follower = weak.lock();
    if (!follower) co_return;
    TrafficRecordingPreference* preference = follower->preference;
    const quint64 generation = follower->auth->currentGeneration();
    follower.reset();
    auto reading = preference->read();
    const bool wanted = co_await std::move(reading);
    follower = weak.lock();
    if (!follower) co_return;
    if (follower->starting == account) follower->starting = -1;
    auto sampler = follower->sampler.lock();
    if (!sampler) co_return;
    if (follower->auth->currentGeneration() != generation ||
        signedInAccount(*follower->auth) != account) {
      logTrafficSample(
          QStringLiteral("start skipped: auth session changed during pref read (stale continuation "
                         "must not revive old-account recorder)"));
      co_return;
    }
    sampler->startSampling(account, wanted);
  } catch (...) {
    logTrafficSample(
        QStringLiteral("start failed (non-fatal): ") + describeException(std::current_exception()),
        LogLevel::warning);
  }
}

void follow(const std::shared_ptr<AccountFollower>& follower) {
  auto sampler = follower->sampler.lock();
  if (!sampler) return;
  const qint64 account = signedInAccount(*follower->auth);
  if (account < 0) {
    follower->starting = -1;
    stopQuietly(sampler);
    return;
  }
  if (sampler->isStarted() && sampler->accountId() == account) return;
  if (follower->starting == account) return;
  follower->starting = account;
  auto starting = startFor(follower, account);
  Q_UNUSED(starting);
}

}  // namespace

TrafficComposition::TrafficComposition() = default;
TrafficComposition::~TrafficComposition() = default;

std::unique_ptr<TrafficComposition> composeTraffic(AppContext& context,
                                                   std::weak_ptr<AppController> controller,
                                                   std::weak_ptr<ConnectionsSampler> connections) {
  TrafficSamplerPorts ports = defaultTrafficSamplerPorts(context);
  ports.proxyStarted = [controller]() -> std::optional<bool> {
    auto c = controller.lock();
    if (!c) return std::nullopt;
    return c->derived().readIsStartState();
  };
  ports.fetchConnections = sharedFetchPort(std::move(connections));
  SingleInstanceLock* lock = &context.service<SingleInstanceLock>();
  ports.lockAuthorityCertain = [lock] { return lock->isAuthoritative(); };

  context.service<PortAudit>().check(QStringLiteral("TrafficSamplerPorts"), ports);
  auto out = std::make_unique<TrafficComposition>();
  out->sampler =
      std::make_shared<TrafficSampler>(std::move(ports), context.service<ClockService>().clock());
  std::weak_ptr<TrafficSampler> weak = out->sampler;
  out->stop = [weak] { stopQuietly(weak); };
  out->purge = [weak] { return purgeAllStoresOf(weak); };

  auto follower = std::make_shared<AccountFollower>();
  follower->preference = &context.service<StoredTrafficRecordingPreference>();
  follower->auth = &context.service<AuthService>();
  follower->sampler = weak;
  std::weak_ptr<AccountFollower> watching = follower;
  const auto onChange = [watching] {
    if (auto f = watching.lock()) follow(f);
  };
  follower->auth->onAuthStateChanged([onChange](AuthState) { onChange(); });
  follower->userWatch = follower->auth->bindableCurrentUser().addNotifier(onChange);
  out->follower = follower;
  follow(follower);
  return out;
}

void addTrafficAccountEntries(AppContext& context, std::weak_ptr<TrafficSampler> sampler,
                              std::weak_ptr<AppController> controller) {
  AppContext* ctx = &context;
  auto page = [ctx, sampler, controller]() -> QWidget* {
    TrafficSourcePagePorts ports;
    ports.sampler = sampler;
    ports.proxyStarted = [controller]() -> std::optional<bool> {
      auto c = controller.lock();
      if (!c) return std::nullopt;
      return c->derived().readIsStartState();
    };
    FilePickerService* picker = &ctx->require<FilePickerService>();
    ports.saveFile = [picker](QString name, QByteArray bytes) { return picker->saveFile(std::move(name), std::move(bytes)); };
    ports.confirmClear = [](QWidget* over) { return askClearTrafficRecords(over); };
    ports.clock = &ctx->service<ClockService>().clock();
    ctx->require<PortAudit>().check(QStringLiteral("TrafficSourcePagePorts"), ports);
    return new TrafficSourcePage(ctx->service<StoredTrafficRecordingPreference>(), std::move(ports));
  };
  context.require<AccountEntries>().add(AccountEntryPlace::trafficSource, QStringLiteral("traffic.source"),
                                        [page](QWidget* parent) {
                                          return accountPageEntry(AccountEntryPlace::trafficSource, page, parent);
                                        });
}

}  // namespace quorvex
