#include "foundation/process/bounded_process_runner.h"

#include <csignal>
#include <memory>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/duration_text.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

using std::chrono::milliseconds;

milliseconds atLeastZero(qint64 ms) {
  return milliseconds(ms > 0 ? ms : 0);
}

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

// "[bounded-process] <event> executable=<exe> args=[a, b] error=<error>"
struct RunLog {
  QString executable;
  QStringList arguments;

  void line(const QString& event, const QString& error,
            LogLevel level = LogLevel::warning) const noexcept {
    try {
      appLog(QStringLiteral("[bounded-process] %1 executable=%2 args=[%3] error=%4")
                 .arg(event, executable, arguments.join(QStringLiteral(", ")), error),
             level);
    } catch (...) {
      // The log line itself failed in a noexcept reporter: there is nowhere to tell.
    }
  }
  void failure(const QString& event, const std::exception_ptr& error) const noexcept {
    const bool refused =
        (event == QLatin1String("spawn") || event == QLatin1String("starter")) &&
                         failedWith<ProcessStartRefused>(error);
    if (refused)
      line(QStringLiteral("dispatch refused"), describeException(error), LogLevel::info);
    else
      line(event, describeException(error));
  }
};

// One output stream: keeps the first `limit` bytes, reads to the end, and
// settles once the stream ended and its subscription was cancelled cleanly.
class Collector : public std::enable_shared_from_this<Collector> {
 public:
  Collector(QString name, qint64 limit, const RunLog& log, Clock& clock)
      : name_(std::move(name)), limit_(limit), log_(log), clock_(clock) {}

  void start(OutputStream& stream) {
    stream_ = &stream;
    std::weak_ptr<Collector> weak = weak_from_this();
    stream.listen({
        [weak](QByteArrayView chunk) {
          if (auto self = weak.lock()) self->append(chunk);
        },
        [weak](const QString& error) {
          if (auto self = weak.lock()) {
            self->failed_ = true;
            self->log_.line(self->name_, error);
          }
        },
        [weak] {
          if (auto self = weak.lock()) self->onDone();
        },
    });
  }

  // Cancels the subscription once; false when that cancel failed.
  bool cancelOnce() {
    if (cancelTried_) return !cancelFailed_;
    cancelTried_ = true;
    try {
      if (stream_) stream_->cancel();
    } catch (...) {
      cancelFailed_ = true;
      failed_ = true;
      log_.failure(name_ + QStringLiteral(" cancel"), std::current_exception());
    }
    return !cancelFailed_;
  }

  QCoro::Task<bool> waitSettled(milliseconds limit) {
    if (settled_.isCompleted()) co_return true;
    if (limit.count() <= 0) co_return false;
    auto self = shared_from_this();
    auto waiting = settled_.task().wait();
    auto raced = withBudget<void>(std::move(waiting), limit, {}, clock_);
    const BudgetResult<void> r = co_await std::move(raced);
    if (r.ok()) co_return true;
    if (r.failed()) log_.line(name_ + QStringLiteral(" settle"), r.errorMessage);
    co_return false;
  }

  bool settled() const { return settled_.isCompleted(); }
  bool failed() const { return failed_; }
  QString text() const { return QString::fromUtf8(bytes_); }

 private:
  void append(QByteArrayView chunk) {
    const qint64 room = limit_ - bytes_.size();
    if (room > 0) bytes_.append(chunk.first(std::min<qint64>(room, chunk.size())));
  }

  void onDone() {
    try {
      if (cancelOnce()) settled_.complete();
    } catch (...) {
      failed_ = true;
      log_.failure(name_ + QStringLiteral(" onDone"), std::current_exception());
    }
  }

  QString name_;
  qint64 limit_;
  RunLog log_;
  Clock& clock_;
  OutputStream* stream_ = nullptr;
  QByteArray bytes_;
  bool failed_ = false;
  bool cancelTried_ = false;
  bool cancelFailed_ = false;
  Completer<void> settled_;
};

struct Stopwatch {
  Clock& clock;
  qint64 startMs;
  qint64 elapsedMs() const { return clock.monotonicMs() - startMs; }
};

struct ManageOptions {
  bool killFirst = false;
  qint64 exitDeadlineMs = 0;  // from the stopwatch's start
  qint64 budgetMs = 0;        // from the stopwatch's start
  qint64 maxOutputBytes = kDefaultMaxOutputBytes;
};

std::optional<bool> killChild(RunningProcess& process, const RunLog& log) {
  try {
    const bool sent = process.kill(SIGKILL);
    if (!sent) log.line(QStringLiteral("kill"), QStringLiteral("SIGKILL refused"));
    return sent;
  } catch (...) {
    log.failure(QStringLiteral("kill"), std::current_exception());
    return std::nullopt;
  }
}

QCoro::Task<BudgetResult<int>> waitExit(RunningProcess& process, milliseconds limit, Clock& clock) {
  return withBudget<int>(process.exitCode().wait(), limit, {}, clock);
}

