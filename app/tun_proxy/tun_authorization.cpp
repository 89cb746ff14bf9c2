#include "tun_proxy/tun_authorization.h"

#include <QElapsedTimer>
#include <typeinfo>

#include "core/core_executable.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "tun_proxy/log_text.h"

namespace quorvex {

namespace {

const QString kBrand = QStringLiteral("Quorvex");
const QString kAgentNotice = QStringLiteral("请在系统授权窗口中确认，密码由系统验证。");

QString autoFallbackKey() {
  return QString::fromLatin1(TunAuthorizationService::kAutoFallbackKey);
}

QCoro::Task<PreferencesStore*> openStore(AppContext* context) {
  auto* store = &context->service<PreferencesStore>();
  co_await store->open();
  co_return store;
}

}  // namespace

TunAuthorizationNotice tunAuthorizationNotice(TunAuthorizeFailureKind kind) {
  const QString retry = QStringLiteral("重试");
  auto with = [kind](QString message, std::optional<QString> action) {
    return TunAuthorizationNotice{std::move(message), action.has_value(), kind, std::move(action)};
  };
  switch (kind) {
    case TunAuthorizeFailureKind::generic:
      return with(QStringLiteral("虚拟网卡暂未启用，已自动关闭，可稍后重试"), retry);
    case TunAuthorizeFailureKind::macBadLocation:
      return with(
          QStringLiteral("当前从安装包或临时位置运行，无法启用虚拟网卡（TUN）。请返回首页，"
                         "按「移到应用程序」提示把 App 移到「应用程序」；代理模式仍可正常使用。"),
          std::nullopt);
    case TunAuthorizeFailureKind::macAuthorizationIneffectiveOutsideApplications:
      return with(
          QStringLiteral("授权没有在当前位置生效，虚拟网卡已关闭。在这里重试通常还会要求输入密码"
                         "并失败；请回到首页，按「移到应用程序」提示处理。代理模式不受影响。"),
          retry);
    case TunAuthorizeFailureKind::macAuthorizationIneffectiveInApplications:
      return with(
          QStringLiteral("授权没有生效，虚拟网卡已关闭；代理模式不受影响。可以在诊断页上传日志"
                         "给我们排查。"),
          retry);
    case TunAuthorizeFailureKind::linuxNeedsAuthorization:
      return with(
          QStringLiteral("首次开启或升级后，请确认一次系统授权。本次已关闭虚拟网卡；系统代理仍"
                         "可使用。授权对本机其他账户也有效；共享电脑请确认其他账户可信。"),
          QStringLiteral("立即授权"));
    case TunAuthorizeFailureKind::linuxProbeUnknown:
      return with(QStringLiteral("无法确认虚拟网卡的授权状态，已关闭；可在开关处重新开启。"),
                  std::nullopt);
    case TunAuthorizeFailureKind::linuxNotCompleted:
      return with(
          QStringLiteral("这次系统授权未完成，虚拟网卡已关闭；系统代理仍可使用。若一直没有出现"
                         "系统授权窗口，可能缺少系统认证组件，可先用系统代理或联系客服。"),
          retry);
    case TunAuthorizeFailureKind::linuxUnsupportedLocation:
      return with(
          QStringLiteral("当前运行位置无法完成虚拟网卡授权。请安装与你的发行版匹配的正式软件包，"
                         "或继续使用系统代理。"),
          std::nullopt);
  }
  return with(QString(), std::nullopt);
}

TunAuthorizationFailureDecision decideTunAuthorizationFailure(bool appImage, bool supported,
                                                              bool noSession,
                                                              TunAuthorizationResult result,
                                                              bool tunSwitch,
                                                              TunAuthorizationRoute route) {
  if (route == TunAuthorizationRoute::probeOnly && result != TunAuthorizationResult::authorized) {
    if (!tunSwitch || noSession) return {true, std::nullopt};
    if (result == TunAuthorizationResult::unknown)
      return {true, TunAuthorizeFailureKind::linuxProbeUnknown};
    if (appImage || !supported) return {true, TunAuthorizeFailureKind::linuxUnsupportedLocation};
    return {true, TunAuthorizeFailureKind::linuxNeedsAuthorization};
  }
  if (route == TunAuthorizationRoute::interactive && result == TunAuthorizationResult::error)
    return {true, TunAuthorizeFailureKind::linuxNotCompleted};
  return {false, std::nullopt};
}

std::shared_ptr<TunAuthorizationTicket> TunAuthorizationTicketRegistry::issue(qint64 generation) {
  auto ticket = std::make_shared<TunAuthorizationTicket>();
  ticket->sequence = ++lastIssued_;
  ticket->generation = generation;
  return ticket;
}

LinuxAuthorizationRequestCheck TunAuthorizationTicketRegistry::admit(TunAuthorizationTicket& t,
                                                                     bool allowed) {
  if (allowed && !t.opened) {
    if (t.sequence < latestAdmitted_) return LinuxAuthorizationRequestCheck::superseded;
    latestAdmitted_ = t.sequence;
    if (activeOwner_ && ownerGeneration_ == t.generation) {
      t.joined = true;
      t.owner = activeOwner_;
      return LinuxAuthorizationRequestCheck::busy;
    }
    activeOwner_ = t.sequence;
    ownerGeneration_ = t.generation;
    t.opened = true;
    return LinuxAuthorizationRequestCheck::opened;
  }
  if (allowed && t.opened && activeOwner_ == t.sequence)
    return LinuxAuthorizationRequestCheck::owner;
  t.lost = true;
  return LinuxAuthorizationRequestCheck::contextLost;
}

LinuxAuthorizationRequestOutcome TunAuthorizationTicketRegistry::verdict(
    const TunAuthorizationTicket& t, bool current) const {
  if (t.lost || !current) return LinuxAuthorizationRequestOutcome::contextLost;
  if (t.opened) return LinuxAuthorizationRequestOutcome::apply;
  if (t.sequence < latestAdmitted_) return LinuxAuthorizationRequestOutcome::superseded;
  if (t.joined) return LinuxAuthorizationRequestOutcome::joined;
  return LinuxAuthorizationRequestOutcome::apply;
}

void TunAuthorizationTicketRegistry::release(const TunAuthorizationTicket& t) {
  if (activeOwner_ != t.sequence) return;
  activeOwner_.reset();
  ownerGeneration_.reset();
}

void TunAuthorizationPorts::fillDefaults() {
  if (!corePath) corePath = [] { return coreExecutablePath(); };
  if (!appDir)
    appDir = []() -> std::optional<QString> {
      if (!qEnvironmentVariableIsSet("APPDIR")) return std::nullopt;
      return qEnvironmentVariable("APPDIR");
    };
  if (!attachFailed) attachFailed = [] { return false; };
  if (!isStartupAttemptCurrent)
    isStartupAttemptCurrent = [](std::optional<StartupAttemptToken>) { return true; };
  if (!restartCore)
    restartCore = [](std::optional<StartupAttemptToken>) -> QCoro::Task<void> { co_return; };
  if (!loggedOut) loggedOut = [] { return false; };
  if (!sessionInvalidated) sessionInvalidated = [] { return false; };
  if (!authGeneration) authGeneration = [] { return qint64(0); };
  if (!startupReady) startupReady = [] { return true; };
  if (!startupReadyOrConnecting) startupReadyOrConnecting = [] { return true; };
  if (!showGlobalNotice)
    showGlobalNotice = [](const QString& message, const std::optional<QString>&,
                          const std::function<void()>&) {
      appLog(QStringLiteral("[tun-auth] notice: ") + message);
    };
  if (!showDialog)
    showDialog = [](const std::function<void()>&, bool unsupported) {
      appLog(QStringLiteral("[tun-auth] dialog: unsupportedLocation=") + boolText(unsupported));
    };
}

TunAuthorizationService::TunAuthorizationService(AppContext& context)
    : ports_(std::make_shared<TunAuthorizationPorts>()), state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->authorizer = std::make_shared<LinuxCoreAuthorizer>(CorePaths::forBrand(kBrand));
  auto state = state_;
  ports_->realTunEnabled = [state] { return state->realTun; };
  ports_->setRealTunEnabled = [state](bool on) { state->realTun = on; };
  ports_->tunSwitch = [state] { return state->tunSwitch; };
  ports_->setTunSwitch = [state](bool on) { state->tunSwitch = on; };
  ports_->fillDefaults();
}

