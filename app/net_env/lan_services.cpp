/*
 * Watches which other machines use the core through this one and holds them to the account's
 * device limit. LanClientTracker polls the core's connections while LAN sharing is on, sums them
 * by source address into a snapshot, and checks where the core's port listens. LanQuotaEnforcer
 * evaluates each published snapshot together with the account and the pinned addresses, publishes
 * the blocked ones, and closes their connections on a timer. Start the tracker before the enforcer
 * and stop them in reverse. Coroutines that outlive a wait check a shared alive flag before they
 * touch their owner again.
 */
#include "net_env/lan_services.h"

#include "core/core_process.h"

#include "core/core_port_probe.h"

#include "core/core_launch.h"

#include <QNetworkInterface>
#include <algorithm>

#include "account/auth_service.h"
#include "api/api_client.h"
#include "core/core_calls.h"
#include "core/core_connection.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/account/account_keys.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "state/state_container.h"
#include "traffic/connections_sampler.h"

namespace quorvex {

namespace {

const QString kAcknowledgedKey = QStringLiteral("client_lan_share_acknowledged_v1");

// Two invalid times count as equal, an invalid and a valid one do not. Valid times must agree in
// both instant and time spec, so one instant given in UTC and in local time compares as different.
bool sameTime(const QDateTime& a, const QDateTime& b) {
  if (a.isValid() != b.isValid()) return false;
  if (!a.isValid()) return true;
  return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() && a.timeSpec() == b.timeSpec();
}

std::optional<quint32> ipv4Number(const QString& address) {
  const QStringList parts = address.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  quint32 value = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const int byte = part.toInt(&ok);
    if (!ok || byte < 0 || byte > 255) return std::nullopt;
    value = (value << 8) | quint32(byte);
  }
  return value;
}

// The context is used again after the wait, so it must outlive the fetch.
QCoro::Task<ConnectionsFetch> fetchFromCore(AppContext* context) {
  std::weak_ptr<CoreConnection> link = context->service<CoreClient>().connectionPtr();
  const QString payload = co_await fetchConnectionsText(link);
  co_return parseConnectionsPayload(payload, context->service<ClockService>().clock(),
                                    context->service<ConnectionsPollWarnings>().limiter);
}

QStringList listInterfaceAddresses() {
  QStringList out;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      // Link-local IPv6 addresses carry their scope ("fe80::1%eth0"); the
      // core reports sources without it.
      out << entry.ip().toString().section(QLatin1Char('%'), 0, 0);
    }
  return out;
}

// Wall time, for the times shown and stored with clients and holds; cache ages and the listener
// deadline use the monotonic clock instead. Without a clock of its own the caller gets the
// application's.
QDateTime clockNow(Clock* clock) {
  return QDateTime::fromMSecsSinceEpoch((clock ? *clock : appClock()).nowMs());
}

}  // namespace

bool LanClientRecord::operator==(const LanClientRecord& other) const {
  return address == other.address && sameTime(firstSeen, other.firstSeen) &&
         sameTime(lastSeen, other.lastSeen) && uploadBytes == other.uploadBytes &&
         downloadBytes == other.downloadBytes;
}

bool isLanClientAddress(const QString& address, const QSet<QString>& localAddresses) {
  if (address.isEmpty() || localAddresses.contains(address) || address == QStringLiteral("::1")) return false;
  const std::optional<quint32> v4 = ipv4Number(address);
  // Whatever does not parse as IPv4 is judged by its text alone, in lower case because the prefix
  // may arrive as "FE80:".
  if (!v4) return !address.toLower().startsWith(QStringLiteral("fe80:"));
  if ((*v4 >> 24) == 127) return false;
  if ((*v4 >> 16) == 0xA9FE) return false;  // 169.254/16
  const quint32 fakeFirst = *ipv4Number(QStringLiteral("198.18.0.0"));
  const quint32 fakeLast = *ipv4Number(QStringLiteral("198.19.255.255"));
  return *v4 < fakeFirst || *v4 > fakeLast;
}

// Merges one fetch into the previous list. Two connections from one source with 100 and 50 bytes
// up become one record with 150. The totals cover the connections listed now, so they can fall
// when a connection closes.
LanClientSnapshot buildClientSnapshot(const QSet<QString>& localAddresses, const QDateTime& now,
                                      const LanClientSnapshot& previous, const QList<TrackerInfo>& connections) {
  QStringList order;
  QHash<QString, std::pair<qint64, qint64>> sums;
  for (const TrackerInfo& c : connections) {
    const QString source = c.metadata.sourceIP.trimmed();
    if (!isLanClientAddress(source, localAddresses)) continue;
    // Must come before the lookup below, which inserts the address. The separate list keeps the
    // order of first appearance, which a hash does not.
    if (!sums.contains(source)) order << source;
    auto& sum = sums[source];
    sum.first += c.upload;
    sum.second += c.download;
  }
  QHash<QString, LanClientRecord> before;
  for (const LanClientRecord& r : previous) before.insert(r.address, r);
  LanClientSnapshot next;
  for (const QString& address : order) {
    const auto old = before.constFind(address);
    // A known address keeps its firstSeen, which decides who stays within the quota; only a new
    // one starts at now.
    next.append({address, old != before.cend() ? old->firstSeen : now, now, sums[address].first,
                 sums[address].second});
  }
  // A client without connections stays listed until kCarryOver has passed. Its record is copied
  // unchanged, so lastSeen keeps ageing and a short gap does not cost the client its firstSeen.
  for (const LanClientRecord& r : previous)
    if (!sums.contains(r.address) && r.lastSeen.secsTo(now) < LanClientTracker::kCarryOver.count())
      next.append(r);
  // Clients first seen in the same poll share one firstSeen; the stable sort then leaves them in
  // the order of their connections.
  std::stable_sort(next.begin(), next.end(),
                   [](const LanClientRecord& a, const LanClientRecord& b) { return a.firstSeen < b.firstSeen; });
  return next;
}

