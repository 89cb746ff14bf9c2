#include "tun_proxy/desktop_command.h"

#include "foundation/process/bounded_process_runner.h"

namespace quorvex {

QCoro::Task<CommandOutput> runDesktopCommand(QStringList command, std::chrono::milliseconds limit) {
  CommandOutput out;
  if (command.isEmpty()) co_return out;
  const QString program = command.takeFirst();
  // The runner keeps its reserve for killing and reaping on top of the
  // program's own limit.
  const BoundedProcessResult r =
      co_await runBoundedProcess(program, command, limit + kDefaultProcessReserve);
  switch (r.outcome) {
    case BoundedProcessOutcome::ok:
    case BoundedProcessOutcome::nonZero:
      out.exitCode = r.exitCode.value_or(kCommandTimedOut);
      break;
    case BoundedProcessOutcome::spawnFailed:
      out.exitCode = kCommandNotStarted;
      break;
    case BoundedProcessOutcome::ioFailed:
      out.exitCode = r.exitCode.value_or(kCommandTimedOut);
      break;
    default:
      out.exitCode = kCommandTimedOut;
      break;
  }
  out.standardOutput = r.standardOutput;
  co_return out;
}

DesktopCommandRunner boundedCommandRunner(std::chrono::milliseconds limit) {
  return [limit](QStringList command) -> QCoro::Task<int> {
    const CommandOutput r = co_await runDesktopCommand(std::move(command), limit);
    co_return r.exitCode;
  };
}

}  // namespace quorvex
