#pragma once
// Leaving a signal before going on. A coroutine resumed from inside a
// signal (a reply's finished, a timer's timeout, a socket's connected) that
// will destroy the object emitting it, or hand its result to a caller that
// may, first moves to a turn of the event loop of its own:
//
//   co_await reply.get();     // resumes inside the reply's finished
//   co_await nextTurn();      // that emission has returned: the reply, the
//                             // timers and the caller may all go now
//
// It resumes from the event loop of the thread it suspended on; a thread
// without an event dispatcher goes on at once.
#include <coroutine>

namespace quorvex {

struct NextTurn {
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiter) const;
  void await_resume() const noexcept {}
};

inline NextTurn nextTurn() { return {}; }

}  // namespace quorvex
