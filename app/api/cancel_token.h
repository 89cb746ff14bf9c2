#pragma once
// Cancellation handed down a request: anyone holding a copy may cancel it
// with a reason; the HTTP exchange under way is aborted at once.
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace quorvex {

class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // First call wins; listeners run once, inside this call.
  void cancel(const QString& reason);
  bool isCancelled() const { return state_->cancelled; }
  QString reason() const { return state_->reason; }
  // Runs at once when already cancelled. Answers an id for unsubscribe.
  int subscribe(std::function<void()> listener);
  void unsubscribe(int id);
  // Throws the transport failure of kind cancelled when cancelled.
  void throwIfCancelled(const QString& uri) const;
  bool sameAs(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    bool cancelled = false;
    QString reason;
    int nextId = 1;
    std::map<int, std::function<void()>> listeners;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
