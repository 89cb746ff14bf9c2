#include "account/sign_out_listener.h"

#include "account/auth_service.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

SignOutListener::SignOutListener(AuthService& auth) : auth_(&auth) {}

SignOutListener::~SignOutListener() = default;

void SignOutListener::add(SignOutStep place, QString name, std::function<void()> step) {
  entries_.add(place, std::move(name), std::move(step));
}

void SignOutListener::subscribe(std::function<bool()> mounted) {
  mounted_ = std::move(mounted);
  notifier_.reset();
  notifier_ = auth_->bindableAuthState().addNotifier([this] {
    if (auth_->authState() != AuthState::unauthenticated) return;
    if (mounted_ && !mounted_()) return;
    run();
  });
}

QStringList SignOutListener::steps() const { return entries_.names(); }

void SignOutListener::run() {
  // Copied: a step may add steps (a new subscription), never under the loop.
  const auto entries = entries_.entries();
  for (const auto& e : entries) {
    try {
      if (e.value) e.value();
    } catch (...) {
      appLog(QStringLiteral("[auth-listener] %1 threw: %2")
                 .arg(e.name, describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
