#include "core/core_liveness.h"

#include <qcoro/qcorotask.h>

#include "core/core_calls.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

QCoro::Task<> probe(std::shared_ptr<CoreLiveness::State> state) {
  state->inFlight = true;
  ++state->sent;
  CoreInvokeOptions options;
  options.timeout = kLivenessAnswerBudget;
  try {
    // The outcome is recorded in the link's health by the call itself.
    CoreCall call = invokeCoreAction(state->connection, CoreAction::getIsInit, Json(), options);
    co_await call;
  } catch (...) {
    appLog(QStringLiteral("[core-health] liveness probe failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  state->inFlight = false;
}

}  // namespace

CoreLiveness::CoreLiveness(std::weak_ptr<CoreConnection> connection, std::function<bool()> wanted,
                           Clock& clock)
    : state_(std::make_shared<State>()), timer_(clock.createTimer()) {
  state_->connection = std::move(connection);
  state_->wanted = std::move(wanted);
  timer_->setSingleShot(false);
  std::weak_ptr<State> weak = state_;
  timer_->setCallback([weak] {
    if (auto state = weak.lock()) tick(state);
  });
}

CoreLiveness::~CoreLiveness() = default;

void CoreLiveness::start() {
  if (!timer_->isActive()) timer_->start(kLivenessInterval);
}

void CoreLiveness::stop() { timer_->stop(); }

void CoreLiveness::tick(std::shared_ptr<State> state) {
  // One probe at a time: a hung core must not pile them up.
  if (state->inFlight || !state->wanted || !state->wanted()) return;
  probe(std::move(state));
}

}  // namespace quorvex
