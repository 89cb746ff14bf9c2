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
  bool answered = false;
  try {
    // The outcome is recorded in the link's health by the call itself.
    CoreCall call = invokeCoreAction(state->connection, CoreAction::getIsInit, Json(), options);
    answered = (co_await call).has_value();
  } catch (...) {
    appLog(QStringLiteral("[core-health] liveness probe failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  state->inFlight = false;
  if (answered || !state->clock) co_return;
  std::weak_ptr<CoreLiveness::State> weak = state;
  state->retry = state->clock->startSingleShot(kLivenessRetryInterval, [weak] {
    auto s = weak.lock();
    if (!s || s->inFlight || !s->wanted || !s->wanted()) return;
    probe(std::move(s));
  });
}

}  // namespace

CoreLiveness::CoreLiveness(std::weak_ptr<CoreConnection> connection, std::function<bool()> wanted,
                           Clock& clock)
    : state_(std::make_shared<State>()), timer_(clock.createTimer()) {
  state_->connection = std::move(connection);
  state_->wanted = std::move(wanted);
  state_->clock = &clock;
  timer_->setSingleShot(false);
  std::weak_ptr<State> weak = state_;
  timer_->setCallback([weak] {
    if (auto state = weak.lock()) tick(state);
  });
}

CoreLiveness::~CoreLiveness() { state_->retry.reset(); }

void CoreLiveness::start() {
  if (!timer_->isActive()) timer_->start(kLivenessInterval);
}

void CoreLiveness::stop() {
  timer_->stop();
  state_->retry.reset();
}

void CoreLiveness::tick(std::shared_ptr<State> state) {
  // One probe at a time: a hung core must not pile them up.
  if (state->inFlight || !state->wanted || !state->wanted()) return;
  probe(std::move(state));
}

}  // namespace quorvex
