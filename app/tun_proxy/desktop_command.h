#pragma once
// One run of a desktop configuration tool (gsettings, kwriteconfig, which,
// kreadconfig): started directly with its arguments, no shell, the client's
// environment, a time limit after which it is killed.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace quorvex {

inline constexpr std::chrono::milliseconds kDesktopCommandLimit{5000};

// Exit codes that are not the program's own.
inline constexpr int kCommandTimedOut = -1;  // killed after the limit
inline constexpr int kCommandNotStarted = -2;

struct CommandOutput {
  int exitCode = kCommandNotStarted;
  QString standardOutput;
};

// Program first. Outputs are drained (and kept up to the runner's cap).
QCoro::Task<CommandOutput> runDesktopCommand(QStringList command, std::chrono::milliseconds limit);

// The writer's view of a command run: only the exit code counts.
using DesktopCommandRunner = std::function<QCoro::Task<int>(QStringList command)>;
DesktopCommandRunner boundedCommandRunner(std::chrono::milliseconds limit = kDesktopCommandLimit);

}  // namespace quorvex