QCoro::Task<BoundedProcessResult> manageChild(std::shared_ptr<RunningProcess> process,
                                              ManageOptions opt, Stopwatch watch, RunLog log) {
  BoundedProcessResult result;
  std::shared_ptr<Collector> out, err;
  std::optional<bool> killAnswer;
  bool killTried = false;
  bool sawExit = false;
  std::exception_ptr unexpected;
  auto left = [&] { return atLeastZero(opt.budgetMs - watch.elapsedMs()); };

  try {
    out =
        std::make_shared<Collector>(QStringLiteral("stdout"), opt.maxOutputBytes, log, watch.clock);
    out->start(process->standardOutput());
    err =
        std::make_shared<Collector>(QStringLiteral("stderr"), opt.maxOutputBytes, log, watch.clock);
    err->start(process->standardError());

    std::optional<int> code;
    bool exitTimedOut = false;
    bool exitWaitFailed = false;
    if (!opt.killFirst) {
      auto exitWait =
          waitExit(*process, atLeastZero(opt.exitDeadlineMs - watch.elapsedMs()), watch.clock);
      auto exited = co_await std::move(exitWait);
      if (exited.ok()) {
        code = *exited.value;
        sawExit = true;
      } else if (exited.timedOut()) {
        exitTimedOut = true;
      } else {
        log.line(QStringLiteral("exitCode"), exited.errorMessage);
        exitWaitFailed = true;
      }
    }

    if (opt.killFirst || exitTimedOut || exitWaitFailed) {
      killTried = true;
      killAnswer = killChild(*process, log);
      const milliseconds limit = left();
      // Reap and drain at the same time, each within what is left.
      auto reap = SharedTask<BudgetResult<int>>::start(waitExit(*process, limit, watch.clock));
      auto outDrain = SharedTask<bool>::start(out->waitSettled(limit));
      auto errDrain = SharedTask<bool>::start(err->waitSettled(limit));
      const BudgetResult<int> reaped = co_await reap;
      result.stdoutSettled = co_await outDrain;
      result.stderrSettled = co_await errDrain;
      if (reaped.failed()) log.line(QStringLiteral("reap"), reaped.errorMessage);
      result.reaped = reaped.ok();
      if (result.reaped && result.stdoutSettled && result.stderrSettled) {
        result.outcome = (exitWaitFailed || out->failed() || err->failed())
                             ? BoundedProcessOutcome::ioFailed
                             : BoundedProcessOutcome::exitTimedOut;
      } else {
        result.outcome = BoundedProcessOutcome::cleanupIncomplete;
      }
    } else {
      const milliseconds limit = left();
      auto outDrain = SharedTask<bool>::start(out->waitSettled(limit));
      auto errDrain = SharedTask<bool>::start(err->waitSettled(limit));
      result.stdoutSettled = co_await outDrain;
      result.stderrSettled = co_await errDrain;
      result.reaped = true;
      result.exitCode = code;
      if (result.stdoutSettled && result.stderrSettled) {
        result.outcome = (out->failed() || err->failed()) ? BoundedProcessOutcome::ioFailed
                         : *code != 0                     ? BoundedProcessOutcome::nonZero
                                                          : BoundedProcessOutcome::ok;
      } else {
        result.outcome = BoundedProcessOutcome::cleanupIncomplete;
      }
    }
  } catch (...) {
    unexpected = std::current_exception();
  }

  if (unexpected) {
    // Something of ours failed half-way: kill, reap and drain what we can.
    bool recovered = false;
    try {
      log.failure(QStringLiteral("manage child"), unexpected);
      killTried = true;
      killAnswer = killChild(*process, log);
      const milliseconds limit = left();
      result = BoundedProcessResult{};
      bool reaped = sawExit;
      std::optional<SharedTask<BudgetResult<int>>> reap;
      try {
        reap = SharedTask<BudgetResult<int>>::start(waitExit(*process, limit, watch.clock));
      } catch (...) {
        log.failure(QStringLiteral("exitCode getter after child error"), std::current_exception());
      }
      auto outDrain =
          out ? SharedTask<bool>::start(out->waitSettled(limit)) : SharedTask<bool>::ready(false);
      auto errDrain =
          err ? SharedTask<bool>::start(err->waitSettled(limit)) : SharedTask<bool>::ready(false);
      if (reap) {
        const BudgetResult<int> r = co_await *reap;
        if (r.failed()) log.line(QStringLiteral("reap after child error"), r.errorMessage);
        reaped = r.ok();
      }
      result.reaped = reaped;
      result.stdoutSettled = co_await outDrain;
      result.stderrSettled = co_await errDrain;
      result.outcome = (result.reaped && result.stdoutSettled && result.stderrSettled)
                           ? BoundedProcessOutcome::ioFailed
                           : BoundedProcessOutcome::cleanupIncomplete;
      recovered = true;
    } catch (...) {
      log.failure(QStringLiteral("spawn"), std::current_exception());
    }
    if (!recovered) {
      if (out) out->cancelOnce();
      if (err) err->cancelOnce();
      co_return BoundedProcessResult{};  // spawnFailed
    }
  }

  if (out) out->cancelOnce();
  if (err) err->cancelOnce();
  if (result.outcome == BoundedProcessOutcome::cleanupIncomplete) {
    const QString kill = !killTried || !killAnswer ? QStringLiteral("null") : boolText(*killAnswer);
    log.line(QStringLiteral("cleanup incomplete"),
             QStringLiteral("kill=%1 reaped=%2 stdoutSettled=%3 stderrSettled=%4")
                 .arg(kill, boolText(result.reaped), boolText(result.stdoutSettled),
                      boolText(result.stderrSettled)));
  }
  if (out) result.standardOutput = out->text();
  if (err) result.standardError = err->text();
  co_return result;
}

