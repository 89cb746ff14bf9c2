/*
 * Builds the traffic sampler, keeps it on the signed-in account and adds the traffic page to the
 * account screen. The composition it returns owns the sampler and the follower, while callbacks
 * elsewhere hold weak pointers and do nothing once those are gone. A change of auth state or of
 * the user leads to the same `follow` call, which reads the account and the session generation
 * through the session ports.
 */
#include "root/compose_traffic.h"

#include <QPropertyNotifier>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/port_audit.h"
#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "screens/proxies/traffic_source_page.h"
#include "shell/desktop/file_picker.h"
#include "startup/single_instance_lock.h"
#include "state/app_controller.h"
#include "traffic/connections_sampler.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_account_follower.h"
#include "traffic/traffic_sampler.h"

namespace quorvex {
namespace {

// The account the sampler should record for: the signed-in user, or none.
qint64 signedInAccount(AuthService& auth) {
  // -1 means no account to record for. Both the state and the user are tested, and an id below 1
  // is refused too: a signed-in user with id 0 gives -1, one with id 7 gives 7.
  if (auth.authState() != AuthState::authenticated) return -1;
  const std::optional<UserInfo>& user = auth.currentUser();
  return user && user->id >= 1 ? user->id : -1;
}

// The follower and the watch of the user that calls it go together.
struct FollowedSession {
  // Declared first and so destroyed last: the watch is gone before the follower it calls.
  std::shared_ptr<TrafficAccountFollower> follower;
  QPropertyNotifier userWatch;
};

}  // namespace

TrafficComposition::TrafficComposition() = default;
// Defined here, where the members' types are complete, so the header can do with forward
// declarations.
TrafficComposition::~TrafficComposition() = default;

std::unique_ptr<TrafficComposition> composeTraffic(AppContext& context,
                                                   std::weak_ptr<AppController> controller,
                                                   std::weak_ptr<ConnectionsSampler> connections) {
  TrafficSamplerPorts ports = defaultTrafficSamplerPorts(context);
  ports.proxyStarted = [controller]() -> std::optional<bool> {
    auto c = controller.lock();
    // No answer differs from false: the controller is gone, so whether the proxy runs is unknown.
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
  // The stop and purge callbacks and the follower take this weak pointer, so a copy of them kept
  // elsewhere does not prolong the sampler's life.
  std::weak_ptr<TrafficSampler> weak = out->sampler;
  out->stop = [weak] { stopSamplingQuietly(weak); };
  out->purge = [weak] { return purgeAllStoresOf(weak); };

  AuthService* auth = &context.service<AuthService>();
  TrafficSessionPorts session;
  session.signedInAccount = [auth] { return signedInAccount(*auth); };
  session.sessionGeneration = [auth] { return auth->currentGeneration(); };
  context.service<PortAudit>().check(QStringLiteral("TrafficSessionPorts"), session);
  auto follower = std::make_shared<TrafficAccountFollower>(
      weak, context.service<StoredTrafficRecordingPreference>(), std::move(session));
  std::weak_ptr<TrafficAccountFollower> watching = follower;
  const auto onChange = [watching] {
    if (auto f = watching.lock()) f->follow();
  };
  // This listener is not removed here, so it may outlive the composition; the weak pointer inside
  // `onChange` then makes it do nothing.
  auth->onAuthStateChanged([onChange](AuthState) { onChange(); });
  auto followed = std::make_shared<FollowedSession>();
  followed->follower = follower;
  followed->userWatch = auth->bindableCurrentUser().addNotifier(onChange);
  out->follower = followed;
  // The watches above report only later changes, so a user who is already signed in is picked up
  // by this first call. It comes after them so that no change falls in between.
  follower->follow();
  return out;
}

void addTrafficAccountEntries(AppContext& context, std::weak_ptr<TrafficSampler> sampler,
                              std::weak_ptr<AppController> controller) {
  AppContext* ctx = &context;
  // Makes a new page at each opening. Ports and services are looked up then, so the context has to
  // outlive the entry; the sampler stays weak and an open page does not keep it running.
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
