/*
 * Ties a successful listener start to a generation number and a session token, and tells listeners
 * as starts and resets happen. Each start or reset raises the generation, which voids the proof
 * before it without clearing it. Validity is worked out on demand from both values.
 */
#include "core/proxy_proof_bus.h"

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

int ProxyProofBus::addListener(Listener listener) {
  const int id = nextId_++;
  listeners_.push_back(Entry{id, std::move(listener)});
  return id;
}

void ProxyProofBus::removeListener(int id) {
  listeners_.removeIf([id](const Entry& e) { return e.id == id; });
}

void ProxyProofBus::emitEvent(ProxyProofEvent event) {
  // A listener may add or remove listeners while it runs; that changes `listeners_`, not this
  // copy.
  const QList<Entry> snapshot = listeners_;
  for (const Entry& entry : snapshot) {
    try {
      entry.listener(event);
    } catch (...) {
      ++listenerFailures_;
      // The first failure and every hundredth: enough to see, never a flood.
      if (listenerFailures_ == 1 || listenerFailures_ % 100 == 0)
        appLog(QStringLiteral("[proxy] proof L0 listener threw (count=%1, event=%2): %3")
                   .arg(listenerFailures_)
                   .arg(memberName(event), describeException(std::current_exception())),
               LogLevel::warning);
    }
  }
}

QCoro::Task<bool> ProxyProofBus::listenerStartScope(TokenReader reader, QCoro::Task<bool> start) {
  std::weak_ptr<char> alive = alive_;
  const int generation = ++generation_;
  reader_ = reader;
  const SessionToken token = reader ? reader() : SessionToken();
  pending_ = Pending{generation, appClock().monotonicMs()};
  emitEvent(ProxyProofEvent::listenerStartBegun);
  std::exception_ptr error;
  bool started = false;
  try {
    started = co_await start;
  } catch (...) {
    error = std::current_exception();
  }
  if (alive.expired()) {
    if (error) std::rethrow_exception(error);
    co_return started;
  }
  // An overtaken start proves nothing: if start 1 ends after start 2 began, `generation_` is 2, so
  // no proof is stored and the pending entry of start 2 stays. Both are settled before the event,
  // so listeners see the final state.
  if (!error && started && generation_ == generation && token && reader && reader() == token)
    lastProof_ = Proof{generation, token};
  if (pending_ && pending_->generation == generation) pending_.reset();
  emitEvent(ProxyProofEvent::listenerStartEnded);
  if (error) std::rethrow_exception(error);
  co_return started;
}

void ProxyProofBus::reset(const std::function<void()>& then) {
  ++generation_;
  pending_.reset();
  emitEvent(ProxyProofEvent::reset);
  if (then) then();
}

bool ProxyProofBus::proofValid() const {
  // The reader is asked on every call, so a changed connection ends the proof without any event.
  return lastProof_ && lastProof_->generation == generation_ && reader_ && lastProof_->token &&
         reader_() == lastProof_->token;
}

}  // namespace quorvex
