#pragma once
// The gate's session flows over the services they step through: the stored
// session's verdict, the managed profile's presence, selection and fetch,
// the working host found again, the TUN device's rename, and the ports of
// the fast start, the post-login boot, the login-first attempt and the
// first-run progress. What they show goes through the gate's screen
// (`GateScreen`), which the root fills over its view.
//
//   GateSession session(context, controller, screen);
//   auto boot = runPostLoginBoot(&context, session.postLoginPorts());
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/login_first.h"
#include "account/post_login_boot.h"
#include "account/session_gate.h"
#include "foundation/port_audit.h"
#include "startup/auth_gate_init.h"

namespace quorvex {

class AppContext;
class AppController;
class AuthService;
class SubscriptionService;

// The gate as its session flows see it.
struct GateScreen {
  // The gate still stands.
  std::function<bool()> mounted;
  // It stands with its view.
  std::function<bool()> shown;
  std::function<void(AuthGatePhase phase)> setPhase;
  std::function<void()> enterMainShell;
  std::function<void(double progress)> firstRunProgress;
  std::function<void(QString text)> configLoadFailed;
  // The gate's own steps: the first-run view, the login-first attempt and
  // its retry, every page above the window's first one closed, the exit.
  std::function<void()> openFirstRun;
  std::function<void()> startLoginFirst;
  std::function<void()> retryLoginFirst;
  std::function<void()> closeRoutesAboveFirst;
  std::function<void()> exit;
  QV_PORTS(mounted, shown, setPhase, enterMainShell, firstRunProgress, configLoadFailed, openFirstRun,
           startLoginFirst, retryLoginFirst, closeRoutesAboveFirst, exit)
};

// The managed profile's fetch (stored and applied) as the account flows see it.
QCoro::Task<ConfigFetchOutcome> fetchManagedConfig(SubscriptionService* subscriptions);

// The stored session's check as the gate's verdict.
QCoro::Task<SessionVerdict> storedSessionVerdict(AuthService* auth);

// A managed profile is stored, in the database and with its file. One the
// database no longer holds (made afresh) is forgotten, so the account
// fetches it again.
QCoro::Task<bool> managedProfileStored(std::weak_ptr<AppController> controller, SubscriptionService* subscriptions);

// The stored managed profile becomes the current one (and is applied when
// asked); false when none is stored or the controller is gone.
QCoro::Task<bool> selectManagedProfile(std::weak_ptr<AppController> controller, SubscriptionService* subscriptions,
                                       bool apply);

// None: nothing stored; false: stored but unusable; true: usable.
QCoro::Task<std::optional<bool>> loadStoredManagedProfile(std::weak_ptr<AppController> controller,
                                                          SubscriptionService* subscriptions);

QCoro::Task<StoredSubscriptionState> storedSubscription(SubscriptionService* subscriptions);

// A working service host found again (the exhaustive search); nothing
// changes when none answers.
QCoro::Task<> rediscoverServiceHost(AppContext* context);

class GateSession {
 public:
  GateSession(AppContext& context, std::weak_ptr<AppController> controller, GateScreen screen);

  GateSessionPorts sessionPorts() const;
  PostLoginPorts postLoginPorts() const;
  LoginFirstPorts loginFirstPorts() const;
  FirstRunPorts firstRunPorts() const;
  // The gate's account and service steps but the two the gate itself
  // answers (the offline session's start and the sign-out subscription).
  AuthGatePorts gatePorts() const;

  // The one-shot marker of a fresh registration: it picks the first screen
  // after the next sign-in and goes when the shell is entered.
  void markJustRegistered() const;
  void clearJustRegistered() const;

 private:
  AppContext* context_;
  std::weak_ptr<AppController> controller_;
  GateScreen screen_;
};

}  // namespace quorvex
