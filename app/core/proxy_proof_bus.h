#pragma once
// A process-wide channel of small events about core calls and listener
// starts, and the proof that the proxy listener was started on the
// connection that is current now.
#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_session.h"
#include "foundation/async/clock.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(ProxyProofEvent, reset, listenerStartBegun, listenerStartEnded, coreCallBegun,
        coreCallEnded);

class ProxyProofBus {
 public:
  using Listener = std::function<void(ProxyProofEvent)>;
  using TokenReader = std::function<SessionToken()>;

  ProxyProofBus() = default;
  ProxyProofBus(const ProxyProofBus&) = delete;
  ProxyProofBus& operator=(const ProxyProofBus&) = delete;

  // Answers an id for removeListener.
  int addListener(Listener listener);
  void removeListener(int id);

  // (`emit` is a Qt keyword.) Every listener of the list as it was when the emit began, in order; a
  // throwing listener is counted and the others still run.
  void emitEvent(ProxyProofEvent event);

  // Around a core call.
  template <class T>
  QCoro::Task<T> coreCallScope(QCoro::Task<T> call);
  // Around a listener start: records the proof when the start answered true
  // and the connection did not change meanwhile.
  QCoro::Task<bool> listenerStartScope(TokenReader reader, QCoro::Task<bool> start);
  // Start-up's reset: every earlier proof and pending start is void.
  void reset(const std::function<void()>& then = {});

  // The last proof is of this proof generation and of the current connection.
  bool proofValid() const;

  int proofGeneration() const { return generation_; }
  int callsStarted() const { return callsStarted_; }
  int callsInFlight() const { return callsInFlight_; }
  int listenerFailures() const { return listenerFailures_; }
  bool listenerStartPending() const { return pending_.has_value(); }

 private:
  struct Entry {
    int id;
    Listener listener;
  };
  struct Pending {
    int generation;
    qint64 startedMs;
  };
  struct Proof {
    int generation;
    SessionToken token;
  };

  QList<Entry> listeners_;
  int nextId_ = 1;
  int generation_ = 0;
  int callsStarted_ = 0;
  int callsInFlight_ = 0;
  int listenerFailures_ = 0;
  std::optional<Pending> pending_;
  std::optional<Proof> lastProof_;
  TokenReader reader_;
  // Scopes check it after their wait: a bus closed meanwhile is not touched.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

template <class T>
QCoro::Task<T> ProxyProofBus::coreCallScope(QCoro::Task<T> call) {
  std::weak_ptr<char> alive = alive_;
  ++callsStarted_;
  ++callsInFlight_;
  emitEvent(ProxyProofEvent::coreCallBegun);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await call;
      value = true;
    } else {
      value = co_await call;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive.expired()) {
    --callsInFlight_;
    emitEvent(ProxyProofEvent::coreCallEnded);
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace quorvex