TunAuthorizationService::~TunAuthorizationService() = default;

void TunAuthorizationService::replaceAuthorizer(std::unique_ptr<LinuxCoreAuthorizer> authorizer) {
  state_->authorizer = std::shared_ptr<LinuxCoreAuthorizer>(std::move(authorizer));
}

bool TunAuthorizationService::refuse(const QString& step) const {
  if (!ports_->attachFailed()) return false;
  appLog(QStringLiteral("[AppController] %1 refused: attach failed in this process; the start-up "
                        "error screen owns the session")
             .arg(step),
         LogLevel::warning);
  return true;
}

QCoro::Task<AuthorizeCode> TunAuthorizationService::runInteractiveAuthorization(
    std::function<bool()> isStillAllowed) {
  auto ports = ports_;
  auto authorizer = state_->authorizer;
  const QString corePath = ports->corePath();
  std::optional<AuthorizeCode> outcome;
  try {
    if (checkCoreAuthorized(corePath)) {
      if (isStillAllowed && !isStillAllowed()) {
        appLog(QStringLiteral("[authorizeCore] withdrawn before authorized Core — the caller no "
                              "longer allows a privilege request"),
               LogLevel::warning);
        outcome = AuthorizeCode::error;
      } else {
        outcome = AuthorizeCode::none;
      }
    } else {
      std::function<void()> notify = [ports] {
        ports->showGlobalNotice(kAgentNotice, std::nullopt, {});
      };
      const std::optional<QString> appDir = ports->appDir();
      outcome = co_await authorizer->authorize(appDir, corePath, notify, isStillAllowed);
    }
  } catch (...) {
    appLog(QStringLiteral("[TUN] first authorization threw path=%1: %2\n")
               .arg(corePath, describeException(std::current_exception())),
           LogLevel::warning);
    outcome.reset();
  }
  if (outcome == AuthorizeCode::none || outcome == AuthorizeCode::success) co_return *outcome;
  if (!refuse(QStringLiteral("authorize retry")))
    appLog(QStringLiteral("[TUN] authorize failed on Linux (code=%1); NOT auto-retrying — another "
                          "attempt would show system authorization again.")
               .arg(outcome ? memberName(*outcome) : QStringLiteral("null")),
           LogLevel::warning);
  co_return AuthorizeCode::error;
}

