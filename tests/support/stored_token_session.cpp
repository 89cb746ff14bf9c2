/*
 * Keeps a token session from two pieces of state, a generation and an invalidated flag, and hands
 * renewals to one TokenRenewal. Work tagged with an older generation is recognised as stale
 * because beginning and ending a session both move the generation. Callbacks that may run late
 * share a flag that the destructor clears, and they read it before touching the session.
 */
#include "support/stored_token_session.h"

#include "api/token_renewal.h"

#include <QTimer>
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

StoredTokenSession::StoredTokenSession(AppContext& context) : context_(context) {
  // The renewal may outlive this session by a suspended step: it asks through the alive flag.
  renewal_ = std::make_unique<TokenRenewal>(
      context, RenewalSessionView{
                   [alive = alive_, this] { return *alive ? generation_.current() : 0; },
                   [alive = alive_, this](quint64 g) { return *alive && isGenerationActive(g); },
                   [alive = alive_, this] { return *alive && !invalidated_; },
               });
}
// Runs before any member is destroyed, so a late callback sees false and stops short of the dead
// members.
StoredTokenSession::~StoredTokenSession() { *alive_ = false; }

bool StoredTokenSession::isGenerationActive(quint64 generation) const {
  // Both parts matter: after endSession the current generation matches itself, yet it is not
  // active until beginSession.
  return !invalidated_ && generation == generation_.current();
}

QCoro::Task<std::optional<QString>> StoredTokenSession::accessToken() {
  return context_.service<SecureStorage>().getAccessToken();
}

void StoredTokenSession::beginSession() {
  generation_.bump();
  invalidated_ = false;
}

void StoredTokenSession::endSession() {
  generation_.bump();
  invalidated_ = true;
}

QCoro::Task<TokenRefreshOutcome> StoredTokenSession::refresh(quint64 generation,
                                                            QString rejectedToken) {
  return renewal_->refresh(generation, std::move(rejectedToken));
}

int StoredTokenSession::renewalCount() const { return renewal_->renewalCount(); }

void StoredTokenSession::onAuthExpired(quint64 generation) {
  // A late rejection from an earlier session must not end the one that replaced it.
  if (!isGenerationActive(generation)) return;
  appLog(QStringLiteral("[auth] session expired (gen=%1); tokens cleared").arg(generation),
         LogLevel::warning);
  // The teardown runs after the rejected request has handed its answer back.
  QTimer::singleShot(0, [alive = alive_, this, generation] {
    // Checked again because the session may have been destroyed, ended or replaced before the
    // timer fired. Two expiry reports for one generation can both queue a timer, but the first to
    // run moves the generation and the second does nothing.
    if (*alive && isGenerationActive(generation)) endSession();
  });
  // The context is passed as a parameter, not captured: parameters are copied into the coroutine
  // frame, while captures would die with the temporary lambda at the end of this statement. The
  // context has to outlive the clearing.
  [](AppContext* context) -> QCoro::Task<> {
    try {
      co_await context->service<SecureStorage>().clearTokens();
    } catch (...) {
      // Nobody awaits this task, so a failure is logged here or not noticed at all.
      appLog("[auth] token clear after expiry failed: " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }(&context_);
}

}  // namespace quorvex
