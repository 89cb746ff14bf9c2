#include "account/post_login_boot.h"

#include <chrono>
#include <stdexcept>

#include "account/session_start.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "l10n/localized_message.h"

namespace quorvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kSelectBudget = 1500ms;
// The local steps before the first configuration's path is chosen; past it
// the login-first path, with its own cap and error state, takes over.
constexpr auto kLocalStepBudget = 5s;
constexpr qint64 kStaleAfterMs = 86'400'000;
constexpr qint64 kAnimationMs = 45'000;
constexpr auto kAnimationStep = 100ms;
constexpr auto kDecideTimer = 45500ms;
constexpr auto kGrace = 7s;


bool shown(const PostLoginPorts& p) { return p.gateShown && p.gateShown(); }

void call(const std::function<void()>& port, const char* name) {
  if (!port) throw std::logic_error(std::string("post-login: port ") + name + " is not wired");
  port();
}

QCoro::Task<bool> storedProfilePresent(PostLoginPorts ports) {
  if (!ports.hasStoredManagedProfile) co_return false;
  try {
    auto ask = ports.hasStoredManagedProfile();
    co_return co_await std::move(ask);
  } catch (...) {
    appLog("[login] stored profile check failed (treated as none): " + describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<bool> selectStored(PostLoginPorts ports, bool apply) {
  if (!ports.ensureManagedProfileSelected) throw std::logic_error("post-login: port ensureManagedProfileSelected is not wired");
  auto select = ports.ensureManagedProfileSelected(apply);
  co_return co_await std::move(select);
}

QCoro::Task<> refreshQuietly(PostLoginPorts ports) {
  try {
    auto refresh = refreshManagedConfigIfStale(std::move(ports));
    co_await std::move(refresh);
  } catch (...) {
    appLog("[login] stale configuration refresh failed: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

void refreshInBackground(PostLoginPorts ports) { SharedTask<>::start(refreshQuietly(std::move(ports))); }

}  // namespace

QCoro::Task<bool> consumeJustRegistered(AppContext* context) {
  try {
    auto& prefs = context->service<PreferencesStore>();
    if (!prefs.isOpen()) {
      auto open = prefs.open();
      co_await std::move(open);
    }
    if (prefs.getBool(QString::fromLatin1(kJustRegisteredKey)) != true) co_return false;
    auto remove = prefs.remove(QString::fromLatin1(kJustRegisteredKey));
    co_await std::move(remove);
    co_return true;
  } catch (...) {
    appLog("[login] client_just_registered unreadable (treated as false): " +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> runPostLoginBoot(AppContext* context, PostLoginPorts ports) {
  if (ports.closeRoutesAboveFirst) ports.closeRoutesAboveFirst();
  if (shown(ports)) call(ports.showConfigLoading, "showConfigLoading");
  // Heartbeat, update refresh, LAN quota, messages, then the failover boot.
  auto start = context->require<SessionStartSteps>().run();
  co_await std::move(start);
  // The desktop is not eligible for the warm support restore: nothing to ask.
  if (ports.closeRoutesAboveFirst) ports.closeRoutesAboveFirst();
  auto consume = withBudget<bool>(consumeJustRegistered(context), kLocalStepBudget);
  const BudgetResult<bool> registered = co_await std::move(consume);
  if (registered.timedOut())
    appLog(QStringLiteral("[login] client_just_registered not read within 5s (treated as false)"), LogLevel::warning);
  const bool justRegistered = registered.ok() && *registered.value;
  if (!shown(ports)) co_return;
  if (justRegistered) {
    call(ports.showFirstRun, "showFirstRun");
    co_return;
  }
  auto present = withBudget<bool>(storedProfilePresent(ports), kLocalStepBudget);
  const BudgetResult<bool> stored = co_await std::move(present);
  if (stored.timedOut())
    appLog(QStringLiteral("[login] stored profile check took over 5s (treated as none)"), LogLevel::warning);
  if (stored.ok() && *stored.value) {
    if (!shown(ports)) co_return;
    call(ports.showConfigLoading, "showConfigLoading");
    auto select = withBudget<bool>(selectStored(ports, true), kSelectBudget);
    BudgetResult<bool> r = co_await std::move(select);
    if (!shown(ports)) co_return;
    if (r.timedOut())
      appLog("[login] ensureManagedProfileSelected timed out @1.5s; entering home, apply continues in background",
             LogLevel::warning);
    else
      r.rethrowIfFailed();
    if (r.timedOut() || *r.value) {
      call(ports.enterMainShell, "enterMainShell");
      refreshInBackground(ports);
      co_return;
    }
  }
  if (shown(ports)) call(ports.startLoginFirst, "startLoginFirst");
}

QCoro::Task<> refreshManagedConfigIfStale(PostLoginPorts ports) {
  if (!ports.loadStoredSubscription) throw std::logic_error("post-login: port loadStoredSubscription is not wired");
  auto load = ports.loadStoredSubscription();
  const StoredSubscriptionState stored = co_await std::move(load);
  if (stored.lastFetchMs && stored.profileId && ports.profileFileExists) {
    auto exists = ports.profileFileExists(*stored.profileId);
    if (co_await std::move(exists)) {
      auto select = selectStored(ports, false);
      co_await std::move(select);
      if (appClock().nowMs() - *stored.lastFetchMs < kStaleAfterMs) co_return;
    }
  }
  if (!ports.fetchSubscription) throw std::logic_error("post-login: port fetchSubscription is not wired");
  auto fetch = ports.fetchSubscription();
  co_await std::move(fetch);
}

// --- first-run view ----------------------------------------------------------

struct FirstRunProgress::Core {
  FirstRunPorts ports;
  bool open = false;
  bool decided = false;
  double progress = 0;
  qint64 startedMs = 0;
  std::optional<QString> result;
  std::unique_ptr<Timer> animation;
  std::unique_ptr<Timer> deadline;
  std::unique_ptr<Timer> grace;

  void fail(const QString& result) {
    if (ports.failure)
      ports.failure(result);  // the view frames it: "You are signed in, but ..." 
  }
  void finishWith(const QString& r) {
    decided = true;
    grace.reset();
    if (r.isEmpty()) {
      if (ports.welcome) ports.welcome();
    } else {
      fail(r);
    }
  }
  void decide(const std::shared_ptr<Core>& self) {
    if (decided || !open) return;
    if (!result) {
      if (grace && grace->isActive()) return;
      std::weak_ptr<Core> weak = self;
      grace = appClock().startSingleShot(kGrace, [weak] {
        auto c = weak.lock();
        if (!c || c->decided || !c->open) return;
        if (!c->result) {
          c->decided = true;
          c->fail(localizedMessage(QStringLiteral("The network is slow; please try again later"),
                                   QStringLiteral("firstRunNetworkSlow")));
          return;
        }
        c->finishWith(*c->result);
      });
      return;
    }
    finishWith(*result);
  }
};

namespace {

QCoro::Task<> firstRunLoad(std::weak_ptr<FirstRunProgress::Core> weak, FirstRunPorts ports) {
  QString result;
  try {
    if (!ports.fetchSubscription) throw std::logic_error("first-run: port fetchSubscription is not wired");
    auto fetch = ports.fetchSubscription();
    const ConfigFetchOutcome outcome = co_await std::move(fetch);
    result = outcome.error.value_or(QString());
  } catch (...) {
    result = localizedMessage(QStringLiteral("Loading the configuration failed: {x}"),
                              QStringLiteral("firstRunLoadFailed"),
                              {describeException(std::current_exception())});
  }
  auto core = weak.lock();
  if (!core) co_return;
  core->result = result;
  if (core->grace && core->grace->isActive() && core->open && !core->decided) core->decide(core);
}

}  // namespace

FirstRunProgress::FirstRunProgress(FirstRunPorts ports) : core_(std::make_shared<Core>()) {
  core_->ports = std::move(ports);
}

FirstRunProgress::~FirstRunProgress() { close(); }

void FirstRunProgress::open() {
  auto core = core_;
  if (core->open) return;
  core->open = true;
  core->startedMs = appClock().monotonicMs();
  std::weak_ptr<Core> weak = core;
  core->animation = appClock().createTimer();
  core->animation->setSingleShot(false);
  core->animation->setCallback([weak] {
    auto c = weak.lock();
    if (!c || !c->open) return;
    c->progress = std::min(1.0, double(appClock().monotonicMs() - c->startedMs) / double(kAnimationMs));
    if (c->ports.progress) c->ports.progress(c->progress);
    if (c->progress >= 1.0) {
      c->animation->stop();
      c->decide(c);
    }
  });
  core->animation->start(kAnimationStep);
  core->deadline = appClock().startSingleShot(kDecideTimer, [weak] {
    if (auto c = weak.lock()) c->decide(c);
  });
  if (core->ports.progress) core->ports.progress(0);
  SharedTask<>::start(firstRunLoad(weak, core->ports));
}

void FirstRunProgress::close() {
  core_->open = false;
  core_->grace.reset();
  core_->deadline.reset();
  if (core_->animation) core_->animation->stop();
}

bool FirstRunProgress::decided() const { return core_->decided; }
double FirstRunProgress::progress() const { return core_->progress; }

}  // namespace quorvex
