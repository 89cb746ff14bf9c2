#pragma once
// What the sign-in gate clears when the session ends: each subsystem adds
// its step at its place, and the steps run in that fixed order whenever the
// published state becomes signed out while the gate is mounted. A failing
// step is logged and the next one runs.
//
//   listener.add(SignOutStep::heartbeat, "heartbeat.stop", [&] { beat.stop(); });
//   listener.subscribe([&] { return gateMounted; });
#include <QPropertyNotifier>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/placed_list.h"

namespace quorvex {

class AuthService;

// The order of the steps; several steps at one place run in the order added.
enum class SignOutStep {
  lineSelection,
  heartbeat,
  updateRefresh,
  regionFailover,
  smartSelection,
  latencyMonitor,
  lineHealthCheck,
  policyRefresh,
  coreRecovery,
  messages,
  messageListener,
  closePages,
  clearProxyUi,
  loginPage,
};

class SignOutListener {
 public:
  explicit SignOutListener(AuthService& auth);
  ~SignOutListener();
  SignOutListener(const SignOutListener&) = delete;
  SignOutListener& operator=(const SignOutListener&) = delete;

  void add(SignOutStep place, QString name, std::function<void()> step);
  // Listens from now on; a new subscription replaces the previous one.
  // Nothing runs while `mounted` answers false.
  void subscribe(std::function<bool()> mounted);
  bool subscribed() const { return notifier_.has_value(); }

  // The steps' names in the order they run.
  QStringList steps() const;
  // Runs every step once, in order.
  void run();

 private:
  AuthService* auth_;
  PlacedList<SignOutStep, std::function<void()>> entries_;
  std::function<bool()> mounted_;
  std::optional<QPropertyNotifier> notifier_;
};

}  // namespace quorvex