void TunAuthorizationService::showTunAuthorizationFailure(bool appImage, bool supported,
                                                          bool noSession,
                                                          TunAuthorizationResult result,
                                                          TunAuthorizationRoute route) {
  const bool switchOn = ports_->tunSwitch();
  const TunAuthorizationFailureDecision d =
      decideTunAuthorizationFailure(appImage, supported, noSession, result, switchOn, route);
  if (d.revert && switchOn) ports_->setTunSwitch(false);
  appLog(QStringLiteral("[TUN] authorize failed, reverted tun.enable to false"), LogLevel::warning);
  if (refuse(QStringLiteral("authorize failure notice"))) return;
  if (!d.kind) {
    appLog(QStringLiteral("[tun-auth] rollback reverted=%1 noSession=%2")
               .arg(boolText(switchOn), boolText(noSession)));
    return;
  }
  appLog(QStringLiteral("[tun-auth] notice kind=%1 reverted=%2")
             .arg(memberName(*d.kind), boolText(switchOn)));
  auto retry = [this] { retryTunAuthorization(); };
  if (*d.kind == TunAuthorizeFailureKind::linuxNeedsAuthorization ||
      *d.kind == TunAuthorizeFailureKind::linuxUnsupportedLocation) {
    if (!ports_->startupReadyOrConnecting()) {
      appLog(QStringLiteral("[tun-auth] notice skipped: startup state does not allow presentation"),
             LogLevel::warning);
      return;
    }
    try {
      ports_->showDialog(retry, *d.kind == TunAuthorizeFailureKind::linuxUnsupportedLocation);
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[tun-auth] notice delivery failed: %1: %2\n")
                 .arg(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
    return;
  }
  const TunAuthorizationNotice notice = tunAuthorizationNotice(*d.kind);
  ports_->showGlobalNotice(notice.message, notice.actionLabel,
                           notice.hasAction ? std::function<void()>(retry) : nullptr);
}

void TunAuthorizationService::retryTunAuthorization() {
  if (refuse(QStringLiteral("authorize retry action"))) return;
  ports_->setTunSwitch(true);
}

QCoro::Task<TunRequestResult> TunAuthorizationService::requestAdminForTun(
    bool desired, bool fromUpdate, std::optional<StartupAttemptToken> token) {
  return request(this, state_, desired, fromUpdate, token);
}

QCoro::Task<TunRequestResult> TunAuthorizationService::request(
    TunAuthorizationService* self, std::shared_ptr<State> state, bool desired, bool fromUpdate,
    std::optional<StartupAttemptToken> token) {
  auto ports = self->ports_;
  const QString superseded = QStringLiteral("startup-attempt-superseded");
  if (self->refuse(QStringLiteral("privilege request")))
    co_return TunRequestResult::error(QStringLiteral("attach-failed"));
  if (!ports->isStartupAttemptCurrent(token)) {
    appLog(QStringLiteral("[request-admin] startup attempt already superseded — skip "
                          "authorization/restart"),
           LogLevel::warning);
    co_return TunRequestResult::error(superseded);
  }
  const bool real = ports->realTunEnabled();

  if (desired && !real) {
    const bool loggedOut = ports->loggedOut();
    const bool invalidated = ports->sessionInvalidated();
    bool noSession = loggedOut || invalidated;
    const std::optional<QString> appDir = ports->appDir();
    const bool appImage = appDir && !appDir->isEmpty();
    CorePaths::forBrand(kBrand);  // throws for a foreign brand
    const CorePaths paths = state->authorizer->paths();
    const QString corePath = ports->corePath();
    const bool supported = isSupportedLocation(corePath, appDir, paths);
    bool ready = ports->startupReady();
    const TunAuthorizationRoute route = fromUpdate && ready && !noSession && !appImage && supported
                                            ? TunAuthorizationRoute::interactive
                                            : TunAuthorizationRoute::probeOnly;
    const QString source =
        fromUpdate ? QStringLiteral("configUpdate") : QStringLiteral("setupConfig");
    const qint64 generation = ports->authGeneration();
    appLog(QStringLiteral("[tun-auth] route=%1 source=%2 ready=%3 loggedOut=%4 invalidated=%5 "
                          "appImage=%6")
               .arg(memberName(route), source, boolText(ready), boolText(loggedOut),
                    boolText(invalidated), boolText(appImage)));

    std::shared_ptr<TunAuthorizationTicket> ticket;
    QElapsedTimer watch;
    if (route == TunAuthorizationRoute::interactive) {
      ticket = state->registry.issue(generation);
      appLog(QStringLiteral("[tun-auth] interactive start seq=%1").arg(ticket->sequence));
      watch.start();
    }

    AuthorizeCode outcome = AuthorizeCode::error;
    TunAuthorizationResult probed = TunAuthorizationResult::error;
    try {
      if (route == TunAuthorizationRoute::probeOnly) {
        probed = probeCoreAuthorization(source, corePath).result;
        outcome = probed == TunAuthorizationResult::authorized ? AuthorizeCode::none
                                                               : AuthorizeCode::error;
      } else {
        std::function<bool()> admission = [ports, state, ticket, generation] {
          if (ports->attachFailed()) return false;
          const bool noSessionNow = ports->loggedOut() || ports->sessionInvalidated();
          const bool allowed =
              ports->startupReady() && ports->authGeneration() == generation && !noSessionNow;
          const LinuxAuthorizationRequestCheck check = state->registry.admit(*ticket, allowed);
          if (check == LinuxAuthorizationRequestCheck::opened)
            appLog(
                QStringLiteral("[tun-auth] authorization admission seq=%1").arg(ticket->sequence));
          return check == LinuxAuthorizationRequestCheck::opened ||
                 check == LinuxAuthorizationRequestCheck::owner;
        };
        outcome = co_await self->runInteractiveAuthorization(std::move(admission));
      }
    } catch (...) {
      if (ticket) state->registry.release(*ticket);
      throw;
    }
    if (ticket) state->registry.release(*ticket);

    if (self->refuse(QStringLiteral("privilege result")))
      co_return TunRequestResult::error(QStringLiteral("attach-failed"));
    if (!ports->isStartupAttemptCurrent(token)) co_return TunRequestResult::error(superseded);

    if (route == TunAuthorizationRoute::interactive) {
      ready = ports->startupReady();
      noSession = ports->loggedOut() || ports->sessionInvalidated();
      const bool genStale = ports->authGeneration() != generation;
      const bool current = ready && !genStale && !noSession;
      switch (state->registry.verdict(*ticket, current)) {
        case LinuxAuthorizationRequestOutcome::contextLost:
        case LinuxAuthorizationRequestOutcome::superseded: {
          const bool wasSuperseded = state->registry.verdict(*ticket, current) ==
                                     LinuxAuthorizationRequestOutcome::superseded;
          appLog(
              QStringLiteral("[tun-auth] interactive result dropped seq=%1 reason=%2 ready=%3 "
                             "genStale=%4 noSession=%5 code=%6")
                  .arg(ticket->sequence)
                  .arg(wasSuperseded ? QStringLiteral("superseded") : QStringLiteral("contextLost"),
                       boolText(ready), boolText(genStale), boolText(noSession),
                       memberName(outcome)));
          co_return TunRequestResult::error(wasSuperseded
                                                ? QStringLiteral("interactive-superseded")
                                                : QStringLiteral("interactive-context-lost"));
        }
        case LinuxAuthorizationRequestOutcome::joined:
          appLog(QStringLiteral("[tun-auth] interactive joined seq=%1 owner=%2")
                     .arg(ticket->sequence)
                     .arg(ticket->owner.value_or(0)));
          desired = false;
          break;
        case LinuxAuthorizationRequestOutcome::apply:
          appLog(QStringLiteral("[tun-auth] interactive result seq=%1 code=%2 elapsedMs=%3")
                     .arg(ticket->sequence)
                     .arg(memberName(outcome))
                     .arg(watch.elapsed()));
          break;
      }
    }

    if (desired) {
      if (outcome == AuthorizeCode::success ||
          (outcome == AuthorizeCode::none && route == TunAuthorizationRoute::interactive)) {
        // The restarted core's set-up probes again and finds it authorized.
        co_await ports->restartCore(token);
        co_return TunRequestResult::error(QString());
      }
      if (outcome == AuthorizeCode::error) {
        self->showTunAuthorizationFailure(
            appImage, supported, noSession,
            route == TunAuthorizationRoute::interactive ? TunAuthorizationResult::error : probed,
            route);
        desired = false;
      }
    }
  }

  if (desired || !real) {
    if (!ports->isStartupAttemptCurrent(token)) co_return TunRequestResult::error(superseded);
    ports->setRealTunEnabled(desired);
    co_return TunRequestResult::success(desired);
  }

  // Turning off while TUN runs: the core restarts without it.
  if (!ports->isStartupAttemptCurrent(token)) co_return TunRequestResult::error(superseded);
  ports->setRealTunEnabled(false);
  try {
    co_await ports->restartCore(token);
  } catch (const HelperSlotNotSafelyFreeError& e) {
    appLog(QStringLiteral("[tun-off] helper core slot was not safely released; restart was not "
                          "completed: %1\n")
               .arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
    try {
      ports->showGlobalNotice(
          QStringLiteral(
              "核心启动位暂未安全释放，本次重新启动未完成。重启电脑通常能恢复；重启后先保持 "
              "TUN 关闭再使用。"),
          std::nullopt, {});
    } catch (...) {
      appLog(QStringLiteral("[tun-off] helper-slot notice delivery failed; TUN remains disabled: "
                            "%1\n")
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  co_return TunRequestResult::error(QString());
}

QCoro::Task<void> TunAuthorizationService::setTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  const QString key = autoFallbackKey();
  co_await store->setBool(key, true);
}

QCoro::Task<bool> TunAuthorizationService::readTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  co_return store->getBool(autoFallbackKey()).value_or(false);
}

QCoro::Task<void> TunAuthorizationService::clearTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  const QString key = autoFallbackKey();
  co_await store->remove(key);
}

QCoro::Task<void> TunAuthorizationService::dropTunAutoFallbackAtStart() {
  auto ports = ports_;
  auto state = state_;
  PreferencesStore* store = co_await openStore(state->context);
  const QString key = autoFallbackKey();
  if (!store->getBool(key).value_or(false)) co_return;
  ports->setTunSwitch(false);
  co_await store->remove(key);
}

}  // namespace quorvex
