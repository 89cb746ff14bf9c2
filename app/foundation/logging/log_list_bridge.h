#pragma once
// Where app log entries meet the in-app log list. The application
// controller attaches its ready flag and an append into the list that
// logsProvider currently holds; until then, and while the flag is false,
// entries go only to the console and the runtime log.
#include <functional>

#include "foundation/logging/log.h"

namespace quorvex {

class LogListBridge {
 public:
  using ReadyFlag = std::function<bool()>;
  // Appends to the current list object in place (no new state published);
  // the list itself drops its oldest entries beyond its capacity. May throw
  // while the state container does not exist yet.
  using AppendInPlace = std::function<void(const Log&)>;

  void attach(ReadyFlag isReady, AppendInPlace append);
  void detach();

  // Called for every entry; failures are swallowed.
  void publish(const Log& entry) noexcept;

 private:
  ReadyFlag isReady_;
  AppendInPlace append_;
};

}  // namespace quorvex
