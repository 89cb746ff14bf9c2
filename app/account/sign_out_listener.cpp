#include "account/sign_out_listener.h"

#include <algorithm>

#include "account/auth_service.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

SignOutListener::SignOutListener(AuthService& auth) : auth_(&auth) {}

SignOutListener::~SignOutListener() = default;

void SignOutListener::add(SignOutStep place, QString name, std::function<void()> step) {
  Entry entry{place, std::move(name), std::move(step)};
  auto at = std::upper_bound(entries_.begin(), entries_.end(), place,
                             [](SignOutStep p, const Entry& e) { return p < e.place; });
  entries_.insert(at, std::move(entry));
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

QStringList SignOutListener::steps() const {
  QStringList out;
  for (const Entry& e : entries_) out << e.name;
  return out;
}

void SignOutListener::run() {
  // Copied: a step may add steps (a new subscription), never under the loop.
  const std::vector<Entry> entries = entries_;
  for (const Entry& e : entries) {
    try {
      if (e.step) e.step();
    } catch (...) {
      appLog(QStringLiteral("[auth-listener] %1 threw: %2")
                 .arg(e.name, describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
