#pragma once
// The one way the client runs another program: no shell, an argument list,
// both outputs collected up to a limit, a time budget after which the child
// is killed (SIGKILL) and reaped, and one outcome that says what happened.
// It never throws and never waits longer than its budget.
//
//   auto r = co_await runBoundedProcess("/usr/bin/stat", {"-c", "%u", "--", path},
//                                       std::chrono::seconds(1));
//   if (r.outcome == BoundedProcessOutcome::ok) parse(r.standardOutput);
//
// The budget's last `reserve` (default 200 ms) is kept for killing, reaping
// and draining. A start that completes after the deadline is killed at once
// in the background.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/process/running_process.h"
#include "foundation/foundation_enums.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kDefaultProcessReserve{200};
inline constexpr qint64 kDefaultMaxOutputBytes = 65536;

struct BoundedProcessResult {
  // Present only when the program exited before the deadline.
  std::optional<int> exitCode;
  QString standardOutput;
  QString standardError;
  BoundedProcessOutcome outcome = BoundedProcessOutcome::spawnFailed;
  bool reaped = false;
  bool stdoutSettled = false;
  bool stderrSettled = false;
  std::chrono::milliseconds elapsed{0};
};

// `reserve` and `maxOutputBytes` below zero count as zero; an empty starter
// is startProcess. The budget runs on `clock` (the context's clock when
// none is given); platform lookups pass the system clock, whose time no
// test steers. A given clock must outlive the run.
QCoro::Task<BoundedProcessResult> runBoundedProcess(
    QString executable, QStringList arguments, std::chrono::milliseconds budget,
    std::optional<std::chrono::milliseconds> reserve = std::nullopt, ProcessStarter starter = {},
    std::optional<qint64> maxOutputBytes = std::nullopt, Clock* clock = nullptr);

}  // namespace quorvex
