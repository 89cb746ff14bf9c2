#include "account/auth_service.h"

#include "account/account_records.h"
#include "account/account_scope.h"

#include <QStringList>
#include <chrono>
#include <vector>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"
#include "l10n/localized_message.h"

namespace quorvex {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const QString kLastLoginEmail = QStringLiteral("client_last_login_email");
const QString kUserInfo = QStringLiteral("client_user_info");
const QString kRegisterUrls = QStringLiteral("client_register_urls");
const QString kProfileId = QStringLiteral("client_profile_id");
// Set when a sign-out could not verify that the credentials are gone.
const QString kPurgePending = QStringLiteral("client_account_purge_pending");
const QString kAccessToken = QString::fromLatin1(secure_storage_keys::accessToken);
const QString kRefreshToken = QString::fromLatin1(secure_storage_keys::refreshToken);

constexpr auto kLaneBudget = 5000ms;
constexpr auto kStepBudget = 6000ms;
constexpr auto kSubscriptionClearBudget = 3000ms;
constexpr qint64 kBusinessRefreshThrottleMs = 60'000;

// What the sign-in and registration pages show when this client refuses.
QString latchedText() {
  return localizedMessage(QStringLiteral("The last sign-out has not fully finished. Please restart "
                                         "the app before signing in."),
                          QStringLiteral("authExitUnfinished"));
}
QString laneBusyText() {
  return localizedMessage(
      QStringLiteral("The previous account is still signing out; please try again shortly"),
      QStringLiteral("authPreviousAccountLeaving"));
}
QString generationMovedText() {
  return localizedMessage(QStringLiteral("The account state changed; please sign in again"),
                          QStringLiteral("authStateChanged"));
}
QString attemptRunningText() {
  return localizedMessage(
      QStringLiteral("A sign-in or registration is still in progress; please wait and try again"),
      QStringLiteral("authAttemptRunning"));
}
QString registeredNoSessionText() {
  return localizedMessage(QStringLiteral("Registration is complete, but no session could be set "
                                         "up on this device. Please sign in with this e-mail "
                                         "address."),
                          QStringLiteral("authRegisteredNoSession"));
}
QString registeredLatchedText() {
  return localizedMessage(QStringLiteral("Registration is complete, but the last sign-out has not "
                                         "fully finished. Please restart the app and sign in with "
                                         "this e-mail address."),
                          QStringLiteral("authRegisteredExitUnfinished"));
}

QString u8(const char* text) { return QString::fromUtf8(text); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString errorText(const std::exception_ptr& e) { return describeException(e); }

QString phaseText(AuthSessionPhase p) {
  switch (p) {
    case AuthSessionPhase::unknown: return QStringLiteral("unknown");
    case AuthSessionPhase::active: return QStringLiteral("active");
    case AuthSessionPhase::invalidated: return QStringLiteral("invalidated");
  }
  return {};
}

std::optional<QString> textMember(const Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A lease on the teardown lane; released once, at the latest when dropped.
struct Lease {
  Completer<> done;
  void release() { done.complete(); }
  ~Lease() { done.complete(); }
};

}  // namespace

struct AuthService::Core {
  AppContext* context = nullptr;
  AccountBoundaryHooks hooks;

  quint64 generation = 1;
  AuthSessionPhase phase = AuthSessionPhase::unknown;
  QProperty<AuthState> authState{AuthState::unknown};
  QProperty<std::optional<UserInfo>> user;
  std::optional<AccountBlockReason> blockNotice;
  quint64 blockNoticeCounter = 0;
  std::optional<quint64> pendingBlockToken;
  std::vector<std::function<void(AuthState)>> listeners;
  QList<SiteUrl> registerUrls;
  std::optional<qint64> lastBusinessRefreshMs;

  SharedTask<> laneTail = SharedTask<>::ready();
  std::optional<QString> teardownKey;
  std::optional<SharedTask<>> teardown;

  std::optional<SharedTask<bool>> userFetch;
  quint64 userFetchGeneration = 0;

  bool refreshInFlight = false;
  quint64 refreshGeneration = 0;
  std::optional<SharedTask<TokenRefreshOutcome>> refreshFlight;
  int renewalCount = 0;

  bool restartRequired = false;
  bool attemptInFlight = false;

  ApiClient& api() { return context->service<ApiClient>(); }
  SecureStorage& storage() { return context->service<SecureStorage>(); }
  PreferencesStore& prefs() { return context->service<PreferencesStore>(); }

  bool isActive(quint64 g) const { return g == generation && phase == AuthSessionPhase::active; }

  quint64 bump(const QString& reason) {
    const quint64 old = generation;
    generation = old + 1;
    appLog(QStringLiteral("[auth-gen] %1 → %2 (%3)").arg(old).arg(generation).arg(reason));
    return old;
  }

  // "(发起=<g>,现=<generation>,active=<bool>" and the tail.
  QString refreshTail(quint64 g, const char* tail) const {
    return QStringLiteral("(发起=%1,现=%2,active=%3").arg(g).arg(generation)
               .arg(boolText(phase == AuthSessionPhase::active)) + u8(tail);
  }

  void setAuthState(AuthState s) {
    authState = s;
    auto listening = listeners;
    for (auto& l : listening) l(s);
  }

  void setBlockNotice(std::optional<AccountBlockReason> r) {
    if (blockNotice == r) return;
    blockNotice = r;
    ++blockNoticeCounter;
  }
  void withdrawBlockNotice() {
    if (!pendingBlockToken) return;
    const quint64 token = *pendingBlockToken;
    pendingBlockToken.reset();
    if (blockNoticeCounter == token && blockNotice) {
      blockNotice.reset();
      ++blockNoticeCounter;
    }
  }

  void setCurrentUser(std::optional<UserInfo> next);
  void publishSignedOut() {
    setCurrentUser(std::nullopt);
    setAuthState(AuthState::unauthenticated);
  }

  bool isStepCurrent(const QString& step, quint64 g) const {
    if (g == generation) return true;
    appLog(QStringLiteral("[auth] 跳过销毁步骤 \"%1\" —— 新会话已接管(本条销毁属于代次 %2,现 %3);"
                          "宁可留残余,也绝不清新账号的数据")
               .arg(step).arg(g).arg(generation),
           LogLevel::warning);
    return false;
  }

  void checkpoint(const QString& tag, const CheckpointFields& fields) {
    try {
      auto& writer = LogFileWriter::instance();
      if (!writer.isClosed()) writer.checkpoint(tag, fields);
    } catch (...) {
    }
  }

  struct Slot {
    SharedTask<> previous;
    Completer<> done;
  };
  Slot takeSlot() {
    Slot slot{laneTail, Completer<>()};
    laneTail = slot.done.task();
    return slot;
  }
};

void AuthService::Core::setCurrentUser(std::optional<UserInfo> next) {
  std::optional<UserInfo> previous = user.value();
  user = next;
  if (!next) {
    setBlockNotice(std::nullopt);
    lastBusinessRefreshMs.reset();
    return;
  }
  setBlockNotice(next->blockReason());
  if (!previous || authState.value() != AuthState::authenticated ||
      !isBusinessChange(*previous, *next))
    return;
  const QString description = describeBusinessChange(*previous, *next);
  appLog("[auth] business-change detected: " + description);
  const qint64 now = appClock().monotonicMs();
  if (lastBusinessRefreshMs && now - *lastBusinessRefreshMs < kBusinessRefreshThrottleMs) {
    appLog("[auth] business-change config refresh throttled");
    return;
  }
  lastBusinessRefreshMs = now;
  appLog("[auth] business-change config refresh triggered");
  if (hooks.businessChangeRefresh) {
    try {
      hooks.businessChangeRefresh(description);
    } catch (...) {
      appLog("[auth] business-change refresh failed: " + errorText(std::current_exception()),
             LogLevel::warning);
    }
  }
}

namespace {

using Core = AuthService::Core;
using CorePtr = std::shared_ptr<AuthService::Core>;

void guarded(const QString& failureText, const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (...) {
    appLog(failureText + errorText(std::current_exception()), LogLevel::warning);
  }
}

// --- teardown lane -----------------------------------------------------------

QCoro::Task<> runTeardownStepOn(CorePtr core, QString name, std::function<QCoro::Task<>()> action) {
  const qint64 start = appClock().monotonicMs();
  try {
    auto raced = withBudget<void>(action(), kStepBudget);
    BudgetResult<void> r = co_await std::move(raced);
    if (r.timedOut()) {
      core->restartRequired = true;
      appLog(QStringLiteral("[auth] destructive step \"%1\" 超过 6s —— **不再等待**,继续后续清理"
                            "(该步仍在后台跑,不取消);为防迟到副作用破坏新账号,本进程后续登录将要求重启应用")
                 .arg(name),
             LogLevel::warning);
      co_return;
    }
    r.rethrowIfFailed();
    appLog(QStringLiteral("[auth] destructive step \"%1\" 完成 in %2ms")
               .arg(name)
               .arg(appClock().monotonicMs() - start));
  } catch (...) {
    appLog(QStringLiteral("[auth] destructive step \"%1\" 抛出(继续后续清理): ").arg(name) +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<bool> clearTokensOn(CorePtr core, QString tag, quint64 g) {
  if (!core->isStepCurrent(QStringLiteral("SecureStorage.clearTokens"), g)) co_return false;
  try {
    auto clear = core->storage().clearTokens();
    const bool ok = co_await std::move(clear);
    if (!ok)
      appLog("[auth] " + tag +
                 ": durable token clear was not verified; terminal state is deferred until the "
                 "bounded post-clearAll retry",
             LogLevel::warning);
    co_return ok;
  } catch (...) {
    appLog("[auth] " + tag + ": durable token clear failed; terminal state is NOT published yet: " +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> runTeardown(CorePtr core, Core::Slot slot, QString reason, QString key,
                          AuthService::TeardownBody body, quint64 g) {
  try {
    co_await slot.previous;
  } catch (...) {
  }
  try {
    auto run = body(g);
    co_await std::move(run);
  } catch (...) {
    appLog(QStringLiteral("[auth] destructive(%1) 抛出(已吞,后续条目不受影响): ").arg(reason) +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  slot.done.complete();
  if (core->teardownKey == key) {
    core->teardownKey.reset();
    core->teardown.reset();
  }
}

SharedTask<> startTeardown(const CorePtr& core, const QString& kind, const QString& reason,
                           AuthService::TeardownBody body) {
  const QString currentKey = QStringLiteral("%1:%2").arg(core->generation).arg(kind);
  if (core->teardown && core->teardownKey == currentKey) {
    appLog(QStringLiteral("[auth] destructive(%1) 命中同组同代次合并(key=%2)—— 等待既有清理,不重跑")
               .arg(reason, currentKey));
    return *core->teardown;
  }
  core->phase = AuthSessionPhase::invalidated;
  core->bump("teardown:" + reason);
  guarded(QStringLiteral("[auth] retireReadyEntry failed (continue): "),
          [&] { if (core->hooks.retireReadyEntry) core->hooks.retireReadyEntry("teardown:" + reason); });
  const quint64 g = core->generation;
  const QString key = QStringLiteral("%1:%2").arg(g).arg(kind);
  core->teardownKey = key;
  auto run = SharedTask<>::start(runTeardown(core, core->takeSlot(), reason, key, std::move(body), g));
  if (core->teardownKey == key) core->teardown = run;
  return run;
}

QCoro::Task<> markPurgePending(CorePtr core);
QCoro::Task<> dropPurgeMarker(CorePtr core);

// The body of sign-out, expiry and the account switch. `intent` names the
// run in its log lines and checkpoint.
QCoro::Task<> sessionDestroyBody(CorePtr core, quint64 g, QString intent) {
  const QString prefix =
      intent == "auth-expired" ? QStringLiteral("[auth] _handleAuthExpired: ")
                               : QStringLiteral("[auth] %1: ").arg(intent);
  auto& hooks = core->hooks;
  guarded(prefix + "Coordinator.stop failed (continue): ", hooks.stopHeartbeat);
  guarded(prefix + "SubscriptionService.invalidateSession failed (continue): ",
          hooks.invalidateSubscriptionSession);
  auto firstClear = clearTokensOn(core, intent, g);
  bool cleared = co_await std::move(firstClear);
  guarded(prefix + "LoginFirstOrchestrator.reset failed (continue): ", hooks.resetLoginFirst);
  guarded(prefix + "shop/account-refresh auth-boundary reset failed (continue): ",
          hooks.resetAuthBoundaryServices);
  guarded(prefix + "UserStartIntentLatch/DesiredVpnState.resetForLogout failed (continue): ",
          hooks.resetDesiredConnection);
  if (hooks.resetSupportChat) {
    auto step = runTeardownStepOn(core, QStringLiteral("reset-cs-session"), hooks.resetSupportChat);
    co_await std::move(step);
  }
  bool started = false;
  try {
    started = hooks.isConnectionStarted && hooks.isConnectionStarted();
  } catch (...) {
    appLog(prefix + u8("updateStatus(false) failed (continue — 状态切换仍执行防串号): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  if (started && hooks.stopConnection) {
    auto step = runTeardownStepOn(core, QStringLiteral("stop-vpn"), hooks.stopConnection);
    co_await std::move(step);
  }
  guarded(prefix + "invalidateForAuthBoundary threw (continue): ",
          [&] { if (hooks.invalidateStartup) hooks.invalidateStartup(intent); });
  bool published = false;
  if (cleared && g == core->generation) {
    core->publishSignedOut();
    published = true;
  }
  if (hooks.clearSubscriptions && core->isStepCurrent(QStringLiteral("SubscriptionService.clear"), g)) {
    try {
      auto clear = withBudget<void>(hooks.clearSubscriptions(), kSubscriptionClearBudget);
      BudgetResult<void> r = co_await std::move(clear);
      if (r.timedOut())
        appLog(prefix + u8("clear() 3s 未完成(提交事务在飞)——**不再等待**,继续清 token / 切登录页;"
                           "删档 Future 未取消,稍后按 FIFO 安全完成"),
               LogLevel::warning);
      r.rethrowIfFailed();
    } catch (...) {
      appLog(prefix + "SubscriptionService.clear failed (continue): " +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (hooks.cleanupPlaintextResidue) {
    try {
      auto cleanup = hooks.cleanupPlaintextResidue();
      co_await std::move(cleanup);
    } catch (...) {
      appLog(prefix + "SecureProfileStore.cleanupPlaintextResidue failed (continue): " +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (core->isStepCurrent(QStringLiteral("SecureStorage.clearAll"), g)) {
    try {
      auto clearAll = core->storage().clearAccountState(true);
      co_await std::move(clearAll);
    } catch (...) {
      appLog(prefix + u8("SecureStorage.clearAll failed (continue — 状态仍切登出): ") +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (!cleared) {
    auto retry = clearTokensOn(core, intent + "-post-clearAll", g);
    cleared = co_await std::move(retry);
    if (cleared && !published && g == core->generation) {
      core->publishSignedOut();
      published = true;
    }
  }
  guarded(prefix + "line services stop failed (continue): ", hooks.stopLineServices);
  if (!cleared && g == core->generation) {
    auto mark = markPurgePending(core);
    co_await std::move(mark);
  }
  if (!published && g == core->generation) {
    appLog("[auth] " + intent +
               " cleanup finished without a durable credential clear; publishing unauthenticated "
               "fail-open to avoid a half-destroyed authenticated UI",
           LogLevel::error);
    core->checkpoint(QStringLiteral("auth/durable-clear-incomplete"),
                     {{QStringLiteral("intent"), intent}, {QStringLiteral("generation"), g}});
    core->publishSignedOut();
  }
}

AuthService::TeardownBody destroyBody(CorePtr core, QString intent) {
  return [core, intent](quint64 g) { return sessionDestroyBody(core, g, intent); };
}

// Waits up to 5 s for the lane to drain; true when it did.
QCoro::Task<bool> waitLane(CorePtr core) {
  const qint64 start = appClock().monotonicMs();
  for (;;) {
    SharedTask<> tail = core->laneTail;
    if (tail.isReady()) co_return true;
    const qint64 left = kLaneBudget.count() - (appClock().monotonicMs() - start);
    if (left <= 0) co_return false;
    auto raced = withBudget<void>(tail.wait(), std::chrono::milliseconds(left));
    BudgetResult<void> r = co_await std::move(raced);
    if (r.timedOut()) co_return false;
  }
}

QCoro::Task<bool> awaitDrainOn(CorePtr core, QString tag) {
  const QString prefix = "[auth] " + tag + u8("(POST 前): ");
  if (core->restartRequired) {
    appLog(prefix + u8("上一条账号清理有步骤超时且仍可能在后台运行 —— **拒绝在同一进程建立新会话**,请重启应用"),
           LogLevel::warning);
    co_return false;
  }
  const qint64 start = appClock().monotonicMs();
  try {
    auto wait = waitLane(core);
    const bool drained = co_await std::move(wait);
    if (!drained) {
      appLog(prefix + u8("等待 teardown 超过 5s —— **放弃本次**"), LogLevel::warning);
      co_return false;
    }
  } catch (...) {
    appLog(prefix + u8("等待 teardown 时异常 —— **放弃本次**: ") + errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
  if (core->restartRequired) {
    appLog(prefix + "teardown drained but left a potentially running native step —— reject this "
                    "attempt until app restart",
           LogLevel::warning);
    co_return false;
  }
  const qint64 took = appClock().monotonicMs() - start;
  if (took > 200) appLog(prefix + QStringLiteral("等销毁车道排空用了 %1ms(未超时,继续)").arg(took));
  co_return true;
}

// --- token renewal -------------------------------------------------------------

TokenRefreshOutcome finishRefresh(Core& core, TokenRefreshOutcome outcome) {
  core.refreshInFlight = false;
  core.refreshGeneration = 0;
  core.refreshFlight.reset();
  return outcome;
}

QCoro::Task<TokenRefreshOutcome> runRefresh(CorePtr core, quint64 g) {
  try {
    auto read = core->storage().getRefreshToken();
    std::optional<QString> token = co_await std::move(read);
    if (!token || token->isEmpty()) co_return finishRefresh(*core, TokenRefreshOutcome::transient);
    if (!core->isActive(g)) {
      appLog(u8("[auth-gen] refresh **发送前**发现会话非 active 或代次已变") +
                 core->refreshTail(g, ")—— 读到的很可能是新账号的 refresh token,**不发送**"
                                      "(发出去就会让服务端作废它,事后无法撤销)"),
             LogLevel::warning);
      co_return finishRefresh(*core, TokenRefreshOutcome::superseded);
    }
    Json body = Json::object();
    body["refresh_token"] = token->toStdString();
    auto call = core->api().post(QStringLiteral("/client-api/v1/auth/refresh"), std::move(body),
                                 std::nullopt, {}, false);
    ApiEnvelope env = co_await std::move(call);
    if (!core->isActive(g)) {
      appLog(u8("[auth-gen] refresh 往返期间会话非 active 或代次已变") +
                 core->refreshTail(g, ")—— 不消费响应、不写/清 token,判 superseded"),
             LogLevel::warning);
      co_return finishRefresh(*core, TokenRefreshOutcome::superseded);
    }
    const auto access = textMember(env.data, "access_token");
    const auto renewed = textMember(env.data, "refresh_token");
    if (env.code == 0 && access && renewed && !access->isEmpty() && !renewed->isEmpty()) {
      auto save = core->storage().saveTokens(*access, *renewed);
      co_await std::move(save);
      if (core->isActive(g)) {
        ++core->renewalCount;
        appLog("[auth] token refresh renewed");
        co_return finishRefresh(*core, TokenRefreshOutcome::renewed);
      }
      appLog(u8("[auth-gen] refresh 写入完成后会话非 active 或代次已变") +
                 core->refreshTail(g, ")—— 不报 renewed,判 superseded(不让调用方拿旧会话的 token 去重试)"),
             LogLevel::warning);
      co_return finishRefresh(*core, TokenRefreshOutcome::superseded);
    }
    if (isAuthRejectionCode(env.code)) {
      auto clear = core->storage().clearTokens();
      co_await std::move(clear);
      if (core->isActive(g)) co_return finishRefresh(*core, TokenRefreshOutcome::rejected);
      appLog(u8("[auth-gen] refresh 清 token 后会话非 active 或代次已变") +
                 core->refreshTail(g, ")—— 不报 rejected,判 superseded(绝不用旧会话的拒绝结论去拆新会话)"),
             LogLevel::warning);
      co_return finishRefresh(*core, TokenRefreshOutcome::superseded);
    }
    appLog(QStringLiteral("[auth] token refresh transient failure code=%1").arg(env.code),
           LogLevel::warning);
    co_return finishRefresh(*core, TokenRefreshOutcome::transient);
  } catch (...) {
    appLog(u8("[auth-gen] refresh 异常(保留 token,判 transient): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return finishRefresh(*core, TokenRefreshOutcome::transient);
  }
}

QCoro::Task<TokenRefreshOutcome> refreshOn(CorePtr core, quint64 g, QString rejectedToken) {
  if (!core->isActive(g)) {
    appLog(u8("[auth-gen] refresh 入口拒绝：会话非 active 或代次已变") + core->refreshTail(g, ")"),
           LogLevel::warning);
    co_return TokenRefreshOutcome::superseded;
  }
  if (!core->refreshInFlight && !rejectedToken.isEmpty()) {
    // An answer that carried the old token and came back after a renewal
    // needs no second renewal.
    auto read = core->storage().getAccessToken();
    std::optional<QString> current = co_await std::move(read);
    if (!core->isActive(g)) co_return TokenRefreshOutcome::superseded;
    if (!core->refreshInFlight && current && !current->isEmpty() && *current != rejectedToken)
      co_return TokenRefreshOutcome::renewed;
  }
  if (core->refreshInFlight) {
    if (core->refreshGeneration != g) {
      appLog(QStringLiteral("[auth-gen] refresh 单飞代次不匹配(等待者=%1,在飞=%2)—— 判 superseded,不复用结果、不强退")
                     .arg(g).arg(core->refreshGeneration) + core->refreshTail(g, ")"),
             LogLevel::warning);
      co_return TokenRefreshOutcome::superseded;
    }
    if (!core->refreshFlight) co_return TokenRefreshOutcome::transient;
    SharedTask<TokenRefreshOutcome> joined = *core->refreshFlight;
    co_return co_await joined;
  }
  core->refreshInFlight = true;
  core->refreshGeneration = g;
  auto flight = SharedTask<TokenRefreshOutcome>::start(runRefresh(core, g));
  if (core->refreshInFlight && core->refreshGeneration == g) core->refreshFlight = flight;
  co_return co_await flight;
}

// --- user information ----------------------------------------------------------

QCoro::Task<> cacheUserInfo(CorePtr core, quint64 g, QString text) {
  if (!core->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] 跳过用户资料缓存写入(发起=%1,现=%2)—— 属于已作废会话")
               .arg(g).arg(core->generation),
           LogLevel::warning);
    co_return;
  }
  try {
    auto job = saveUserInfo(core->context, Json::parse(text.toStdString()));
    co_await std::move(job);
  } catch (...) {
    appLog(u8("[auth] 用户资料缓存写入失败(不影响本次登录,仅下次快启少一份缓存): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// The links carry the user's invite code: kept sealed, never in plain text.
QCoro::Task<> writeRegisterUrls(AppContext* context, QString text) {
  try {
    auto seal = context->service<SecureStorage>().sealForPreferences(text);
    const QString sealed = co_await std::move(seal);
    auto write = context->service<PreferencesStore>().setString(kRegisterUrls, sealed);
    co_await std::move(write);
  } catch (...) {
    appLog("[auth] register links not kept: " + errorText(std::current_exception()),
           LogLevel::warning);
  }
}

void keepRegisterUrls(const CorePtr& core, const QList<SiteUrl>& urls) {
  if (urls.isEmpty()) return;
  core->registerUrls = urls;
  Json list = Json::array();
  for (const auto& u : urls) list.push_back({{"label", u.label.toStdString()}, {"url", u.url.toStdString()}});
  writeRegisterUrls(core->context, QString::fromStdString(list.dump()));
}

QCoro::Task<bool> runUserFetch(CorePtr core, quint64 g) {
  bool applied = false;
  try {
    auto call = core->api().get(QStringLiteral("/client-api/v1/user/info"));
    ApiEnvelope env = co_await std::move(call);
    std::optional<UserInfo> user;
    if (env.code == 0 && env.data.is_object()) user = UserInfo::fromJson(env.data);
    if (user && !core->isActive(g)) {
      appLog(QStringLiteral("[auth-gen] userInfo 往返期间代次已变(发起=%1,现=%2)—— **丢弃这份资料**,不写入新会话")
                 .arg(g).arg(core->generation),
             LogLevel::warning);
    } else if (user) {
      core->setCurrentUser(*user);
      cacheUserInfo(core, g, QString::fromStdString(env.data.dump()));
      if (env.meta && env.meta->registerUrls) keepRegisterUrls(core, *env.meta->registerUrls);
      applied = true;
    } else {
      const QString message = env.code == 0 ? QStringLiteral("unreadable user record") : env.message;
      appLog(QStringLiteral("[auth] userInfo refresh failed code=%1 msg=%2").arg(env.code).arg(message),
             LogLevel::warning);
    }
  } catch (...) {
    appLog("[auth] userInfo refresh threw: " + errorText(std::current_exception()), LogLevel::warning);
  }
  if (core->userFetchGeneration == g) core->userFetch.reset();
  co_return applied;
}

QCoro::Task<bool> fetchUserInfoOn(CorePtr core) {
  const quint64 g = core->generation;
  if (!core->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] fetchUserInfo skipped: generation %1 has no active session").arg(g),
           LogLevel::warning);
    co_return false;
  }
  if (core->userFetch && core->userFetchGeneration == g && core->userFetch->isRunning()) {
    SharedTask<bool> joined = *core->userFetch;
    co_return co_await joined;
  }
  core->userFetchGeneration = g;
  auto flight = SharedTask<bool>::start(runUserFetch(core, g));
  if (flight.isRunning()) core->userFetch = flight;
  co_return co_await flight;
}

// --- sign-in ---------------------------------------------------------------------

ApiEnvelope localResult(const Core& core, int code, QString message,
                        std::optional<QString> latched = std::nullopt) {
  ApiEnvelope env;
  env.data = Json::object();
  if (core.restartRequired) {
    env.code = sign_in_codes::restartRequired;
    env.message = latched ? *latched : latchedText();
  } else {
    env.code = code;
    env.message = std::move(message);
  }
  return env;
}

QCoro::Task<> openPrefs(AppContext* context) {
  auto& prefs = context->service<PreferencesStore>();
  if (prefs.isOpen()) co_return;
  auto open = prefs.open();
  co_await std::move(open);
}

using SealedStatus = SealedPreferenceRead::Status;

QCoro::Task<AccountOwnershipSignals> readSignalsOn(CorePtr core) {
  auto open = openPrefs(core->context);
  co_await std::move(open);
  AccountOwnershipSignals s;
  {
    auto& prefs = core->prefs();
    s.hasTokens = prefs.containsKey(kAccessToken) || prefs.containsKey(kRefreshToken);
    s.profileIdPresent = prefs.containsKey(kProfileId);
  }
  auto readLast = core->storage().readSealedPreference(kLastLoginEmail);
  const SealedPreferenceRead last = co_await std::move(readLast);
  s.lastLoginEmailPresent = last.status != SealedStatus::absent;
  s.lastLoginEmail = last.text;
  if (last.status == SealedStatus::unreadable)
    appLog(u8("[SecureStorage] readAccountOwnershipSignals: client_last_login_email 无法解封,按归属不明处理: ") +
               last.error,
           LogLevel::warning);
  auto readUser = core->storage().readSealedPreference(kUserInfo);
  const SealedPreferenceRead user = co_await std::move(readUser);
  if (user.status != SealedStatus::absent && !(user.text && user.text->isEmpty())) {
    s.userInfoPresent = true;
    try {
      if (user.status == SealedStatus::notText) throw std::runtime_error("cached user-info is not a string");
      if (user.status == SealedStatus::unreadable)
        throw std::runtime_error(("cached user-info cannot be opened: " + user.error).toStdString());
      const Json cached = Json::parse(user.text->toStdString());
      if (!cached.is_object()) throw std::runtime_error("cached user-info is not an object");
      s.userInfoEmail = textMember(cached, "email");
    } catch (...) {
      appLog(u8("[SecureStorage] readAccountOwnershipSignals: client_user_info 无法判定归属,保留在场信号: ") +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
  }
  co_return s;
}

QCoro::Task<LastLoginEmailRead> readLastLoginEmailOn(CorePtr core) {
  auto reading = core->storage().readSealedPreference(kLastLoginEmail);
  const SealedPreferenceRead stored = co_await std::move(reading);
  LastLoginEmailRead read;
  if (stored.status == SealedStatus::absent) co_return read;
  read.present = true;
  if (stored.text && !stored.text->trimmed().isEmpty()) {
    read.email = *stored.text;
    co_return read;
  }
  QString why;
  switch (stored.status) {
    case SealedStatus::unreadable: why = u8("无法解封(") + stored.error + u8(")"); break;
    case SealedStatus::notText: why = u8("类型 非文本 错误"); break;
    default: why = u8("在场但 trim 后为空"); break;
  }
  appLog(u8("[SecureStorage] readLastLoginEmail: client_last_login_email ") + why +
             u8(",按未知来源交由作用域切换隔离,不据此归档活动数据"),
         LogLevel::warning);
  co_return read;
}

// The address is kept sealed. When sealing fails, an empty value replaces the
// old address, so the next sign-in treats the active data's owner as unknown
// rather than as the account before.
QCoro::Task<> rememberLastLoginEmail(CorePtr core, QString email) {
  QString stored;
  try {
    auto seal = core->storage().sealForPreferences(email);
    stored = co_await std::move(seal);
  } catch (...) {
    appLog(u8("[auth] client_last_login_email 封存失败,改存空值(下次登录按归属不明隔离): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  auto write = core->prefs().setString(kLastLoginEmail, stored);
  co_await std::move(write);
}

QCoro::Task<> logSwitchTeardownEnd(SharedTask<> run, QString tag, QString reason, qint64 start) {
  try {
    co_await run;
  } catch (...) {
  }
  appLog(QStringLiteral("[auth] account-switch(%1): 清理流程结束(reason=%2,elapsedMs=%3)")
             .arg(tag, reason)
             .arg(appClock().monotonicMs() - start));
}

// Starts the teardown of a previous account's residue when one is found;
// answers whether one was started.
QCoro::Task<std::optional<QString>> startAccountSwitchTeardownOn(CorePtr core, QString tag,
                                                                 std::optional<QString> email) {
  std::optional<AccountOwnershipSignals> ownership;
  try {
    auto read = readSignalsOn(core);
    ownership = co_await std::move(read);
  } catch (...) {
    appLog(QStringLiteral("[auth] account-switch(%1): 读残留信号失败,按归属不明处理: ").arg(tag) +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  const auto& user = core->user.value();
  const ResidueVerdict verdict = decideResidue(
      email, user.has_value(), user ? std::optional<QString>(user->email) : std::nullopt, ownership);
  if (!verdict.teardown) {
    appLog(QStringLiteral("[auth] account-switch(%1): %2 %3 —— 保留本地数据").arg(tag, verdict.code, verdict.text));
    co_return std::nullopt;
  }
  const QString who = email ? maskEmail(*email) : u8("注册新账号");
  appLog(QStringLiteral("[auth] account-switch(%1): %2 %3(本次 %4) —— 先按登出清理上一账号的残留,再建立会话")
             .arg(tag, verdict.code, verdict.text, who),
         LogLevel::warning);
  const qint64 start = appClock().monotonicMs();
  SharedTask<> run = startTeardown(core, QStringLiteral("session-destroy"),
                                   QStringLiteral("account-switch"),
                                   destroyBody(core, QStringLiteral("account-switch")));
  logSwitchTeardownEnd(run, tag, verdict.code, start);
  co_return verdict.code;
}

struct Establish {
  std::shared_ptr<Lease> lease;
  quint64 generation = 0;
};

QCoro::Task<std::optional<Establish>> prepareAccountSwitchOn(CorePtr core, QString tag,
                                                             std::optional<QString> email) {
  auto teardown = startAccountSwitchTeardownOn(core, tag, email);
  const std::optional<QString> reason = co_await std::move(teardown);
  const qint64 start = appClock().monotonicMs();
  auto wait = waitLane(core);
  const bool drained = co_await std::move(wait);
  const bool latched = core->restartRequired;
  std::optional<Establish> result;
  if (drained && !latched) {
    auto lease = std::make_shared<Lease>();
    lease->done = core->takeSlot().done;
    core->bump(tag + "-success");
    core->phase = AuthSessionPhase::active;
    appLog(QStringLiteral("[auth-gen] session active at generation %1 (%2-success)").arg(core->generation).arg(tag));
    guarded(QStringLiteral("[auth] cancel pending hand-off failed (continue): "),
            [&] { if (core->hooks.cancelPendingHandoff) core->hooks.cancelPendingHandoff("establish:" + tag); });
    const quint64 g = core->generation;
    if (core->hooks.resetForNewSession) core->hooks.resetForNewSession();
    result = Establish{lease, g};
  }
  if (reason && !result) {
    const qint64 waited = appClock().monotonicMs() - start;
    appLog(QStringLiteral("[auth] account-switch(%1): 建会话租约未获准(等待%2ms,重启闩=%3)")
               .arg(tag).arg(waited).arg(boolText(latched)),
           LogLevel::warning);
    core->checkpoint(QStringLiteral("auth/account-switch-lease-not-granted"),
                     {{QStringLiteral("tag"), tag}, {QStringLiteral("reason"), *reason},
                      {QStringLiteral("leaseWaitedMs"), waited}, {QStringLiteral("latchSetAtLease"), latched}});
  }
  co_return result;
}

bool carriesUsableTokens(const Json& data) {
  if (!data.is_object()) return false;
  const auto access = textMember(data, "access_token");
  const auto refresh = textMember(data, "refresh_token");
  return access && !access->isEmpty() && refresh && !refresh->isEmpty();
}

QCoro::Task<> storeTokensFromAnswer(CorePtr core, Json data) {
  if (!data.is_object() || !data.contains("access_token") || !data.contains("refresh_token")) co_return;
  const auto access = textMember(data, "access_token");
  const auto refresh = textMember(data, "refresh_token");
  if (!access || !refresh) throw std::runtime_error("token in the sign-in answer is not a text");
  auto save = core->storage().saveTokens(*access, *refresh);
  co_await std::move(save);
}

struct AttemptFlag {
  CorePtr core;
  ~AttemptFlag() { core->attemptInFlight = false; }
};

QCoro::Task<ApiEnvelope> signInOn(CorePtr core, QString email, QString password,
                                  std::optional<CancelToken> cancel, std::optional<QString> code) {
  const QString tag = QStringLiteral("login");
  if (core->attemptInFlight) {
    appLog(u8("[auth] login: 已有登录 / 注册尝试在进行 —— 拒绝本次(未发请求、未改状态)"), LogLevel::warning);
    co_return localResult(*core, sign_in_codes::refused, attemptRunningText());
  }
  core->attemptInFlight = true;
  AttemptFlag flag{core};
  core->withdrawBlockNotice();
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  if (code && !code->isEmpty()) body["ga_code"] = code->toStdString();
  auto drain = awaitDrainOn(core, tag);
  if (!co_await std::move(drain)) co_return localResult(*core, sign_in_codes::refused, laneBusyText());
  appLog(QStringLiteral("[auth] login: request for %1 (password %2 chars)").arg(maskEmail(email)).arg(password.size()));
  auto call = core->api().post(QStringLiteral("/client-api/v1/auth/login"), std::move(body), cancel,
                               {}, false, QStringLiteral("user"));
  ApiEnvelope answer = co_await std::move(call);
  if (answer.code != 0) co_return answer;
  // A success without both tokens is no session: nothing is switched or
  // stored, and the page shows the unexpected answer.
  if (!carriesUsableTokens(answer.data)) {
    appLog(QStringLiteral("[auth] login: the answer carries no usable token pair (data=%1); not "
                          "signed in")
               .arg(jsonKindName(answer.data)),
           LogLevel::warning);
    co_return ApiEnvelope::failure(httpStatusMessage(std::nullopt), -1);
  }
  auto prepare = prepareAccountSwitchOn(core, tag, email);
  std::optional<Establish> established = co_await std::move(prepare);
  if (!established) co_return localResult(*core, sign_in_codes::refused, laneBusyText());
  const quint64 g = established->generation;
  auto moved = [&] { return localResult(*core, sign_in_codes::generationMoved, generationMovedText()); };
  auto readLast = readLastLoginEmailOn(core);
  const LastLoginEmailRead last = co_await std::move(readLast);
  auto store = storeTokensFromAnswer(core, answer.data);
  co_await std::move(store);
  auto unmark = dropPurgeMarker(core);
  co_await std::move(unmark);
  if (!core->isActive(g)) co_return moved();
  if (core->hooks.switchAccountScope) {
    auto scope = core->hooks.switchAccountScope(email, last.email, last.present && !last.email);
    co_await std::move(scope);
    if (!core->isActive(g)) co_return moved();
  }
  auto remember = rememberLastLoginEmail(core, email);
  co_await std::move(remember);
  if (!core->isActive(g)) co_return moved();
  auto fetch = fetchUserInfoOn(core);
  established->lease->release();
  co_await std::move(fetch);
  if (core->isActive(g)) {
    core->setAuthState(AuthState::authenticated);
    appLog("[auth] login: signed in as " + maskEmail(email));
    co_return answer;
  }
  appLog(u8("[auth] login: 代次在登录窗口内已变 —— **不置 authenticated**,且**不返回成功**"
            "(返回原始 success 会让登录页只看 isSuccess 就进首页 = UI 显示已登录但会话已被拆掉)"),
         LogLevel::warning);
  co_return moved();
}

bool carriesTokenPair(const Json& data) {
  return data.is_object() && data.contains("access_token") && data.contains("refresh_token");
}

QCoro::Task<RegistrationResult> registerOn(CorePtr core, QString email, QString password,
                                           QString inviteCode, QString emailCode) {
  const QString tag = QStringLiteral("register");
  RegistrationResult out;
  if (core->attemptInFlight) {
    appLog(u8("[auth] register: 已有登录 / 注册尝试在进行 —— 拒绝本次(未发请求、未改状态)"), LogLevel::warning);
    out.result = localResult(*core, sign_in_codes::refused, attemptRunningText());
    co_return out;
  }
  core->attemptInFlight = true;
  AttemptFlag flag{core};
  auto drain = awaitDrainOn(core, tag);
  if (!co_await std::move(drain)) {
    out.result = localResult(*core, sign_in_codes::refused, laneBusyText());
    co_return out;
  }
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  body["invite_code"] = inviteCode.toStdString();
  body["email_code"] = emailCode.toStdString();
  appLog(QStringLiteral("[register] request for %1 (password %2 chars)").arg(maskEmail(email)).arg(password.size()));
  auto call = core->api().post(QStringLiteral("/client-api/v1/auth/register"), std::move(body),
                               std::nullopt, {}, false);
  out.result = co_await std::move(call);
  if (out.result.code != 0) co_return out;
  // The account exists from here on; every answer short of a session here
  // sends the user to sign in with this address.
  out.signInEmail = email;
  if (!carriesTokenPair(out.result.data)) {
    appLog("[register] registered " + maskEmail(email) +
           " without a session in the answer; the user signs in with the address");
    co_return out;
  }
  auto noSession = [&](int code) {
    out.result = localResult(*core, code, registeredNoSessionText());
    return out;
  };
  auto prepare = prepareAccountSwitchOn(core, tag, std::nullopt);
  std::optional<Establish> established = co_await std::move(prepare);
  if (!established) {
    out.result = localResult(*core, sign_in_codes::refused, registeredNoSessionText(),
                             registeredLatchedText());
    co_return out;
  }
  const quint64 g = established->generation;
  auto readLast = readLastLoginEmailOn(core);
  const LastLoginEmailRead last = co_await std::move(readLast);
  auto store = storeTokensFromAnswer(core, out.result.data);
  co_await std::move(store);
  auto unmark = dropPurgeMarker(core);
  co_await std::move(unmark);
  if (!core->isActive(g)) co_return noSession(sign_in_codes::generationMoved);
  if (core->hooks.switchAccountScope) {
    auto scope = core->hooks.switchAccountScope(email, last.email, last.present && !last.email);
    co_await std::move(scope);
    if (!core->isActive(g)) co_return noSession(sign_in_codes::generationMoved);
  }
  auto remember = rememberLastLoginEmail(core, email);
  co_await std::move(remember);
  if (!core->isActive(g)) co_return noSession(sign_in_codes::generationMoved);
  auto fetch = fetchUserInfoOn(core);
  established->lease->release();
  co_await std::move(fetch);
  if (core->isActive(g)) {
    core->setAuthState(AuthState::authenticated);
    out.signedIn = true;
    out.signInEmail.reset();
    appLog("[auth] register: signed in as " + maskEmail(email));
    co_return out;
  }
  appLog(u8("[auth] register: 代次在注册窗口内已变 —— **不置 authenticated**,且**不返回成功**"
            "(返回原始 success 会让注册页只看 isSuccess 就进首页 = UI 显示已登录但会话已被拆掉)"),
         LogLevel::warning);
  // Answers -3 even with the latch set: the account exists, the session does not.
  out.result = ApiEnvelope{};
  out.result.code = sign_in_codes::generationMoved;
  out.result.message = registeredNoSessionText();
  out.result.data = Json::object();
  co_return out;
}

QCoro::Task<ApiEnvelope> postWithoutSession(CorePtr core, QString path, Json body, QString logTag,
                                            QString email) {
  appLog(QStringLiteral("%1 request for %2").arg(logTag, maskEmail(email)));
  auto call = core->api().post(path, std::move(body), std::nullopt, {}, false);
  ApiEnvelope answer = co_await std::move(call);
  if (answer.code != 0)
    appLog(QStringLiteral("%1 refused code=%2 msg=%3").arg(logTag).arg(answer.code).arg(answer.message),
           LogLevel::warning);
  co_return answer;
}

// --- start-up session checks and heartbeat ---------------------------------------

QCoro::Task<bool> completePendingPurgeOn(CorePtr core) {
  auto open = openPrefs(core->context);
  co_await std::move(open);
  if (core->prefs().getBool(kPurgePending) != true) co_return true;
  appLog(u8("[auth] 上次登出未能确认清除登录凭据 —— 启动时先补完清理,再做任何恢复"), LogLevel::warning);
  bool cleared = false;
  try {
    auto clear = core->storage().clearTokens();
    cleared = co_await std::move(clear);
    auto clearAll = core->storage().clearAccountState(true);
    co_await std::move(clearAll);
    if (core->hooks.clearSubscriptions) {
      auto subs = core->hooks.clearSubscriptions();
      co_await std::move(subs);
    }
  } catch (...) {
    appLog("[auth] pending purge step failed: " + errorText(std::current_exception()), LogLevel::warning);
    cleared = false;
  }
  if (!cleared) {
    appLog("[auth] pending purge still incomplete; the stored session is not restored", LogLevel::error);
    co_return false;
  }
  auto remove = core->prefs().remove(kPurgePending);
  co_await std::move(remove);
  appLog("[auth] pending purge completed");
  co_return true;
}

// New tokens replaced whatever an unverified clear left behind.
QCoro::Task<> dropPurgeMarker(CorePtr core) {
  try {
    if (!core->prefs().containsKey(kPurgePending)) co_return;
    auto remove = core->prefs().remove(kPurgePending);
    co_await std::move(remove);
  } catch (...) {
    appLog("[auth] purge-pending marker could not be removed: " + errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> markPurgePending(CorePtr core) {
  try {
    auto open = openPrefs(core->context);
    co_await std::move(open);
    auto mark = core->prefs().setBool(kPurgePending, true);
    if (!co_await std::move(mark)) throw std::runtime_error("prefs flush returned false");
  } catch (...) {
    appLog("[auth] purge-pending marker could not be written: " + errorText(std::current_exception()),
           LogLevel::error);
  }
}

QList<SiteUrl> parseRegisterUrls(const QString& text) {
  QList<SiteUrl> urls;
  const Json list = Json::parse(text.toStdString());
  if (!list.is_array()) throw std::runtime_error("register urls are not a list");
  for (const auto& entry : list) {
    if (!entry.is_object()) throw std::runtime_error("register url entry is not a map");
    SiteUrl u;
    for (const char* key : {"label", "url"}) {
      auto it = entry.find(key);
      QString value;
      if (it != entry.end() && !it->is_null()) {
        if (!it->is_string()) throw std::runtime_error(std::string("register url ") + key + " is not a text");
        value = QString::fromStdString(it->get<std::string>());
      }
      (std::string(key) == "label" ? u.label : u.url) = value;
    }
    urls.push_back(u);
  }
  return urls;
}

QCoro::Task<> restoreCachedUserOn(CorePtr core, quint64 g) {
  try {
    auto read = core->storage().getUserInfo();
    const std::optional<Json> cached = co_await std::move(read);
    if (cached && !core->isActive(g)) {
      appLog(QStringLiteral("[auth-gen] _restoreCachedUser 读盘期间代次已变(发起=%1,现=%2)—— **不提交**缓存资料到共享状态")
                 .arg(g).arg(core->generation),
             LogLevel::warning);
    } else if (cached) {
      const auto user = UserInfo::fromJson(*cached);
      if (!user) throw std::runtime_error("cached user record is incomplete");
      core->setCurrentUser(*user);
    }
  } catch (...) {
    appLog(u8("[auth] _restoreCachedUser: client_user_info 缓存资料恢复失败,按现有降级继续: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  try {
    // A plain value of an earlier version is read once and sealed in its place.
    auto reading = core->storage().readSealedPreference(kRegisterUrls);
    const SealedPreferenceRead stored = co_await std::move(reading);
    const std::optional<QString> text = stored.text;
    if (text && !text->isEmpty()) {
      const QList<SiteUrl> urls = parseRegisterUrls(*text);
      if (!urls.isEmpty() && core->isActive(g)) core->registerUrls = urls;
    }
  } catch (...) {
    appLog("[auth] _restoreCachedUser: getRegisterUrls parse failed (keep empty): " +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

bool isInitRejection(int code) { return code == 401 || code == 403 || (code >= 1001 && code <= 1004); }

QCoro::Task<AuthInitResult> checkStoredSessionOn(CorePtr core) {
  core->withdrawBlockNotice();
  auto purge = completePendingPurgeOn(core);
  const bool purged = co_await std::move(purge);
  const quint64 g = core->generation;
  bool tokens = false;
  if (purged) {
    auto has = core->storage().hasTokens();
    tokens = co_await std::move(has);
  }
  if (g != core->generation) {
    appLog(QStringLiteral("[auth-gen] init 读 token 期间代次已变(发起=%1,现=%2)—— 丢弃本次校验,不改 auth 状态")
               .arg(g).arg(core->generation),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (!tokens) {
    if (g == core->generation && core->phase != AuthSessionPhase::invalidated) {
      core->phase = AuthSessionPhase::invalidated;
      appLog(QStringLiteral("[auth-gen] session inactive at generation %1 (init:no-tokens)").arg(g));
    }
    core->setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::noTokens;
  }
  if (g != core->generation || core->phase == AuthSessionPhase::invalidated) {
    appLog(QStringLiteral("[auth-gen] stored session activation rejected (expected=%1,current=%2,phase=%3,reason=init:stored-tokens)")
               .arg(g).arg(core->generation).arg(phaseText(core->phase)),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (core->phase != AuthSessionPhase::active) {
    core->phase = AuthSessionPhase::active;
    appLog(QStringLiteral("[auth-gen] stored session active at generation %1 (init:stored-tokens)").arg(g));
  }
  auto call = core->api().get(QStringLiteral("/client-api/v1/user/info"));
  const ApiEnvelope env = co_await std::move(call);
  if (env.code == 0 && env.data.is_object()) {
    if (!core->isActive(g)) {
      appLog(QStringLiteral("[auth-gen] init 往返期间代次已变(发起=%1,现=%2)—— **丢弃这次校验结果**,不把旧会话的资料/状态写回当前会话")
                 .arg(g).arg(core->generation),
             LogLevel::warning);
      co_return AuthInitResult::superseded;
    }
    if (const auto user = UserInfo::fromJson(env.data)) {
      core->setCurrentUser(*user);
      cacheUserInfo(core, g, QString::fromStdString(env.data.dump()));
      if (env.meta && env.meta->registerUrls) keepRegisterUrls(core, *env.meta->registerUrls);
      core->setAuthState(AuthState::authenticated);
      co_return AuthInitResult::authenticated;
    }
  }
  if (!core->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] init 失败结果属于已作废会话(发起=%1,现=%2)—— 不改 auth 状态")
               .arg(g).arg(core->generation),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (isInitRejection(env.code)) {
    if (core->phase != AuthSessionPhase::invalidated) {
      core->phase = AuthSessionPhase::invalidated;
      appLog(QStringLiteral("[auth-gen] session inactive at generation %1 (init:auth-rejected)").arg(g));
    }
    core->setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::rejected;
  }
  if (env.code == 1005) {
    core->setBlockNotice(AccountBlockReason::disabled);
    core->setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::rejected;
  }
  auto restore = restoreCachedUserOn(core, g);
  co_await std::move(restore);
  if (!core->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] init 缓存恢复期间代次已变(发起=%1,现=%2)—— 不置 authenticated")
               .arg(g).arg(core->generation),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (core->user.value()) core->setAuthState(AuthState::authenticated);
  co_return AuthInitResult::networkError;
}

QCoro::Task<bool> restoreFromCacheOn(CorePtr core) {
  auto purge = completePendingPurgeOn(core);
  if (!co_await std::move(purge)) co_return false;
  const quint64 g = core->generation;
  auto has = core->storage().hasTokens();
  const bool tokens = co_await std::move(has);
  if (g != core->generation) co_return false;
  if (!tokens) {
    if (core->phase != AuthSessionPhase::invalidated) {
      core->phase = AuthSessionPhase::invalidated;
      appLog(QStringLiteral("[auth-gen] session inactive at generation %1 (fast-start:no-tokens)").arg(g));
    }
    co_return false;
  }
  if (core->phase == AuthSessionPhase::invalidated) co_return false;
  if (core->phase != AuthSessionPhase::active) {
    core->phase = AuthSessionPhase::active;
    appLog(QStringLiteral("[auth-gen] stored session active at generation %1 (fast-start:cache)").arg(g));
  }
  auto restore = restoreCachedUserOn(core, g);
  co_await std::move(restore);
  if (!core->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] restoreFromCache 期间代次已变(发起=%1,现=%2)—— 放弃快启缓存恢复")
               .arg(g).arg(core->generation),
           LogLevel::warning);
    co_return false;
  }
  if (!core->user.value()) co_return false;
  core->setAuthState(AuthState::authenticated);
  co_return true;
}

bool mergeInt(const Json& data, const char* key, qint64& field, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  any = true;
  if (const auto v = readIntLenient(*it)) {
    if (*v == field) return false;
    field = *v;
    return true;
  }
  return false;
}

bool mergeText(const Json& data, const char* key, QString& field, const QString& nullValue, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  any = true;
  QString v;
  if (it->is_null()) v = nullValue;
  else if (it->is_string()) v = QString::fromStdString(it->get<std::string>());
  else return false;
  if (v == field) return false;
  field = v;
  return true;
}

void mergeHeartbeatUserOn(const CorePtr& core, const Json& data) {
  try {
    const quint64 g = core->generation;
    const auto& current = core->user.value();
    if (!core->isActive(g) || !current || !data.is_object()) return;
    UserInfo next = *current;
    bool any = false;
    bool changed = false;
    changed |= mergeInt(data, "class", next.userClass, any);
    changed |= mergeInt(data, "plan_expire", next.planExpire, any);
    changed |= mergeInt(data, "transfer_used", next.transferUsed, any);
    changed |= mergeInt(data, "transfer_total", next.transferTotal, any);
    if (auto it = data.find("has_bought"); it != data.end()) {
      any = true;
      if (it->is_boolean() && it->get<bool>() != next.hasBought) {
        next.hasBought = it->get<bool>();
        changed = true;
      }
    }
    changed |= mergeText(data, "account_status", next.accountStatus, QStringLiteral("active"), any);
    changed |= mergeText(data, "plan_name", next.planName, QString(), any);
    changed |= mergeText(data, "plan_type", next.planType, QString(), any);
    changed |= mergeInt(data, "device_limit", next.deviceLimit, any);
    changed |= mergeInt(data, "device_count", next.deviceCount, any);
    changed |= mergeInt(data, "effective_device_count", next.effectiveDeviceCount, any);
    changed |= mergeInt(data, "lan_share_total", next.lanShareTotal, any);
    changed |= mergeInt(data, "lan_share_self_count", next.lanShareSelfCount, any);
    if (!any || !changed) return;
    core->setCurrentUser(next);
    cacheUserInfo(core, g, QString::fromStdString(next.toJson().dump()));
  } catch (...) {
  }
}

}  // namespace

// --- free helpers --------------------------------------------------------------

QString maskEmail(const QString& email) {
  const QString trimmed = email.trimmed();
  const qsizetype at = trimmed.indexOf('@');
  if (at <= 0) return QStringLiteral("***");
  return trimmed.left(1) + QStringLiteral("***") + trimmed.mid(at);
}

ResidueVerdict decideResidue(std::optional<QString> email, bool userInMemory,
                             std::optional<QString> userInMemoryEmail,
                             std::optional<AccountOwnershipSignals> ownership) {
  if (ownership && !ownership->hasTokens && !ownership->userInfoPresent && !ownership->profileIdPresent &&
      !userInMemory)
    return {false, QStringLiteral("no-residue"), u8("没有上一账号的残留")};
  if (!email) return {true, QStringLiteral("new-account"), u8("注册新账号且本机有残留")};
  if (!ownership) return {true, QStringLiteral("signals-unreadable"), u8("残留归属信号读取失败")};
  std::vector<std::optional<QString>> owners;
  if (ownership->lastLoginEmailPresent) owners.push_back(ownership->lastLoginEmail);
  if (ownership->userInfoPresent) owners.push_back(ownership->userInfoEmail);
  if (userInMemory) owners.push_back(userInMemoryEmail);
  const ResidueVerdict unknown{true, QStringLiteral("owner-unknown"), u8("在场残留的主人不明")};
  if (owners.empty()) return unknown;
  for (const auto& o : owners)
    if (!o || normalizeEmail(*o).isEmpty()) return unknown;
  const QString mine = normalizeEmail(*email);
  for (const auto& o : owners)
    if (normalizeEmail(*o) != mine)
      return {true, QStringLiteral("different-account"), u8("在场残留与本次账号不一致")};
  return {false, QStringLiteral("same-account"), u8("在场归属均与本次账号一致")};
}

// --- AuthService -----------------------------------------------------------------

AuthService::AuthService(AppContext& context) : core_(std::make_shared<Core>()) {
  core_->context = &context;
}
AuthService::~AuthService() = default;

void AuthService::setBoundaryHooks(AccountBoundaryHooks hooks) { core_->hooks = std::move(hooks); }

quint64 AuthService::currentGeneration() const { return core_->generation; }
bool AuthService::isGenerationActive(quint64 generation) const { return core_->isActive(generation); }
bool AuthService::isInvalidated() const { return core_->phase == AuthSessionPhase::invalidated; }
AuthSessionPhase AuthService::phase() const { return core_->phase; }
bool AuthService::isSessionPhaseActive() const { return core_->phase == AuthSessionPhase::active; }
quint64 AuthService::bumpAuthGeneration(const QString& reason) { return core_->bump(reason); }

quint64 AuthService::invalidateAndBumpGeneration(const QString& reason) {
  core_->phase = AuthSessionPhase::invalidated;
  return core_->bump(reason);
}

void AuthService::markSessionEstablished(const QString& reason) {
  core_->bump(reason);
  core_->phase = AuthSessionPhase::active;
  appLog(QStringLiteral("[auth-gen] session active at generation %1 (%2)").arg(core_->generation).arg(reason));
}

bool AuthService::markStoredSessionActive(quint64 generation, const QString& reason) {
  if (generation == core_->generation && core_->phase != AuthSessionPhase::invalidated) {
    if (core_->phase != AuthSessionPhase::active) {
      core_->phase = AuthSessionPhase::active;
      appLog(QStringLiteral("[auth-gen] stored session active at generation %1 (%2)").arg(generation).arg(reason));
    }
    return true;
  }
  appLog(QStringLiteral("[auth-gen] stored session activation rejected (expected=%1,current=%2,phase=%3,reason=%4)")
             .arg(generation).arg(core_->generation).arg(phaseText(core_->phase), reason),
         LogLevel::warning);
  return false;
}

void AuthService::markSessionInactive(quint64 generation, const QString& reason) {
  if (generation != core_->generation || core_->phase == AuthSessionPhase::invalidated) return;
  core_->phase = AuthSessionPhase::invalidated;
  appLog(QStringLiteral("[auth-gen] session inactive at generation %1 (%2)").arg(generation).arg(reason));
}

QString AuthService::describeGenerationForLog(const QString& where, quint64 generation) const {
  return QStringLiteral(" where=%1 gen=%2→%3 active=%4")
      .arg(where).arg(generation).arg(core_->generation).arg(boolText(isSessionPhaseActive()));
}

bool AuthService::restartRequired() const { return core_->restartRequired; }

AuthState AuthService::authState() const { return core_->authState.value(); }
QBindable<AuthState> AuthService::bindableAuthState() { return &core_->authState; }
const std::optional<UserInfo>& AuthService::currentUser() const { return core_->user.value(); }
QBindable<std::optional<UserInfo>> AuthService::bindableCurrentUser() { return &core_->user; }
std::optional<AccountBlockReason> AuthService::blockNotice() const { return core_->blockNotice; }
void AuthService::onAuthStateChanged(std::function<void(AuthState)> listener) {
  core_->listeners.push_back(std::move(listener));
}
void AuthService::setAuthState(AuthState state) { core_->setAuthState(state); }
void AuthService::setCurrentUser(std::optional<UserInfo> user) { core_->setCurrentUser(std::move(user)); }
void AuthService::publishSignedOut() { core_->publishSignedOut(); }
QList<SiteUrl> AuthService::registerUrls() const { return core_->registerUrls; }

QCoro::Task<bool> AuthService::hasStoredTokens() { return core_->storage().hasTokens(); }
QCoro::Task<std::optional<QString>> AuthService::accessToken() { return core_->storage().getAccessToken(); }

QCoro::Task<TokenRefreshOutcome> AuthService::refresh(quint64 generation, QString rejectedToken) {
  return refreshOn(core_, generation, std::move(rejectedToken));
}

void AuthService::onAuthExpired(quint64 generation) { onAuthRejected(generation); }

void AuthService::onAuthRejected(quint64 generation) {
  if (!core_->isActive(generation)) {
    appLog(QStringLiteral("[auth-gen] 丢弃迟到的强退回调(发起=%1,现=%2)—— 它属于已作废的会话,不得用来拆当前会话")
               .arg(generation).arg(core_->generation),
           LogLevel::warning);
    return;
  }
  startTeardown(core_, QStringLiteral("session-destroy"), QStringLiteral("auth-expired"),
                destroyBody(core_, QStringLiteral("auth-expired")));
}

int AuthService::renewalCount() const { return core_->renewalCount; }

QCoro::Task<bool> AuthService::fetchUserInfo() { return fetchUserInfoOn(core_); }

QCoro::Task<> AuthService::runDestructiveTeardown(QString kind, QString reason, TeardownBody body) {
  return startTeardown(core_, kind, reason, std::move(body)).wait();
}

QCoro::Task<> AuthService::runTeardownStep(QString name, std::function<QCoro::Task<>()> action) {
  return runTeardownStepOn(core_, std::move(name), std::move(action));
}

bool AuthService::isTeardownStepCurrent(const QString& step, quint64 generation) const {
  return core_->isStepCurrent(step, generation);
}

QCoro::Task<bool> AuthService::clearTokensForTeardown(QString tag, quint64 generation) {
  return clearTokensOn(core_, std::move(tag), generation);
}

QCoro::Task<bool> AuthService::awaitTeardownDrain(QString tag) { return awaitDrainOn(core_, std::move(tag)); }

QCoro::Task<ApiEnvelope> AuthService::signIn(QString email, QString password,
                                             std::optional<CancelToken> cancel,
                                             std::optional<QString> twoFactorCode) {
  return signInOn(core_, std::move(email), std::move(password), std::move(cancel),
                  std::move(twoFactorCode));
}

QCoro::Task<AuthInitResult> AuthService::checkStoredSession() {
  core_->api().setSessionPort(this);
  return checkStoredSessionOn(core_);
}

QCoro::Task<> AuthService::restoreCachedUser(quint64 generation) { return restoreCachedUserOn(core_, generation); }

QCoro::Task<bool> AuthService::restoreFromCache() {
  core_->api().setSessionPort(this);
  return restoreFromCacheOn(core_);
}

QCoro::Task<bool> AuthService::completePendingPurge() { return completePendingPurgeOn(core_); }

void AuthService::raiseBlockNotice(AccountBlockReason reason) {
  core_->setBlockNotice(reason);
  core_->pendingBlockToken = core_->blockNoticeCounter;
}

void AuthService::withdrawBlockNotice() { core_->withdrawBlockNotice(); }

void AuthService::mergeHeartbeatUser(const Json& data) { mergeHeartbeatUserOn(core_, data); }

QCoro::Task<ApiEnvelope> AuthService::sendVerifyCode(QString email, QString type) {
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["type"] = type.toStdString();
  const QString tag = type == QStringLiteral("reset") ? QStringLiteral("[reset]") : QStringLiteral("[register]");
  return postWithoutSession(core_, QStringLiteral("/client-api/v1/auth/send-verify"), std::move(body),
                            tag + " verification code", std::move(email));
}

QCoro::Task<RegistrationResult> AuthService::registerAccount(QString email, QString password,
                                                             QString inviteCode, QString emailCode) {
  return registerOn(core_, std::move(email), std::move(password), std::move(inviteCode),
                    std::move(emailCode));
}

QCoro::Task<ApiEnvelope> AuthService::resetPassword(QString email, QString emailCode, QString newPassword) {
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["email_code"] = emailCode.toStdString();
  body["new_password"] = newPassword.toStdString();
  return postWithoutSession(core_, QStringLiteral("/client-api/v1/auth/reset-password"), std::move(body),
                            QStringLiteral("[reset] password reset"), std::move(email));
}

QCoro::Task<> AuthService::logout() {
  return runDestructiveTeardown(QStringLiteral("session-destroy"), QStringLiteral("logout"),
                                destroyBody(core_, QStringLiteral("logout")));
}

QCoro::Task<AccountOwnershipSignals> AuthService::readAccountOwnershipSignals() {
  return readSignalsOn(core_);
}

QCoro::Task<LastLoginEmailRead> AuthService::readLastLoginEmail() { return readLastLoginEmailOn(core_); }

}  // namespace quorvex
