#pragma once
// TUN is decided before a configuration reaches the core. Turning it on
// makes sure the installed core is authorized: with a prompt-free probe on
// the set-up path, with the system's password prompt on the update path when
// the user is really there. A missing or failed authorization turns the
// user's switch back off, the configuration goes on through the system
// proxy, and the user is told why. Interactive requests are admitted by
// sequence number: one owns the prompt, newer ones supersede older ones, and
// results for a request that is no longer current are dropped.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "foundation/port_audit.h"
#include "models/enums/tun_proxy_enums.h"
#include "tun_proxy/linux_core_authorizer.h"

namespace quorvex {

class AppContext;

// The start-up coordinator's two counters at the time of a set-up.
struct StartupAttemptToken {
  int epoch = 0;
  int attempt = 0;
  bool operator==(const StartupAttemptToken&) const = default;
};

// The core restart's failure when the previous core's start slot was not
// safely released.
class HelperSlotNotSafelyFreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Success with the TUN state to apply, or an error with a reason ("" when
// the request was handed over to a core restart).
struct TunRequestResult {
  bool ok = false;
  bool value = false;
  QString reason;
  static TunRequestResult success(bool v) { return {true, v, {}}; }
  static TunRequestResult error(QString r) { return {false, false, std::move(r)}; }
  bool operator==(const TunRequestResult&) const = default;
};

struct TunAuthorizationNotice {
  QString message;
  bool hasAction = false;
  TunAuthorizeFailureKind kind = TunAuthorizeFailureKind::generic;
  std::optional<QString> actionLabel;
};
TunAuthorizationNotice tunAuthorizationNotice(TunAuthorizeFailureKind kind);

struct TunAuthorizationFailureDecision {
  bool revert = false;
  std::optional<TunAuthorizeFailureKind> kind;
  bool operator==(const TunAuthorizationFailureDecision&) const = default;
};
TunAuthorizationFailureDecision decideTunAuthorizationFailure(bool appImage, bool supported,
                                                              bool noSession,
                                                              TunAuthorizationResult result,
                                                              bool tunSwitch,
                                                              TunAuthorizationRoute route);

struct TunAuthorizationTicket {
  int sequence = 0;
  qint64 generation = 0;
  bool opened = false;
  bool joined = false;
  bool lost = false;
  std::optional<int> owner;  // when joined
};

class TunAuthorizationTicketRegistry {
 public:
  std::shared_ptr<TunAuthorizationTicket> issue(qint64 generation);
  LinuxAuthorizationRequestCheck admit(TunAuthorizationTicket& ticket, bool allowed);
  LinuxAuthorizationRequestOutcome verdict(const TunAuthorizationTicket& ticket,
                                           bool current) const;
  void release(const TunAuthorizationTicket& ticket);

  int lastIssued() const { return lastIssued_; }
  int latestAdmitted() const { return latestAdmitted_; }
  std::optional<int> activeOwner() const { return activeOwner_; }

 private:
  int lastIssued_ = 0;
  int latestAdmitted_ = 0;
  std::optional<int> activeOwner_;
  std::optional<qint64> ownerGeneration_;
};

// What the authorization needs of the controller, the state container, the
// accounts, the start-up coordinator and the shared interface.
struct TunAuthorizationPorts {
  std::function<QString()> corePath;               // default: beside the client
  std::function<std::optional<QString>()> appDir;  // default: $APPDIR
  std::function<bool()> attachFailed;
  // No token is always current.
  std::function<bool(std::optional<StartupAttemptToken>)> isStartupAttemptCurrent;
  std::function<bool()> realTunEnabled;  // default: held here
  std::function<void(bool)> setRealTunEnabled;
  std::function<bool()> tunSwitch;  // the TUN block's enable; held here
  std::function<void(bool)> setTunSwitch;
  std::function<QCoro::Task<void>(std::optional<StartupAttemptToken>)> restartCore;
  std::function<bool()> loggedOut;
  std::function<bool()> sessionInvalidated;
  std::function<qint64()> authGeneration;
  std::function<bool()> startupReady;
  std::function<bool()> startupReadyOrConnecting;
  // A global notice, with a button when `actionLabel` is given. Default: logged.
  std::function<void(const QString& message, std::optional<QString> actionLabel,
                     std::function<void()> action)>
      showGlobalNotice;
  // The authorization dialog with its retry and the unsupported-location
  // form. Default: logged.
  std::function<void(std::function<void()> retry, bool unsupportedLocation)> showDialog;

  void fillDefaults();
  QV_PORTS(corePath, appDir, attachFailed, isStartupAttemptCurrent, realTunEnabled,
           setRealTunEnabled, tunSwitch, setTunSwitch, restartCore, loggedOut, sessionInvalidated,
           authGeneration, startupReady, startupReadyOrConnecting, showGlobalNotice, showDialog)
};

// The TUN question the configuration paths ask before the core gets a
// configuration; TunAuthorizationService answers it in the running client.
class TunAuthorizer {
 public:
  virtual ~TunAuthorizer() = default;
  virtual QCoro::Task<TunRequestResult> requestAdminForTun(
      bool desired, bool fromUpdate, std::optional<StartupAttemptToken> token) = 0;
};

// What the dashboard's authorization prompt asks of the TUN authorization;
// TunAuthorizationService answers it in the running client.
class TunAuthorizationPrompt {
 public:
  virtual ~TunAuthorizationPrompt() = default;
  // Whether the installed core holds its authorization; a core that cannot
  // be read holds none.
  virtual bool coreAuthorized() = 0;
  // The authorization dialog in the form the running location allows, its
  // retry turning the switch on again. Never throws.
  virtual void openAuthorizationDialog() = 0;
};

class TunAuthorizationService : public TunAuthorizer, public TunAuthorizationPrompt {
 public:
  static constexpr char kAutoFallbackKey[] = "client_tun_auto_fallback";

  explicit TunAuthorizationService(AppContext& context);
  ~TunAuthorizationService() override;

  TunAuthorizationPorts& ports() { return *ports_; }
  TunAuthorizationTicketRegistry& registry() { return state_->registry; }
  LinuxCoreAuthorizer& authorizer() { return *state_->authorizer; }
  void replaceAuthorizer(std::unique_ptr<LinuxCoreAuthorizer> authorizer);

  // Run by the set-up path (token given, fromUpdate false) and the update
  // path before a configuration reaches the core.
  QCoro::Task<TunRequestResult> requestAdminForTun(
      bool desired, bool fromUpdate, std::optional<StartupAttemptToken> token) override;
  // The prompt path; never throws.
  QCoro::Task<AuthorizeCode> runInteractiveAuthorization(std::function<bool()> isStillAllowed);
  // Reverts the switch and tells the user.
  void showTunAuthorizationFailure(bool appImage, bool supported, bool noSession,
                                   TunAuthorizationResult result, TunAuthorizationRoute route);
  // The notice's and the dialog's retry: the switch on again.
  void retryTunAuthorization();
  bool coreAuthorized() override;
  void openAuthorizationDialog() override;

  QCoro::Task<void> setTunAutoFallbackFlag();
  QCoro::Task<bool> readTunAutoFallbackFlag();
  QCoro::Task<void> clearTunAutoFallbackFlag();
  // Start-up: a temporary TUN fallback lasts until the next start.
  QCoro::Task<void> dropTunAutoFallbackAtStart();

 private:
  struct State {
    AppContext* context = nullptr;
    TunAuthorizationTicketRegistry registry;
    std::shared_ptr<LinuxCoreAuthorizer> authorizer;
    bool realTun = false;
    bool tunSwitch = false;
  };
  bool refuse(const QString& step) const;
  static QCoro::Task<TunRequestResult> request(TunAuthorizationService* self,
                                               std::shared_ptr<State> state, bool desired,
                                               bool fromUpdate,
                                               std::optional<StartupAttemptToken> token);
  std::shared_ptr<TunAuthorizationPorts> ports_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
