#pragma once
// Every reading of time and every timer of the client comes from one Clock,
// so tests can swap in a FakeClock and run minutes of virtual time at once.
//
//   qint64 t0 = appClock().monotonicMs();
//   auto timer = appClock().createTimer();          // single-shot by default
//   timer->setCallback([] { ... });
//   timer->start(std::chrono::seconds(5));
//   co_await appClock().sleep(std::chrono::milliseconds(200));
//
// A Timer may be destroyed from inside its own callback (debouncers and
// sleeps do exactly that). Timers and sleeps run on the thread that created
// them, which needs an event loop for the system clock.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace quorvex {

class AppContext;

class Timer {
 public:
  virtual ~Timer();
  // Single-shot unless told otherwise; takes effect at the next start().
  virtual void setSingleShot(bool singleShot) = 0;
  virtual bool isSingleShot() const = 0;
  virtual void setCallback(std::function<void()> callback) = 0;
  // Starts or restarts the countdown.
  virtual void start(std::chrono::milliseconds interval) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;
};

class Clock {
 public:
  virtual ~Clock();
  // Local wall time.
  virtual QDateTime now() const;
  // Wall time in milliseconds since the Unix epoch; may step (also back).
  virtual qint64 nowMs() const = 0;
  // The same in microseconds (whole milliseconds unless the clock knows more).
  virtual qint64 nowUs() const { return nowMs() * 1000; }
  // Never goes back; use it for waits, ages and elapsed times.
  virtual qint64 monotonicMs() const = 0;
  virtual std::unique_ptr<Timer> createTimer() = 0;

  // A started single-shot timer; destroying it cancels the call.
  std::unique_ptr<Timer> startSingleShot(std::chrono::milliseconds delay,
                                         std::function<void()> callback);
  // Resumes after `delay` on this clock's timers; never once the clock's
  // context has ended.
  QCoro::Task<> sleep(std::chrono::milliseconds delay);
  // The context that owns this clock has ended: what sleeps on it now
  // would wake into services that are gone, so it sleeps for good.
  void close() { *open_ = false; }

 private:
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

// Real time, QTimer-based (precise timers).
class SystemClock final : public Clock {
 public:
  qint64 nowMs() const override;
  qint64 nowUs() const override;
  qint64 monotonicMs() const override;
  std::unique_ptr<Timer> createTimer() override;
};

// The context's clock: a SystemClock unless something else was installed.
class ClockService {
 public:
  ClockService();
  ~ClockService();
  Clock& clock() { return *clock_; }
  // Replaces the clock (tests install a fake before the code under test
  // runs). Timers already made keep working on the clock that made them.
  void replace(std::unique_ptr<Clock> clock);

 private:
  std::unique_ptr<Clock> clock_;
};

// Shorthand for AppContext::current().service<ClockService>().clock().
// The toolkit's objects use it when given no clock. First use belongs on
// the interface thread.
Clock& appClock();

}  // namespace quorvex