// A child whose start came after the caller had given up: kill it at once
// and make sure it is reaped within the reserve.
QCoro::Task<> cleanUpLateStart(std::shared_ptr<RunningProcess> process, milliseconds reserve,
                               qint64 maxOutputBytes, RunLog log, Clock* clock) {
  Stopwatch watch{*clock, clock->monotonicMs()};
  ManageOptions opt{true, 0, reserve.count(), maxOutputBytes};
  auto managing = manageChild(std::move(process), opt, watch, log);
  const BoundedProcessResult r = co_await std::move(managing);
  if (!r.reaped || !r.stdoutSettled || !r.stderrSettled) {
    log.line(QStringLiteral("late spawn cleanup"),
             QStringLiteral("outcome=%1 reaped=%2 stdoutSettled=%3 stderrSettled=%4")
                 .arg(memberName(r.outcome), boolText(r.reaped), boolText(r.stdoutSettled),
                      boolText(r.stderrSettled)));
  }
}

}  // namespace

QCoro::Task<BoundedProcessResult> runBoundedProcess(QString executable, QStringList arguments,
                                                    milliseconds budget,
                                                    std::optional<milliseconds> reserve,
                                                    ProcessStarter starter,
                                                    std::optional<qint64> maxOutputBytes,
                                                    Clock* useClock) {
  Clock& clock = useClock ? *useClock : appClock();
  const Stopwatch watch{clock, clock.monotonicMs()};
  const milliseconds reserveMs = atLeastZero(reserve.value_or(kDefaultProcessReserve).count());
  const qint64 maxBytes = std::max<qint64>(0, maxOutputBytes.value_or(kDefaultMaxOutputBytes));
  const qint64 exitDeadlineMs = (budget - reserveMs).count();
  const RunLog log{executable, arguments};
  auto finish = [&](BoundedProcessResult r) {
    r.elapsed = milliseconds(watch.elapsedMs());
    return r;
  };

  if (exitDeadlineMs <= 0) {
    log.line(QStringLiteral("spawn budget exhausted"),
             QStringLiteral("budget=%1 reserve=%2")
                 .arg(formatDuration(budget), formatDuration(reserveMs)));
    BoundedProcessResult r;
    r.outcome = BoundedProcessOutcome::spawnTimedOut;
    co_return finish(r);
  }

  using Started = std::unique_ptr<RunningProcess>;
  std::optional<QCoro::Task<Started>> starting;
  try {
    starting.emplace(starter ? starter(executable, arguments)
                             : startProcess(executable, arguments));
  } catch (...) {
    log.failure(QStringLiteral("starter"), std::current_exception());
    co_return finish(BoundedProcessResult{});
  }

  Clock* lateClock = &clock;
  LateHandler<Started> late = [reserveMs, maxBytes, log, lateClock](BudgetResult<Started> end) {
    if (end.ok()) {
      cleanUpLateStart(std::shared_ptr<RunningProcess>(std::move(*end.value)), reserveMs, maxBytes,
                       log, lateClock);
    } else {
      log.failure(QStringLiteral("late spawn failed"), end.error);
    }
  };
  auto startWait =
      withBudget<Started>(std::move(*starting), atLeastZero(exitDeadlineMs - watch.elapsedMs()),
                          std::move(late), clock);
  BudgetResult<Started> started = co_await std::move(startWait);
  if (started.timedOut()) {
    log.line(QStringLiteral("spawn timeout"),
             QStringLiteral("elapsed=%1 budget=%2")
                 .arg(formatDurationMs(watch.elapsedMs()), formatDuration(budget)));
    BoundedProcessResult r;
    r.outcome = BoundedProcessOutcome::spawnTimedOut;
    co_return finish(r);
  }
  if (started.failed()) {
    log.failure(QStringLiteral("spawn"), started.error);
    co_return finish(BoundedProcessResult{});
  }
  if (!*started.value) {
    log.line(QStringLiteral("spawn"), QStringLiteral("starter gave no process"));
    co_return finish(BoundedProcessResult{});
  }

  ManageOptions opt{false, exitDeadlineMs, budget.count(), maxBytes};
  auto managing =
      manageChild(std::shared_ptr<RunningProcess>(std::move(*started.value)), opt, watch, log);
  BoundedProcessResult r = co_await std::move(managing);
  co_return finish(std::move(r));
}

}  // namespace quorvex