// ---- tracker ----------------------------------------------------------------

LanClientTracker::LanClientTracker() = default;
LanClientTracker::LanClientTracker(AppContext& context) : clock_(&context.service<ClockService>().clock()) {
  AppContext* ctx = &context;
  ports_.fetchConnections = [ctx] { return fetchFromCore(ctx); };
  ports_.interfaceAddresses = listInterfaceAddresses;
  // Without a running core process or a state there is nothing to look up, and the empty list
  // reads as notListening rather than as a mismatch.
  ports_.listenAddresses = [ctx, this]() -> QList<QHostAddress> {
    const auto attempt = ctx->service<CoreLauncher>().currentAttempt();
    const auto process = attempt ? attempt->process() : nullptr;
    if (!process || !container) return {};
    return listenAddressesOf(process->pid(), container->patchClashConfigProvider.value().mixedPort);
  };
}
LanClientTracker::LanClientTracker(Clock* clock, Ports ports) : clock_(clock), ports_(std::move(ports)) {}
// The flag is shared with the polls and listener checks under way: they hold their own reference
// and leave without touching the tracker once it reads false.
LanClientTracker::~LanClientTracker() {
  *alive_ = false;
}

// A second call while running changes nothing, not even the state. The container is set before the
// subscription because arming the timer polls at once, and the poll reads allowLan from it.
void LanClientTracker::start(StateContainer* state) {
  if (running) return;
  container = state;
  running = true;
  if (!state) return;
  allowLanWatch_ = state->patchClashConfigProvider.listen(
      [this](const ClashConfig& previous, const ClashConfig& next) {
        // An unchanged value is skipped only while the timer runs. With sharing already on and no
        // timer yet, the call goes through and polling begins.
        if (previous.allowLan == next.allowLan && pollTimerArmed()) return;
        if (next.allowLan) {
          armPollTimer();
        } else {
          timer_.reset();
          publishEmpty();
          // Unshared: the outside listener is to close now.
          if (previous.allowLan) SharedTask<LanListenerFit>::start(verifyListener());
        }
      },
      true);
}

// Emptying the snapshot still reaches its subscribers. Clearing the reported count makes
// lanCountForReport give nothing afterwards, and clearing the address cache makes the next start
// list the interfaces anew.
void LanClientTracker::stop() {
  running = false;
  paused = false;
  timer_.reset();
  allowLanWatch_.reset();
  container = nullptr;
  publishEmpty();
  lastReportedCount_ = 0;
  localAddresses.clear();
  localAddressesAtMs.reset();
}

// A list that is already empty is not published again.
void LanClientTracker::publishEmpty() {
  if (!snapshot.value().isEmpty()) snapshot.set({});
}

// With 3 clients this gives 3. Once 3 was acknowledged and the list empties, it gives 0 until that
// 0 is acknowledged too; after that it gives nothing and the field is left out.
std::optional<int> LanClientTracker::lanCountForReport() const {
  const qsizetype clients = snapshot.value().size();
  if (clients > 0) return int(clients);
  if (lastReportedCount_ >= 1) return 0;
  return std::nullopt;
}

// Stops further polls only; one that is waiting for the core still finishes and may publish.
void LanClientTracker::pause() {
  paused = true;
  timer_.reset();
}

// The interfaces may have changed during the pause, so the cached addresses are dropped before the
// first poll, which armPollTimer starts at once.
void LanClientTracker::resume() {
  if (!running) return;
  paused = false;
  localAddressesAtMs.reset();
  if (lanAllowed()) armPollTimer();
}

// Harmless to call repeatedly: an active timer is kept. The first poll runs right away instead of
// one interval later.
void LanClientTracker::armPollTimer() {
  if (!running || paused || pollTimerArmed()) return;
  timer_ = (clock_ ? *clock_ : appClock()).createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] { pollNow(); });
  timer_->start(kPollInterval);
  pollNow();
}

bool LanClientTracker::pollTimerArmed() const {
  return timer_ && timer_->isActive();
}

bool LanClientTracker::lanAllowed() const {
  return container && container->patchClashConfigProvider.value().allowLan;
}

