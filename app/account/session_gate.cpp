/*
 * Opens the app from cached account data when it can, checks the stored session in the background,
 * and applies heartbeat answers. The fast start goes through storage step by step: the first
 * missing piece returns false, and success opens the shell and hands the same ports to a detached
 * validation. That validation starts the session steps or shows the disabled view. The heartbeat
 * runs apart from both and uses the coordinator's epoch to tell whether an answer is still wanted.
 */
#include "account/session_gate.h"

#include <stdexcept>

#include "account/session_start.h"
#include "api/api_client.h"
#include "api/entry_pool.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }
// An unwired gateMounted counts as mounted, so UI work stops only when the port itself answers
// false.
bool mounted(const GateSessionPorts& p) { return !p.gateMounted || p.gateMounted(); }

// Taken by value: the callable, and with it whatever its coroutine captured, stays alive in this
// frame until the task has finished. An empty port answers false, which sends the fast start to
// the slow path.
QCoro::Task<bool> ask(std::function<QCoro::Task<bool>()> port) {
  if (!port) co_return false;
  auto answer = port();
  co_return co_await std::move(answer);
}

QCoro::Task<> runStage(std::function<QCoro::Task<>()> port) {
  if (!port) co_return;
  auto run = port();
  co_await std::move(run);
}

QCoro::Task<> backgroundQuietly(AppContext* context, GateSessionPorts ports) {
  auto run = backgroundValidate(context, std::move(ports));
  co_await std::move(run);
}

}  // namespace

bool isAccountDisabled(const AuthService& auth) { return auth.blockNotice() == AccountBlockReason::disabled; }

// True means the start is dealt with, also when the gate went away and nothing was shown; the
// caller must not go on to the slow path then.
QCoro::Task<bool> fastStartFromCachedAccount(AppContext* context, GateSessionPorts ports) {
  auto& auth = context->service<AuthService>();
  auto purge = auth.completePendingPurge();
  // Comes before any read of tokens or the cached user, so an unfinished purge cannot be followed
  // by a start from what it was meant to remove.
  if (!co_await std::move(purge)) co_return false;
  auto tokens = auth.hasStoredTokens();
  if (!co_await std::move(tokens)) co_return false;
  auto read = context->service<SecureStorage>().getUserInfo();
  const std::optional<Json> cached = co_await std::move(read);
  if (!cached) co_return false;
  const auto status = cached->find("account_status");
  // A missing or non-text account_status does not count as disabled and lets the fast start go on.
  if (status != cached->end() && status->is_string() && status->get<std::string>() == "disabled") {
    if (!mounted(ports)) co_return true;
    appLog("[auth-gate] cached account is disabled; showing the disabled view");
    auth.raiseBlockNotice(AccountBlockReason::disabled);
    if (ports.showDisabled) ports.showDisabled();
    co_return true;
  }
  auto stored = ask(ports.hasStoredManagedConfig);
  if (!co_await std::move(stored)) co_return false;
  auto restore = auth.restoreFromCache();
  if (!co_await std::move(restore)) co_return false;
  auto valid = ask(ports.storedConfigValid);
  if (!co_await std::move(valid)) co_return false;
  // The gate may have gone away during the awaits above.
  if (!mounted(ports)) co_return true;
  // The one port that must be wired: without it the function would answer true with no screen
  // opened.
  if (!ports.enterMainShell) throw std::logic_error("gate: port enterMainShell is not wired");
  ports.enterMainShell();
  // Not awaited, so the shell does not wait for the session check. The ports are moved only here,
  // after their last use.
  SharedTask<>::start(backgroundQuietly(context, std::move(ports)));
  co_return true;
}

QCoro::Task<> backgroundValidate(AppContext* context, GateSessionPorts ports) {
  QString stage = QStringLiteral("auth-init");
  try {
    auto& auth = context->service<AuthService>();
    auto check = auth.checkStoredSession();
    const AuthInitResult result = co_await std::move(check);
    if (!mounted(ports)) co_return;
    stage = QStringLiteral("auth-result");
    if (result == AuthInitResult::superseded) {
      appLog(u8("[auth-gate] 后台校验结果属于已作废会话 —— 丢弃,不启动任何服务(由触发切换的那条路径驱动 UI)"),
             LogLevel::warning);
      co_return;
    }
    // A network error starts the services just as a verified session does, so an offline launch
    // still works from the cache; only a verified session marks the post-login step.
    if (result == AuthInitResult::authenticated || result == AuthInitResult::networkError) {
      // The services, then the failover boot: each step logs its own failure.
      stage = QStringLiteral("coordinators-dispatch");
      auto start = context->require<SessionStartSteps>().run();
      co_await std::move(start);
      stage = QStringLiteral("followup-dispatch");
      if (result == AuthInitResult::authenticated && ports.markPostLoginStep)
        ports.markPostLoginStep(QStringLiteral("fast-start"));
      auto refresh = runStage(ports.refreshManagedConfigIfStale);
      co_await std::move(refresh);
      co_return;
    }
    if (isAccountDisabled(auth) && ports.showDisabled) ports.showDisabled();
  } catch (...) {
    appLog(QStringLiteral("[auth-gate] background-validation failed stage=%1; this validation attempt stopped; "
                          "remaining steps were not run: ")
                   .arg(stage) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> heartbeatTick(AppContext* context, HeartbeatPorts ports) {
  try {
    auto& coordinator = context->service<Coordinator>();
    // A pool a round could not carry yet gets its next chance before each beat.
    if (coordinator.pendingEntryPool) coordinator.onEntryPoolChanged(*coordinator.pendingEntryPool);
    // Taken before the request and compared after it: a beat sent at epoch 4 whose answer arrives
    // at epoch 5 is dropped without touching the user or the revision.
    const qint64 epoch = coordinator.epoch;
    auto call = context->service<ApiClient>().get(QStringLiteral("/client-api/v1/system/heartbeat"));
    const ApiEnvelope env = co_await std::move(call);
    if (!coordinator.started || coordinator.epoch != epoch) co_return;
    // The throw lands in the catch below, so a refused or malformed answer also skips the
    // configuration debt, which waits for a later beat.
    if (env.code != 0 || !env.data.is_object())
      throw std::runtime_error(QStringLiteral("code=%1 msg=%2").arg(env.code).arg(env.message).toStdString());
    context->service<AuthService>().mergeHeartbeatUser(env.data);
    const auto status = env.data.find("account_status");
    if (status != env.data.end() && status->is_string() && ports.accountStatusChanged)
      ports.accountStatusChanged(QString::fromStdString(status->get<std::string>()));
    const auto revision = env.data.find("subscription_revision");
    if (revision != env.data.end() && revision->is_number_integer()) {
      auto observe = coordinator.observeRevision(revision->get<qint64>(), epoch);
      co_await std::move(observe);
    }
    auto drain = runStage(ports.drainConfigDebt);
    co_await std::move(drain);
  } catch (...) {
    appLog(u8("[Coordinator] heartbeat failed(不影响下一跳,pending 仍会在后续心跳 drain): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
