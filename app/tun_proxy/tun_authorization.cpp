/*
 * Turns TUN on or off for the core and deals with the authorization this takes.
 * `requestAdminForTun` enters `request`, which picks a route, probes or asks for authorization,
 * and then sets the real TUN state, restarts the core or returns an error. Interactive requests
 * carry a ticket, and the registry settles which of several overlapping ones may go ahead and
 * whose result counts. Session, start-up and display questions go through the shared ports, and
 * are asked again after the authorization wait because the answers may have changed by then. On
 * failure a pure decision function says whether to switch TUN back off and which notice to show.
 */
#include "tun_proxy/tun_authorization.h"

#include <QElapsedTimer>
#include <typeinfo>

#include "core/core_executable.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "tun_proxy/log_text.h"

namespace quorvex {

namespace {

const QString kBrand = QStringLiteral("Quorvex");
QString agentNotice() {
  return localizedMessage(
      QStringLiteral(
          "Confirm in the system's authorization window; the password is checked by the system."),
      QStringLiteral("tunAuthorizeInSystemWindow"));
}

// The set, read, clear and start-up functions at the end all take their key from here, so they
// cannot drift apart.
QString autoFallbackKey() {
  return QString::fromLatin1(TunAuthorizationService::kAutoFallbackKey);
}

// Waits for the store to open before handing it out, so callers can use `getBool` right away. The
// pointer is borrowed from the context, so callers must not delete it.
QCoro::Task<PreferencesStore*> openStore(AppContext* context) {
  auto* store = &context->service<PreferencesStore>();
  co_await store->open();
  co_return store;
}

}  // namespace

// Maps a failure kind to its text and optional button, with no side effects.
// `showTunAuthorizationFailure` uses it for the kinds shown as a global notice;
// `linuxNeedsAuthorization` and `linuxUnsupportedLocation` go to the dialog there instead.
TunAuthorizationNotice tunAuthorizationNotice(TunAuthorizeFailureKind kind) {
  const QString retry = localizedMessage(QStringLiteral("Retry"), QStringLiteral("uiRetry"));
  auto with = [kind](QString message, std::optional<QString> action) {
    // Braced initialisers run left to right, so `has_value()` is read before `action` is moved
    // from.
    return TunAuthorizationNotice{std::move(message), action.has_value(), kind, std::move(action)};
  };
  switch (kind) {
    case TunAuthorizeFailureKind::generic:
      return with(localizedMessage(QStringLiteral("The virtual adapter could not be turned on and "
                                                  "was switched off; you can try again later"),
                                   QStringLiteral("tunNoticeGeneric")),
                  retry);
    case TunAuthorizeFailureKind::macBadLocation:
      return with(
          localizedMessage(
              QStringLiteral(
                  "Running from the installer or a temporary location, the virtual adapter (TUN) "
                  "cannot be turned on. Go back to Home and follow the \"Move to Applications\" "
                  "prompt to move the app into Applications; proxy mode still works."),
              QStringLiteral("tunNoticeMacBadLocation")),
          std::nullopt);
    case TunAuthorizeFailureKind::macAuthorizationIneffectiveOutsideApplications:
      return with(
          localizedMessage(
              QStringLiteral(
                  "The authorization did not take effect here, so the virtual adapter was switched "
                  "off. Retrying here will usually ask for the password again and fail; go back to "
                  "Home and follow the \"Move to Applications\" prompt. Proxy mode is not affected."),
              QStringLiteral("tunNoticeMacIneffectiveOutside")),
          retry);
    case TunAuthorizeFailureKind::macAuthorizationIneffectiveInApplications:
      return with(
          localizedMessage(
              QStringLiteral("The authorization did not take effect, so the virtual adapter was "
                             "switched off; proxy mode is not affected. You can upload the logs "
                             "from the diagnostics page for us to look into."),
              QStringLiteral("tunNoticeMacIneffectiveInside")),
          retry);
    case TunAuthorizeFailureKind::linuxNeedsAuthorization:
      return with(
          localizedMessage(
              QStringLiteral(
                  "After the first start or an update, confirm the system authorization once. The "
                  "virtual adapter was switched off this time; the system proxy still works. The "
                  "authorization also holds for the other accounts on this computer; on a shared "
                  "computer, make sure they are trusted."),
              QStringLiteral("tunNoticeNeedsAuthorization")),
          localizedMessage(QStringLiteral("Authorize now"), QStringLiteral("tunDialogAuthorize")));
    case TunAuthorizeFailureKind::linuxProbeUnknown:
      return with(localizedMessage(
                      QStringLiteral("Could not confirm the virtual adapter's authorization, so it "
                                     "was switched off; you can turn it on again with its switch."),
                      QStringLiteral("tunNoticeProbeUnknown")),
                  std::nullopt);
    case TunAuthorizeFailureKind::linuxNotCompleted:
      return with(
          localizedMessage(
              QStringLiteral("The system authorization was not completed, so the virtual adapter "
                             "was switched off; the system proxy still works. If no authorization "
                             "window ever appears, a system authentication component may be "
                             "missing: use the system proxy for now or contact support."),
              QStringLiteral("tunNoticeNotCompleted")),
          retry);
    case TunAuthorizeFailureKind::linuxUnsupportedLocation:
      return with(
          localizedMessage(
              QStringLiteral(
                  "The virtual adapter cannot be authorized where the app is running. Install the "
                  "official package for your distribution, or keep using the system proxy."),
              QStringLiteral("tunNoticeUnsupportedLocation")),
          std::nullopt);
  }
  // Reached only for a value outside the listed kinds. With no `default` in the switch, a compiler
  // that warns about unhandled enumerators can point at a newly added kind.
  return with(QString(), std::nullopt);
}

// Returns whether to revert the switch and which notice to show, if any. For example, `probeOnly`
// with result `error`, the switch on, a session present and a supported location outside an
// AppImage gives revert plus `linuxNeedsAuthorization`. The same input with `noSession` true still
// reverts, but silently.
TunAuthorizationFailureDecision decideTunAuthorizationFailure(bool appImage, bool supported,
                                                              bool noSession,
                                                              TunAuthorizationResult result,
                                                              bool tunSwitch,
                                                              TunAuthorizationRoute route) {
  if (route == TunAuthorizationRoute::probeOnly && result != TunAuthorizationResult::authorized) {
    if (!tunSwitch || noSession) return {true, std::nullopt};
    // Tested before the location, so a probe that gave no answer is reported as unknown even where
    // the location is unsupported.
    if (result == TunAuthorizationResult::unknown)
      return {true, TunAuthorizeFailureKind::linuxProbeUnknown};
    if (appImage || !supported) return {true, TunAuthorizeFailureKind::linuxUnsupportedLocation};
    return {true, TunAuthorizeFailureKind::linuxNeedsAuthorization};
  }
  // Only `error` counts as a failure on the interactive route; any other interactive result falls
  // through to no revert and no notice.
  if (route == TunAuthorizationRoute::interactive && result == TunAuthorizationResult::error)
    return {true, TunAuthorizeFailureKind::linuxNotCompleted};
  return {false, std::nullopt};
}

// Numbers grow with each ticket, so a larger sequence means a later request. Issuing does not
// admit: the ticket owns nothing until `admit` opens it.
std::shared_ptr<TunAuthorizationTicket> TunAuthorizationTicketRegistry::issue(qint64 generation) {
  auto ticket = std::make_shared<TunAuthorizationTicket>();
  ticket->sequence = ++lastIssued_;
  ticket->generation = generation;
  return ticket;
}

// Lets one ticket per generation own the authorization. Say tickets 1 and 2 share a generation: 1
// is opened and becomes the owner, then 2 gets `busy`, is marked joined and remembers owner 1.
// When 1 asks again it is already opened and still the owner, so it gets `owner`.
LinuxAuthorizationRequestCheck TunAuthorizationTicketRegistry::admit(TunAuthorizationTicket& t,
                                                                     bool allowed) {
  if (allowed && !t.opened) {
    // The comparison is strict, so a ticket that joined earlier may ask again and be opened once
    // the owner has released, as long as no later ticket was admitted.
    if (t.sequence < latestAdmitted_) return LinuxAuthorizationRequestCheck::superseded;
    latestAdmitted_ = t.sequence;
    // An owner from another generation does not block. The new ticket takes the slot over, and the
    // former owner then fails the owner test below and is marked lost.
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
  // Nothing here clears this mark, so `verdict` answers `contextLost` for the ticket from now on,
  // even if the conditions become good again.
  t.lost = true;
  return LinuxAuthorizationRequestCheck::contextLost;
}

// Says what to do with a finished request; the order of the tests matters. `current` is the
// caller's fresh view of start-up, generation and session.
LinuxAuthorizationRequestOutcome TunAuthorizationTicketRegistry::verdict(
    const TunAuthorizationTicket& t, bool current) const {
  if (t.lost || !current) return LinuxAuthorizationRequestOutcome::contextLost;
  // Comes before the sequence test because a joining ticket also raises `latestAdmitted_`. With 1
  // opened and 2 joined, `latestAdmitted_` is 2, and ticket 1 would otherwise be dropped as
  // superseded although it did the work.
  if (t.opened) return LinuxAuthorizationRequestOutcome::apply;
  // Also catches a joined ticket when a still later one was admitted: ticket 2 joined, then 3
  // admitted, makes 2 superseded rather than joined.
  if (t.sequence < latestAdmitted_) return LinuxAuthorizationRequestOutcome::superseded;
  if (t.joined) return LinuxAuthorizationRequestOutcome::joined;
  // A ticket that never reached `admit`, for instance because the check of the core threw first,
  // still has its own result applied, so its failure is reported.
  return LinuxAuthorizationRequestOutcome::apply;
}

void TunAuthorizationTicketRegistry::release(const TunAuthorizationTicket& t) {
  // A joined ticket, or one whose slot was taken over, must not free the slot of the present
  // owner. An empty slot also compares unequal, so a second release does nothing.
  // `latestAdmitted_` stays as it is, which keeps older tickets superseded.
  if (activeOwner_ != t.sequence) return;
  activeOwner_.reset();
  ownerGeneration_.reset();
}

// Fills only ports that are still empty, so functions assigned earlier are kept.
void TunAuthorizationPorts::fillDefaults() {
  // Only the platform's own answers and the notices: every question about
  // the session and start-up is the composition's to answer.
  if (!corePath) corePath = [] { return coreExecutablePath(); };
  if (!appDir)
    appDir = []() -> std::optional<QString> {
      // Keeps unset apart from empty: an `APPDIR` that is set but empty comes back as an empty
      // string, which `request` does not count as an AppImage.
      if (!qEnvironmentVariableIsSet("APPDIR")) return std::nullopt;
      return qEnvironmentVariable("APPDIR");
    };
  // This default and the dialog one below only log; the action callback they receive is dropped.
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

// Stores the address of `context`, which must therefore outlive the uses of the preferences store
// below.
TunAuthorizationService::TunAuthorizationService(AppContext& context)
    : ports_(std::make_shared<TunAuthorizationPorts>()), state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->authorizer = std::make_shared<LinuxCoreAuthorizer>(CorePaths::forBrand(kBrand));
  // The port functions capture the shared state instead of `this`, so a coroutine that copied the
  // ports can still call these four after the service is gone. They are set before `fillDefaults`.
  auto state = state_;
  ports_->realTunEnabled = [state] { return state->realTun; };
  ports_->setRealTunEnabled = [state](bool on) { state->realTun = on; };
  ports_->tunSwitch = [state] { return state->tunSwitch; };
  ports_->setTunSwitch = [state](bool on) { state->tunSwitch = on; };
  ports_->fillDefaults();
}

TunAuthorizationService::~TunAuthorizationService() = default;

// A running authorization holds its own reference to the former authorizer and finishes with it;
// the new one serves calls that start afterwards.
void TunAuthorizationService::replaceAuthorizer(std::unique_ptr<LinuxCoreAuthorizer> authorizer) {
  state_->authorizer = std::shared_ptr<LinuxCoreAuthorizer>(std::move(authorizer));
}

// True means the caller must stop. `step` only names the refused action in the log.
bool TunAuthorizationService::refuse(const QString& step) const {
  if (!ports_->attachFailed()) return false;
  appLog(QStringLiteral("[AppController] %1 refused: attach failed in this process; the start-up "
                        "error screen owns the session")
             .arg(step),
         LogLevel::warning);
  return true;
}

// Gives `none` when the core was already authorized, `success` when the authorizer reports it, and
// `error` for everything else, including an exception inside the `try`. `corePath()` is called
// outside it, so an exception from there reaches the caller. An empty `isStillAllowed` means no
// restriction.
QCoro::Task<AuthorizeCode> TunAuthorizationService::runInteractiveAuthorization(
    std::function<bool()> isStillAllowed) {
  // Local copies keep both objects alive across the wait, whatever `replaceAuthorizer` does
  // meanwhile. `refuse` still uses `this` afterwards, so the service has to outlive this call.
  auto ports = ports_;
  auto authorizer = state_->authorizer;
  const QString corePath = ports->corePath();
  std::optional<AuthorizeCode> outcome;
  try {
    if (checkCoreAuthorized(corePath)) {
      // The gate is asked even though no authorization is needed: in `request` this call is what
      // opens the ticket, or marks it joined or lost, before its verdict.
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
        ports->showGlobalNotice(agentNotice(), std::nullopt, {});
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
  // An empty `outcome`, left by an exception, equals neither code and so ends as `error`.
  if (outcome == AuthorizeCode::none || outcome == AuthorizeCode::success) co_return *outcome;
  if (!refuse(QStringLiteral("authorize retry")))
    appLog(QStringLiteral("[TUN] authorize failed on Linux (code=%1); NOT auto-retrying — another "
                          "attempt would show system authorization again.")
               .arg(outcome ? memberName(*outcome) : QStringLiteral("null")),
           LogLevel::warning);
  co_return AuthorizeCode::error;
}

// Takes the switch back first and informs the user second, so a refused, skipped or failed notice
// cannot leave the switch on.
void TunAuthorizationService::showTunAuthorizationFailure(bool appImage, bool supported,
                                                          bool noSession,
                                                          TunAuthorizationResult result,
                                                          TunAuthorizationRoute route) {
  // Read once before the revert, because the decision and the log lines below need the earlier
  // position, not the one after `setTunSwitch(false)`.
  const bool switchOn = ports_->tunSwitch();
  const TunAuthorizationFailureDecision d =
      decideTunAuthorizationFailure(appImage, supported, noSession, result, switchOn, route);
  if (d.revert && switchOn) ports_->setTunSwitch(false);
  appLog(QStringLiteral("[TUN] authorize failed, reverted tun.enable to false"), LogLevel::warning);
  if (refuse(QStringLiteral("authorize failure notice"))) return;
  // No kind means the failure is to stay silent, as with a missing session or a switch that was
  // already off; only the log records it.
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
    // Only the dialog depends on the start-up state; the global notice at the end is shown without
    // this test.
    if (!ports_->startupReadyOrConnecting()) {
      appLog(QStringLiteral("[tun-auth] notice skipped: startup state does not allow presentation"),
             LogLevel::warning);
      return;
    }
    // Display is the last step and the switch is already handled, so a standard exception from the
    // dialog is logged rather than passed up into `request`.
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

// Only sets the switch back to on; it starts no authorization itself.
void TunAuthorizationService::retryTunAuthorization() {
  if (refuse(QStringLiteral("authorize retry action"))) return;
  ports_->setTunSwitch(true);
}

bool TunAuthorizationService::coreAuthorized() {
  try {
    return checkCoreAuthorized(ports_->corePath());
  } catch (const std::exception&) {
    return false;  // a core that cannot be read holds no authorization
  }
}

// Works out the location afresh at each call, so the dialog variant matches the present core path
// and authorizer. An exception of any type is logged and ends here.
void TunAuthorizationService::openAuthorizationDialog() {
  try {
    const bool unsupported = !isSupportedLocation(ports_->corePath(), ports_->appDir(), authorizer().paths());
    ports_->showDialog([this] { retryTunAuthorization(); }, unsupported);
  } catch (...) {
    appLog(QStringLiteral("[tun-auth] prompt card could not open the dialog: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<TunRequestResult> TunAuthorizationService::requestAdminForTun(
    bool desired, bool fromUpdate, std::optional<StartupAttemptToken> token) {
  // `request` is static and takes the state as a shared pointer, so the state lives as long as the
  // coroutine; `this` goes along as a plain pointer.
  return request(this, state_, desired, fromUpdate, token);
}

// Only a `success` result carries a switch value, and it means the real state was set without a
// restart. Refusals, superseded attempts and the paths that restart the core all come back as
// `error` results.
QCoro::Task<TunRequestResult> TunAuthorizationService::request(
    TunAuthorizationService* self, std::shared_ptr<State> state, bool desired, bool fromUpdate,
    std::optional<StartupAttemptToken> token) {
  auto ports = self->ports_;
  const QString superseded = QStringLiteral("startup-attempt-superseded");
  if (self->refuse(QStringLiteral("privilege request")))
    co_return TunRequestResult::error(QStringLiteral("attach-failed"));
  // Repeated after the authorization wait and before the real state is written, since a newer
  // start-up attempt may have begun by then and this one must not restart the core or overwrite
  // its state.
  if (!ports->isStartupAttemptCurrent(token)) {
    appLog(QStringLiteral("[request-admin] startup attempt already superseded — skip "
                          "authorization/restart"),
           LogLevel::warning);
    co_return TunRequestResult::error(superseded);
  }
  // `real` is the state in force and `desired` the wish. Off to on needs authorization, on to off
  // needs a restart, and the two unchanged cases go straight to the `success` return.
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
    // Every one of these conditions must hold for the interactive route; a single false one, such
    // as a call from `setupConfig`, leaves only the probe.
    const TunAuthorizationRoute route = fromUpdate && ready && !noSession && !appImage && supported
                                            ? TunAuthorizationRoute::interactive
                                            : TunAuthorizationRoute::probeOnly;
    const QString source =
        fromUpdate ? QStringLiteral("configUpdate") : QStringLiteral("setupConfig");
    // Taken before the wait, so that a change of generation in the meantime shows up both in the
    // admission and in the `genStale` test.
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
        // `unknown` becomes `error` here too; `probed` keeps the difference for the choice of
        // notice later.
        outcome = probed == TunAuthorizationResult::authorized ? AuthorizeCode::none
                                                               : AuthorizeCode::error;
      } else {
        // Asks the ports anew on each call instead of using the values read above, so a logout or
        // a new generation during the authorization withdraws the permission. It captures copies
        // and shared pointers because it is moved into another coroutine.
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
      // Without this release an exception would leave the ticket as owner, and later tickets of
      // the same generation would be told `busy`.
      if (ticket) state->registry.release(*ticket);
      throw;
    }
    // Freeing the slot before the verdict is fine for the result, because `verdict` reads the
    // ticket and `latestAdmitted_`, not the owner.
    if (ticket) state->registry.release(*ticket);

    if (self->refuse(QStringLiteral("privilege result")))
      co_return TunRequestResult::error(QStringLiteral("attach-failed"));
    if (!ports->isStartupAttemptCurrent(token)) co_return TunRequestResult::error(superseded);

    if (route == TunAuthorizationRoute::interactive) {
      // Overwrites the values from before the wait; the result may only be applied to the session
      // and start-up state it was asked for.
      ready = ports->startupReady();
      noSession = ports->loggedOut() || ports->sessionInvalidated();
      const bool genStale = ports->authGeneration() != generation;
      const bool current = ready && !genStale && !noSession;
      switch (state->registry.verdict(*ticket, current)) {
        case LinuxAuthorizationRequestOutcome::contextLost:
        case LinuxAuthorizationRequestOutcome::superseded: {
          // Nothing changes between the two calls and `verdict` is const, so the second gives the
          // same answer and only tells the two shared cases apart.
          const bool wasSuperseded = state->registry.verdict(*ticket, current) ==
                                     LinuxAuthorizationRequestOutcome::superseded;
          appLog(
              QStringLiteral("[tun-auth] interactive result dropped seq=%1 reason=%2 ready=%3 "
                             "genStale=%4 noSession=%5 code=%6")
                  .arg(ticket->sequence)
                  .arg(wasSuperseded ? QStringLiteral("superseded") : QStringLiteral("contextLost"),
                       boolText(ready), boolText(genStale), boolText(noSession),
                       memberName(outcome)));
          // A dropped result returns before the failure handling, so it neither reverts the switch
          // nor shows a notice.
          co_return TunRequestResult::error(wasSuperseded
                                                ? QStringLiteral("interactive-superseded")
                                                : QStringLiteral("interactive-context-lost"));
        }
        case LinuxAuthorizationRequestOutcome::joined:
          appLog(QStringLiteral("[tun-auth] interactive joined seq=%1 owner=%2")
                     .arg(ticket->sequence)
                     .arg(ticket->owner.value_or(0)));
          // The restart is left to the owner's request. With `desired` now false and `real` false,
          // this one skips the block below and ends as `success(false)`, without a notice.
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
      // On the interactive route `none` restarts as well as `success`. On the probe route `none`
      // means the core is already authorized, so it falls through, sets the real state to true and
      // returns `success(true)`.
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
        // After a failure the request goes on as one without TUN: the real state is set to false
        // and the result is `success(false)`, not an error.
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
  // Set before the restart, so the state stays off even when the restart throws.
  ports->setRealTunEnabled(false);
  try {
    co_await ports->restartCore(token);
  } catch (const HelperSlotNotSafelyFreeError& e) {
    appLog(QStringLiteral("[tun-off] helper core slot was not safely released; restart was not "
                          "completed: %1\n")
               .arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
    // A failing notice must not escape from the handler, or the caller would get an exception
    // instead of the result below.
    try {
      ports->showGlobalNotice(
          localizedMessage(
              QStringLiteral("The core's start slot has not been safely released yet, so this "
                             "restart did not complete. Restarting the computer usually fixes it; "
                             "after the restart, keep TUN off at first."),
              QStringLiteral("tunNoticeHelperSlotBusy")),
          std::nullopt, {});
    } catch (...) {
      appLog(QStringLiteral("[tun-off] helper-slot notice delivery failed; TUN remains disabled: "
                            "%1\n")
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  // Reached both after a completed restart and after the handled slot error, so the result does
  // not tell the caller which it was.
  co_return TunRequestResult::error(QString());
}

// Stores a mark that outlasts the process; `dropTunAutoFallbackAtStart` acts on it and removes it.
QCoro::Task<void> TunAuthorizationService::setTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  const QString key = autoFallbackKey();
  co_await store->setBool(key, true);
}

QCoro::Task<bool> TunAuthorizationService::readTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  // A key that was never written or has been removed reads as false.
  co_return store->getBool(autoFallbackKey()).value_or(false);
}

QCoro::Task<void> TunAuthorizationService::clearTunAutoFallbackFlag() {
  PreferencesStore* store = co_await openStore(state_->context);
  const QString key = autoFallbackKey();
  co_await store->remove(key);
}

// Acts on the stored mark once: switches TUN off and removes the mark. A missing or false mark
// leaves the switch alone. Ports and state are copied first, so nothing after the waits goes
// through `this`.
QCoro::Task<void> TunAuthorizationService::dropTunAutoFallbackAtStart() {
  auto ports = ports_;
  auto state = state_;
  PreferencesStore* store = co_await openStore(state->context);
  const QString key = autoFallbackKey();
  if (!store->getBool(key).value_or(false)) co_return;
  // Comes before the removal, so if removing the key fails, the mark remains and the next start
  // switches off again.
  ports->setTunSwitch(false);
  co_await store->remove(key);
}

}  // namespace quorvex
