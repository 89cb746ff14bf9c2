/*
 * Runs a core call as a detached coroutine that writes how it ended into a shared probe. Each
 * start function makes the probe, starts the eager QCoro task and drops it, so control is back
 * with the test once the call first suspends. The coroutine holds its own shared pointer, which
 * keeps the probe alive even if the test lets go of it first.
 */
#include "core/call_probe.h"

namespace quorvex::test {

namespace {

QCoro::Task<> runSend(std::shared_ptr<CallProbe> probe, std::weak_ptr<CoreConnection> connection,
                      CoreAction action, std::optional<std::chrono::milliseconds> timeout,
                      Json data) {
  try {
    auto call = sendCoreRequest(connection, action, timeout, std::move(data));
    probe->answer = co_await call;
  } catch (...) {
    probe->error = std::current_exception();
  }
  // Set last, after either the answer or the error is stored, so a test that sees done can read
  // both.
  probe->done = true;
}

QCoro::Task<> runInvoke(std::shared_ptr<CallProbe> probe, std::weak_ptr<CoreConnection> connection,
                        CoreAction action, Json data, CoreInvokeOptions options) {
  try {
    auto call = invokeCoreAction(connection, action, std::move(data), std::move(options));
    probe->answer = co_await call;
  } catch (...) {
    probe->error = std::current_exception();
  }
  probe->done = true;
}

}  // namespace

std::shared_ptr<CallProbe> startSend(std::weak_ptr<CoreConnection> connection, CoreAction action,
                                     std::optional<std::chrono::milliseconds> timeout, Json data) {
  auto probe = std::make_shared<CallProbe>();
  runSend(probe, std::move(connection), action, timeout, std::move(data));
  return probe;
}

std::shared_ptr<CallProbe> startInvoke(std::weak_ptr<CoreConnection> connection, CoreAction action,
                                       Json data, CoreInvokeOptions options) {
  auto probe = std::make_shared<CallProbe>();
  runInvoke(probe, std::move(connection), action, std::move(data), std::move(options));
  return probe;
}

}  // namespace quorvex::test