void LanClientTracker::pollNow() {
  SharedTask<>::start(poll());
}

// The addresses that must not count as clients because they are this machine's own. They are kept
// for kAddressCacheAge, since listing the interfaces on each poll is not needed.
QSet<QString> LanClientTracker::collectLocalAddresses() {
  Clock& clock = clock_ ? *clock_ : appClock();
  const qint64 nowMs = clock.monotonicMs();
  if (localAddressesAtMs && nowMs - *localAddressesAtMs < kAddressCacheAge.count()) return localAddresses;
  // Loopback is put in first, so it is in the set even when the listing fails.
  QSet<QString> next{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
  try {
    if (!ports_.interfaceAddresses) throw std::runtime_error("no interface listing");
    for (const QString& a : ports_.interfaceAddresses()) next.insert(a);
    // Replaced only after the whole listing succeeded; when it throws with an earlier list still
    // in date order, that list stays in use and its age is not renewed.
    localAddresses = std::move(next);
    localAddressesAtMs = nowMs;
  } catch (...) {
    // The next poll tries again unless nothing was known yet.
    if (!localAddressesAtMs) {
      localAddresses = std::move(next);
      localAddressesAtMs = nowMs;
    }
  }
  return localAddresses;
}

// One poll at a time: a call during a running one, while paused or after stop gets a task that is
// already done.
QCoro::Task<> LanClientTracker::poll() {
  if (!running || paused || polling) return []() -> QCoro::Task<> { co_return; }();
  return runPoll(this, alive_);
}

// Static, with the flag as a parameter: the coroutine's frame then owns a reference to it and can
// read it after the tracker is gone.
QCoro::Task<> LanClientTracker::runPoll(LanClientTracker* self, std::shared_ptr<bool> alive) {
  self->polling = true;
  try {
    if (!self->lanAllowed()) {
      self->publishEmpty();
    } else {
      // Taken before the wait, so the fetch is judged against the addresses known when it was
      // asked for.
      const QSet<QString> local = self->collectLocalAddresses();
      if (!self->ports_.fetchConnections) throw std::runtime_error("no connection fetch");
      QCoro::Task<ConnectionsFetch> fetching = self->ports_.fetchConnections();
      const ConnectionsFetch fetched = co_await std::move(fetching);
      if (!*alive) co_return;
      // A stop during the wait leaves the tracker alive but not running; the late answer must not
      // refill the emptied list. A failed fetch keeps the previous list.
      if (fetched.ok && self->running) {
        LanClientSnapshot next =
            buildClientSnapshot(local, clockNow(self->clock_), self->snapshot.value(), fetched.connections);
        // lastSeen takes part in the comparison, so a poll that sees a client normally publishes
        // even when its bytes stand still, and the enforcer evaluates again.
        if (next != self->snapshot.value()) self->snapshot.set(std::move(next));
        SharedTask<LanListenerFit>::start(self->verifyListener());
      }
    }
  } catch (...) {
    if (!*alive) co_return;
    appLog(QStringLiteral("[LanClientTracker] poll failed: ") + describeException(std::current_exception()));
  }
  self->polling = false;
}

LanListenerFit lanListenerFit(const QList<QHostAddress>& listening, bool shared) {
  if (listening.isEmpty()) return LanListenerFit::notListening;
  bool beyondLoopback = false;
  for (const QHostAddress& a : listening) beyondLoopback = beyondLoopback || !a.isLoopback();
  if (shared) return beyondLoopback ? LanListenerFit::fits : LanListenerFit::closedToTheLan;
  return beyondLoopback ? LanListenerFit::exposed : LanListenerFit::fits;
}

// Both the setting and the user's acknowledgement are needed: allowLan alone counts as not shared,
// so an outside listener is then reported as exposed.
bool LanClientTracker::sharedWithTheCore() const {
  return container && container->patchClashConfigProvider.value().allowLan &&
         container->lanShareAcknowledgedProvider.value();
}

// While a check runs, or without a way to look, the caller gets the last known result without
// waiting, or notListening when there is none.
QCoro::Task<LanListenerFit> LanClientTracker::verifyListener() {
  if (verifying_ || !ports_.listenAddresses) {
    const LanListenerFit last = listenerFit.value_or(LanListenerFit::notListening);
    return [last]() -> QCoro::Task<LanListenerFit> { co_return last; }();
  }
  return runVerify(this, alive_);
}

// Looks again every kListenerLook until the port fits, is not open, or kListenerSettle has passed,
// because a core that just heard a new setting may need a moment to move its listener. Only a
// mismatch that lasts that long is reported.
QCoro::Task<LanListenerFit> LanClientTracker::runVerify(LanClientTracker* self, std::shared_ptr<bool> alive) {
  self->verifying_ = true;
  Clock& clock = self->clock_ ? *self->clock_ : appClock();
  const qint64 until = clock.monotonicMs() + kListenerSettle.count();
  QList<QHostAddress> listening;
  bool shared = false;
  LanListenerFit fit = LanListenerFit::notListening;
  while (true) {
    listening = self->ports_.listenAddresses();
    // Read anew at each look, since the user can switch sharing during the wait and the result
    // must match the latest choice.
    shared = self->sharedWithTheCore();
    fit = lanListenerFit(listening, shared);
    if (fit == LanListenerFit::fits || fit == LanListenerFit::notListening || clock.monotonicMs() >= until) break;
    co_await clock.sleep(kListenerLook);
    if (!*alive) co_return fit;
  }
  self->verifying_ = false;
  // Has to be worked out before the two fields below are overwritten.
  const bool changed = self->listenerFit != fit || self->listenerShared_ != shared;
  self->listenerFit = fit;
  self->listenerShared_ = shared;
  // A good fit is logged only when the fit or the sharing changed, as the check follows each
  // successful poll. A mismatch is logged each time.
  if (fit == LanListenerFit::notListening || (fit == LanListenerFit::fits && !changed)) co_return fit;
  QStringList where;
  for (const QHostAddress& a : listening) where << a.toString();
  const QString sharing = shared ? QStringLiteral("on") : QStringLiteral("off");
  if (fit == LanListenerFit::fits) {
    appLog(QStringLiteral("[allow-lan] the core's port listens on %1, as LAN sharing %2 asks").arg(where.join(','), sharing));
    co_return fit;
  }
  appLog(QStringLiteral("[allow-lan] the core's port listens on %1 while LAN sharing is %2").arg(where.join(','), sharing),
         LogLevel::warning);
  // Other machines reach a proxy the user did not share: the core hears the
  // setting again.
  if (fit == LanListenerFit::exposed && self->ports_.resendSetting) self->ports_.resendSetting();
  co_return fit;
}

// ---- quota arithmetic ------------------------------------------------------

namespace {

struct Counts {
  qint64 local = 0;
  qint64 total = 0;  // max(effective, device_count + local)
};

// The account's own count may not include the local LAN clients yet. With deviceCount 2,
// effectiveDeviceCount 3 and 2 local clients, the total is max(3, 2 + 2) = 4.
Counts countsOf(const UserInfo& account, const LanClientSnapshot& snapshot) {
  Counts c;
  c.local = snapshot.size();
  c.total = std::max(account.effectiveDeviceCount, account.deviceCount + c.local);
  return c;
}

// How many LAN clients fit beside the other devices. With a limit of 3, a total of 4 and 2 local
// clients, the others take 2 and 1 client is allowed. Others that fill the limit alone leave 0,
// not a negative number.
qint64 allowedOf(const UserInfo& account, const Counts& c) {
  return std::max<qint64>(0, account.deviceLimit - std::max<qint64>(0, c.total - c.local));
}

}  // namespace

// Without an account the state is the default one. A limit of 0 or less means no limit here, so
// all local clients are allowed.
LanQuotaState computeQuotaState(const std::optional<UserInfo>& account, const LanClientSnapshot& snapshot,
                                QSet<QString> blocked) {
  if (!account) return {};
  const Counts c = countsOf(*account, snapshot);
  LanQuotaState s;
  s.planDeviceLimit = int(account->deviceLimit);
  s.totalDevices = int(c.total);
  s.lanTotal = int(std::max(account->lanShareTotal, c.local));
  s.localLanCount = int(c.local);
  s.allowedLanCount = int(account->deviceLimit > 0 ? allowedOf(*account, c) : c.local);
  s.blockedAddresses = std::move(blocked);
  return s;
}

// Pinned clients take the free places first, then those seen earliest; the rest are over. With 1
// place and A seen at 10:00, B at 10:05 and a pinned C at 10:10, the order is C, A, B, and A and B
// are returned.
QSet<QString> selectOverQuotaClients(const std::optional<UserInfo>& account, const LanClientSnapshot& snapshot,
                                     const QSet<QString>& pinned) {
  if (!account || account->deviceLimit <= 0 || snapshot.isEmpty()) return {};
  const qint64 allowed = allowedOf(*account, countsOf(*account, snapshot));
  // Also keeps the start index of the last loop within the list.
  if (allowed >= snapshot.size()) return {};
  LanClientSnapshot ordered = snapshot;
  std::stable_sort(ordered.begin(), ordered.end(), [&pinned](const LanClientRecord& a, const LanClientRecord& b) {
    const bool pa = pinned.contains(a.address);
    const bool pb = pinned.contains(b.address);
    if (pa != pb) return pa;
    return a.firstSeen < b.firstSeen;
  });
  QSet<QString> over;
  for (qsizetype i = allowed; i < ordered.size(); ++i) over.insert(ordered[i].address);
  return over;
}

// Adds to the clients over quota those whose earlier hold has not run out, so a client does not
// switch between blocked and free as the counts waver. Pinning an address or its leaving the list
// lifts the block at once.
QSet<QString> mergeHeldClients(const std::optional<UserInfo>& account, const QDateTime& now,
                               const QSet<QString>& pinned, const LanClientSnapshot& snapshot,
                               const QSet<QString>& overQuota, QHash<QString, QDateTime>& holds) {
  if (!account || account->deviceLimit <= 0) return {};
  // Everything fits, for example a total of 3 under a limit of 3: the holds are dropped early
  // rather than left to expire.
  if (account->deviceLimit >= countsOf(*account, snapshot).total) {
    holds.clear();
    return {};
  }
  QSet<QString> listed;
  for (const LanClientRecord& r : snapshot) listed.insert(r.address);
  QSet<QString> out = overQuota;
  for (auto it = holds.cbegin(); it != holds.cend(); ++it)
    if (!pinned.contains(it.key()) && listed.contains(it.key()) && it.value() > now) out.insert(it.key());
  return out;
}

// ---- pinned clients and consent --------------------------------------------

LanPinnedIpStore::LanPinnedIpStore(AppContext& context)
    : prefs_(&context.service<PreferencesStore>()) {
  AppContext* ctx = &context;
  signedInAccount_ = [ctx]() -> std::optional<qint64> {
    const auto& user = ctx->service<AuthService>().currentUser();
    return user ? std::optional<qint64>(user->id) : std::nullopt;
  };
}

LanPinnedIpStore::LanPinnedIpStore(PreferencesStore* prefs, std::function<std::optional<qint64>()> signedInAccount)
    : prefs_(prefs), signedInAccount_(std::move(signedInAccount)) {}

namespace {
// One list per account, so pins made under one account do not apply to another on the same
// machine.
QString pinnedKey(qint64 id) {
  return QString::fromLatin1(secure_storage_keys::lanPinnedIpsPrefix) + QString::number(id);
}
}  // namespace

// Publishes an empty set when nobody is signed in, and also when the list is absent or cannot be
// read.
QCoro::Task<> LanPinnedIpStore::load() {
  accountId_ = signedInAccount_ ? signedInAccount_() : std::nullopt;
  if (!accountId_ || *accountId_ <= 0) {
    pinned.set({});
    co_return;
  }
  // A copy to compare with after the wait, because accountId_ can change while the preferences
  // open.
  const qint64 id = *accountId_;
  QSet<QString> loaded;
  try {
    co_await prefs_->open();
    if (const auto list = prefs_->getStringList(pinnedKey(id))) loaded = QSet<QString>(list->cbegin(), list->cend());
  } catch (...) {
    loaded.clear();
  }
  // A newer load or a reset decided meanwhile.
  if (accountId_ != id) co_return;
  pinned.set(std::move(loaded));
}

// Works without an earlier load by asking for the signed-in account; without a valid id nothing
// changes.
QCoro::Task<> LanPinnedIpStore::setPinned(QString address, bool pin) {
  std::optional<qint64> id = accountId_;
  if (!id && signedInAccount_) id = signedInAccount_();
  if (!id || *id <= 0) co_return;
  accountId_ = id;
  QSet<QString> next = pinned.value();
  if (pin)
    next.insert(address);
  else
    next.remove(address);
  // Published before the write, so the enforcer reacts at once. If the write fails, the pin holds
  // in memory and the failure is only logged.
  pinned.set(next);
  QStringList sorted(next.cbegin(), next.cend());
  // A set has no fixed order; sorting writes the same pins as the same list each time.
  sorted.sort();
  bool written = false;
  QString error;
  try {
    co_await prefs_->open();
    written = co_await prefs_->setStringList(pinnedKey(*id), sorted);
    if (!written) error = QStringLiteral("the preferences file was not written");
  } catch (...) {
    error = describeException(std::current_exception());
  }
  if (!written)
    appLog(QStringLiteral("[secure-storage] saveLanPinnedIps persist failed: ") + error, LogLevel::warning);
}

// Forgetting the id also makes a load under way discard its result. The stored list is left alone.
void LanPinnedIpStore::reset() {
  accountId_.reset();
  pinned.set({});
}

// A failed read counts as not acknowledged, so an error cannot pass for consent.
QCoro::Task<bool> readLanShareAcknowledged(PreferencesStore* prefs) {
  try {
    co_await prefs->open();
    co_return prefs->getBool(kAcknowledgedKey).value_or(false);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> setLanShareAcknowledged(PreferencesStore* prefs) {
  QString error;
  try {
    co_await prefs->open();
    if (co_await prefs->setBool(kAcknowledgedKey, true)) co_return;
    error = QStringLiteral("the preferences file was not written");
  } catch (...) {
    error = describeException(std::current_exception());
  }
  appLog(QStringLiteral("[secure-storage] setLanShareAcknowledged persist failed: ") + error, LogLevel::warning);
}

// The controller is held weakly because it may be gone when the read ends; the result is then
// dropped.
QCoro::Task<> loadLanShareConsent(PreferencesStore* prefs, std::weak_ptr<AppController> controller) {
  const bool acknowledged = co_await readLanShareAcknowledged(prefs);
  if (auto c = controller.lock()) c->state().lanShareAcknowledgedProvider.set(acknowledged);
}

// The state turns true even when the write failed, which is logged: the consent then holds for
// this run, and the next load reads what was stored.
QCoro::Task<> acknowledgeLanShare(PreferencesStore* prefs, std::weak_ptr<AppController> controller) {
  co_await setLanShareAcknowledged(prefs);
  if (auto c = controller.lock()) c->state().lanShareAcknowledgedProvider.set(true);
}

// ---- enforcer ---------------------------------------------------------------

LanQuotaEnforcer::LanQuotaEnforcer() = default;
LanQuotaEnforcer::LanQuotaEnforcer(AppContext& context)
    : clock_(&context.service<ClockService>().clock()),
      tracker_(&context.require<LanClientTracker>()),
      pins_(&context.service<LanPinnedIpStore>()) {
  AppContext* ctx = &context;
  AuthService* auth = &context.service<AuthService>();
  ports_.account = [auth] { return auth->currentUser(); };
  // The returned handle owns the subscription; releasing it ends the notifications, as stop does.
  ports_.listenAccount = [auth](std::function<void()> changed) -> std::shared_ptr<void> {
    return std::make_shared<QPropertyNotifier>(auth->bindableCurrentUser().addNotifier(std::move(changed)));
  };
  ports_.fetchConnections = [ctx] { return fetchFromCore(ctx); };
  ports_.closeConnection = [ctx](QString id) -> QCoro::Task<bool> {
    std::weak_ptr<CoreConnection> link = ctx->service<CoreClient>().connectionPtr();
    auto calling = invokeCoreAction(link, CoreAction::closeConnection, Json(id.toStdString()));
    const std::optional<CoreAnswer> answer = co_await std::move(calling);
    // Thrown so that runKick counts it among the address's close failures. An answer that is not a
    // boolean true comes back as false without an exception.
    if (!answer) throw std::runtime_error("closeConnection: no answer from the core");
    const Json data = answerData(answer);
    co_return data.is_boolean() && data.get<bool>();
  };
}
LanQuotaEnforcer::LanQuotaEnforcer(Clock* clock, LanClientTracker* tracker, LanPinnedIpStore* pins, Ports ports)
    : clock_(clock), tracker_(tracker), pins_(pins), ports_(std::move(ports)) {}
LanQuotaEnforcer::~LanQuotaEnforcer() {
  *alive_ = false;
  // The tracker and the pin store are plain pointers used here, so both must outlive the enforcer.
  // Their callbacks hold this object and have to go with it.
  if (tracker_ && snapshotWatch_) tracker_->snapshot.unsubscribe(snapshotWatch_);
  if (pins_ && pinnedWatch_) pins_->pinned.unsubscribe(pinnedWatch_);
}

QDateTime LanQuotaEnforcer::now() const {
  return clockNow(clock_);
}

void LanQuotaEnforcer::start() {
  if (running) return;
  running = true;
  // No connection is closed during the first kKickGrace after a start, though evaluation already
  // marks blocked clients.
  kickNotBefore = now().addSecs(kKickGrace.count());
  if (tracker_) snapshotWatch_ = tracker_->snapshot.subscribe([this](const LanClientSnapshot&) { evaluate(); });
  if (ports_.listenAccount) accountWatch_ = ports_.listenAccount([this] { reloadPinsThenEvaluate(); });
  // Subscribed before the load below, so the loaded pins lead to a new evaluation.
  if (pins_) pinnedWatch_ = pins_->pinned.subscribe([this](const QSet<QString>&) { evaluate(); });
  if (pins_) SharedTask<>::start(pins_->load());
  evaluate();
}

// After an account change the pins are loaded first; judging the new account by the old one's pins
// would pick the wrong clients.
void LanQuotaEnforcer::reloadPinsThenEvaluate() {
  if (!pins_) return evaluate();
  std::weak_ptr<bool> alive = alive_;
  LanQuotaEnforcer* self = this;
  // The lambda captures nothing on purpose: parameters live in the coroutine's frame, while
  // captures would vanish with the temporary lambda at the first wait.
  SharedTask<>::start([](LanPinnedIpStore* pins, LanQuotaEnforcer* self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
    co_await pins->load();
    if (auto a = alive.lock(); a && *a && self->running) self->evaluate();
  }(pins_, self, alive));
}

// The subscriptions end before the pins are reset, or that reset would start an evaluation in the
// middle of stopping. The emptied state at the end also makes a kick under way skip its remaining
// connections.
void LanQuotaEnforcer::stop() {
  if (!running) return;
  running = false;
  paused = false;
  cancelPendingTimer();
  if (tracker_ && snapshotWatch_) tracker_->snapshot.unsubscribe(snapshotWatch_);
  if (pins_ && pinnedWatch_) pins_->pinned.unsubscribe(pinnedWatch_);
  snapshotWatch_ = pinnedWatch_ = 0;
  accountWatch_.reset();
  if (pins_) pins_->reset();
  overQuotaHolds.clear();
  closeFailures.clear();
  kickNotBefore.reset();
  state.set({});
}

// Publishing the state can lead back here through its listeners; such a nested call is dropped.
// The flag is cleared on an exception too, otherwise no later evaluation would run.
void LanQuotaEnforcer::evaluate() {
  if (evaluating) return;
  evaluating = true;
  try {
    evaluateNow();
  } catch (...) {
    evaluating = false;
    throw;
  }
  evaluating = false;
}

// Works from one reading of account, snapshot and pins: choose who is over, refresh the holds,
// merge both into the blocked set, publish, then arm or drop the timer.
void LanQuotaEnforcer::evaluateNow() {
  const std::optional<UserInfo> account = ports_.account ? ports_.account() : std::nullopt;
  const LanClientSnapshot snapshot = tracker_ ? tracker_->snapshot.value() : LanClientSnapshot{};
  const QSet<QString> pinned = pins_ ? pins_->pinned.value() : QSet<QString>{};
  const QDateTime t = now();
  const QSet<QString> over = selectOverQuotaClients(account, snapshot, pinned);
  QSet<QString> listed;
  for (const LanClientRecord& r : snapshot) listed.insert(r.address);
  for (auto it = overQuotaHolds.begin(); it != overQuotaHolds.end();) {
    // A hold goes when its client is no longer listed, or kCarryOver after it ran out. Between
    // those points it has no effect, as mergeHeldClients compares its end with now.
    if (!listed.contains(it.key()) || it.value().addSecs(LanClientTracker::kCarryOver.count()) < t)
      it = overQuotaHolds.erase(it);
    else
      ++it;
  }
  if (overQuotaHolds.size() > kMaxHolds) {
    QList<std::pair<QDateTime, QString>> byTime;
    for (auto it = overQuotaHolds.cbegin(); it != overQuotaHolds.cend(); ++it) byTime.append({it.value(), it.key()});
    std::sort(byTime.begin(), byTime.end());
    // The holds that end soonest are removed first.
    for (qsizetype i = 0; i < byTime.size() - kMaxHolds; ++i) overQuotaHolds.remove(byTime[i].second);
  }
  // Renewed at each evaluation that finds the client over, so kHold counts from the last such time
  // and not from the first.
  for (const QString& address : over) overQuotaHolds.insert(address, t.addSecs(kHold.count()));
  QSet<QString> blocked = mergeHeldClients(account, t, pinned, snapshot, over, overQuotaHolds);
  LanQuotaState next = computeQuotaState(account, snapshot, blocked);
  const LanQuotaState& previous = state.value();
  // An acknowledged banner stays so while some client remains blocked. Once the blocked set was
  // empty, the next block shows it again.
  if (!previous.blockedAddresses.isEmpty() && !next.blockedAddresses.isEmpty())
    next.bannerAcknowledged = previous.bannerAcknowledged;
  // Must precede arming the timer, which reads the blocked addresses from the published state.
  state.set(next);
  if (blocked.isEmpty())
    cancelPendingTimer();
  else
    armRecheckTimer();
}

void LanQuotaEnforcer::acknowledgeBanner() {
  state.set(state.value().copyWithFlag(true));
}

// Does nothing during another kick, within the grace time after start, or with nobody blocked; in
// the last case the timer goes as well.
QCoro::Task<> LanQuotaEnforcer::kick() {
  if (kicking || (kickNotBefore && now() < *kickNotBefore)) return []() -> QCoro::Task<> { co_return; }();
  if (state.value().blockedAddresses.isEmpty()) {
    cancelPendingTimer();
    return []() -> QCoro::Task<> { co_return; }();
  }
  return runKick(this, alive_);
}

QCoro::Task<> LanQuotaEnforcer::runKick(LanQuotaEnforcer* self, std::shared_ptr<bool> alive) {
  self->kicking = true;
  try {
    ConnectionsFetch fetched;
    if (self->ports_.fetchConnections) {
      QCoro::Task<ConnectionsFetch> fetching = self->ports_.fetchConnections();
      fetched = co_await std::move(fetching);
      if (!*alive) co_return;
    }
    const QDateTime t = self->now();
    for (auto it = self->closeFailures.begin(); it != self->closeFailures.end();) {
      // Failures count for about a minute: one exactly 60 seconds old still counts, one of 61
      // seconds is removed.
      it->erase(std::remove_if(it->begin(), it->end(), [&t](const QDateTime& at) { return at.secsTo(t) > 60; }),
                it->end());
      if (it->isEmpty())
        it = self->closeFailures.erase(it);
      else
        ++it;
    }
    for (const TrackerInfo& c : fetched.connections) {
      // Clients are listed by their trimmed source.
      const QString source = c.metadata.sourceIP.trimmed();
      // The state is read for each connection because an evaluation may run during the waits; a
      // client released meanwhile is spared.
      if (!self->state.value().blockedAddresses.contains(source)) continue;
      // After kMaxCloseFailures recent failures the address is skipped until they age out, so one
      // stuck client does not hold up each round.
      if (self->closeFailures.value(source).size() >= kMaxCloseFailures) continue;
      try {
        QCoro::Task<bool> closing = self->ports_.closeConnection(c.id);
        co_await std::move(closing);
      } catch (...) {
        if (!*alive) co_return;
        self->closeFailures[source].append(self->now());
      }
      if (!*alive) co_return;
    }
  } catch (...) {
    if (!*alive) co_return;
    appLog(QStringLiteral("[LanQuotaEnforcer] scan failed: ") + describeException(std::current_exception()));
  }
  self->kicking = false;
}

void LanQuotaEnforcer::pause() {
  paused = true;
  cancelPendingTimer();
}

void LanQuotaEnforcer::resume() {
  if (!running) return;
  paused = false;
  armRecheckTimer();
}

// Unlike the tracker's poll timer, the first kick comes one full interval after arming.
void LanQuotaEnforcer::armRecheckTimer() {
  if (!running || paused || recheckTimerArmed() || state.value().blockedAddresses.isEmpty()) return;
  timer_ = (clock_ ? *clock_ : appClock()).createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] { SharedTask<>::start(kick()); });
  timer_->start(kRecheckInterval);
}

void LanQuotaEnforcer::cancelPendingTimer() {
  timer_.reset();
}

bool LanQuotaEnforcer::recheckTimerArmed() const {
  return timer_ && timer_->isActive();
}

// ---- start, stop and joins -------------------------------------------------

void ensureLanQuotaServicesRunning(AppContext& context, StateContainer* state) {
  try {
    // Both starts return at once when already running, so this can be called again. If the tracker
    // throws, the enforcer is not started.
    context.require<LanClientTracker>().start(state);
    context.require<LanQuotaEnforcer>().start();
  } catch (...) {
    appLog(QStringLiteral("[AppController] ensureLanQuotaServicesRunning failed (LAN quota degraded, "
                          "connectivity unaffected): ") +
           describeException(std::current_exception()) + QLatin1Char('\n'));
  }
}

void installLanServices(AppContext& context) {
  // The tracker goes first because the enforcer's constructor requires it. Instances already
  // installed are kept.
  if (!context.has<LanClientTracker>()) context.install<LanClientTracker>(std::make_unique<LanClientTracker>(context));
  if (!context.has<LanQuotaEnforcer>()) context.install<LanQuotaEnforcer>(std::make_unique<LanQuotaEnforcer>(context));
}

QCoro::Task<> startLanServices(AppContext* context) {
  ensureLanQuotaServicesRunning(*context, context->require<LanServicesState>().state);
  co_return;
}

void stopLanQuotaServices(AppContext& context) {
  // The enforcer lets go of the snapshot before the tracker empties it, so the emptying causes no
  // further evaluation.
  context.require<LanQuotaEnforcer>().stop();
  context.require<LanClientTracker>().stop();
}

void stopLanServicesForSignOut(AppContext& context) {
  try {
    stopLanQuotaServices(context);
  } catch (...) {
    appLog(QStringLiteral("[auth] sign-out: LanQuotaEnforcer/LanClientTracker.stop failed (continue): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}


namespace {
const QString kHeartbeatPath = QStringLiteral("/client-api/v1/system/heartbeat");
const QByteArray kLanCountField = QByteArrayLiteral("X-Lan-Count");

// Takes the count from the fields that were sent, not from the current list, which may have
// changed during the request. Only a heartbeat answered with code 0 counts, so a failed one leaves
// the number to be reported again.
QCoro::Task<> acknowledgeLanCount(LanClientTracker* tracker, ApiMetaAnswer answer) {
  if (answer.path != kHeartbeatPath || answer.code != 0) co_return;
  for (const auto& [name, value] : answer.sent)
    if (name == kLanCountField) tracker->setLastReportedCount(value.toInt());
}

}  // namespace

// The hooks keep a plain pointer, so the tracker must outlive them.
void addLanCountReport(ApiMetaHooks& meta, LanClientTracker& tracker) {
  LanClientTracker* t = &tracker;
  meta.addRequestFields(QStringLiteral("LanClientTracker.lanCount"), [t](const QString& path, HeaderList& fields) {
    if (path != kHeartbeatPath) return;
    if (const std::optional<int> count = t->lanCountForReport())
      fields.emplace_back(kLanCountField, QByteArray::number(*count));
  });
  meta.addOwner(ApiMetaStep::lanCount, QStringLiteral("LanClientTracker.lanCountAcknowledged"),
                [t](ApiMeta, ApiMetaAnswer answer) { return acknowledgeLanCount(t, std::move(answer)); });
}

// Both services pause and resume through plain pointers and must outlive the steps.
void addLanPollers(ResumeSteps& steps, LanClientTracker& tracker, LanQuotaEnforcer& enforcer) {
  LanClientTracker* t = &tracker;
  LanQuotaEnforcer* e = &enforcer;
  steps.add(ResumeStep::lanClients, QStringLiteral("LanClientTracker"), [t] { t->resume(); },
            [t] { t->pause(); });
  steps.add(ResumeStep::lanQuota, QStringLiteral("LanQuotaEnforcer"), [e] { e->resume(); },
            [e] { e->pause(); });
}

}  // namespace quorvex
