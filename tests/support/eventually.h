#pragma once
// Running the event loop in tests until something happened: effects that
// land after the call under test has answered (late cleanups, results handed
// over from a worker, a child process going away).
#include <chrono>
#include <functional>

namespace quorvex::test {

// Runs the event loop until `done` holds or `limit` passes; answers `done`.
// The limit is a guard against a hang, not a timer: the default is generous
// for a machine with every core busy, and a wait meant to run out names its own.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs the event loop for `span`.
void spinFor(std::chrono::milliseconds span);

}  // namespace quorvex::test
