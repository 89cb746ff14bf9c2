#include "foundation/async/clock.h"

#include <QTimer>
#include <coroutine>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/app_context.h"
#include "foundation/async/turn_watch.h"

namespace quorvex {

Timer::~Timer() = default;
Clock::~Clock() = default;

QDateTime Clock::now() const {
  return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::LocalTime);
}

std::unique_ptr<Timer> Clock::startSingleShot(std::chrono::milliseconds delay,
                                              std::function<void()> callback) {
  auto timer = createTimer();
  timer->setSingleShot(true);
  timer->setCallback(std::move(callback));
  timer->start(delay);
  return timer;
}

namespace {

struct SleepAwaiter {
  Timer* timer;
  std::chrono::milliseconds delay;
  std::shared_ptr<bool> open;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    timer->setCallback([waiter, open = open] {
      if (*open) waiter.resume();
    });
    timer->start(delay);
  }
  void await_resume() const noexcept {}
};

// A QTimer that tolerates being destroyed from inside its own timeout: the
// QTimer itself is then handed to deleteLater instead of being deleted while
// Qt is still delivering its signal.
class SystemTimer final : public Timer {
 public:
  SystemTimer() : qtimer_(new QTimer) {
    qtimer_->setSingleShot(true);
    qtimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(qtimer_, &QTimer::timeout, [this] { fire(); });
  }
  ~SystemTimer() override {
    if (firing_) {
      *firing_ = false;
      QObject::disconnect(qtimer_, nullptr, nullptr, nullptr);
      qtimer_->stop();
      qtimer_->deleteLater();
    } else {
      delete qtimer_;
    }
  }
  void setSingleShot(bool singleShot) override { qtimer_->setSingleShot(singleShot); }
  bool isSingleShot() const override { return qtimer_->isSingleShot(); }
  void setCallback(std::function<void()> callback) override { callback_ = std::move(callback); }
  void start(std::chrono::milliseconds interval) override {
    qtimer_->start(std::max(interval, std::chrono::milliseconds(0)));
  }
  void stop() override { qtimer_->stop(); }
  bool isActive() const override { return qtimer_->isActive(); }
  std::chrono::milliseconds interval() const override { return qtimer_->intervalAsDuration(); }

 private:
  void fire() {
    // The callback may destroy this object; keep what we need on the stack.
    auto callback = callback_;
    bool alive = true;
    firing_ = &alive;
    const TurnWatch::Span span(callback ? callback.target_type() : typeid(void));
    if (callback) callback();
    if (alive) firing_ = nullptr;
  }

  QTimer* qtimer_;
  std::function<void()> callback_;
  bool* firing_ = nullptr;
};

}  // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay) {
  auto timer = createTimer();
  timer->setSingleShot(true);
  // Named: GCC destroys a braced temporary of a co_await twice.
  SleepAwaiter waiting{timer.get(), delay, open_};
  co_await waiting;
}

qint64 SystemClock::nowMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

qint64 SystemClock::monotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<Timer> SystemClock::createTimer() {
  return std::make_unique<SystemTimer>();
}

namespace {
// Clocks are never destroyed: work that outlives its context (a child
// process still being reaped when a test's context or the client closes)
// may still read the time through the reference it was given. They are
// small, and there is one per context.
void retireClock(std::unique_ptr<Clock> clock) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<Clock>>* retired = new std::vector<std::unique_ptr<Clock>>();
  std::lock_guard<std::mutex> lock(mutex);
  retired->push_back(std::move(clock));
}
}  // namespace

ClockService::ClockService() : clock_(std::make_unique<SystemClock>()) {}
ClockService::~ClockService() {
  clock_->close();
  retireClock(std::move(clock_));
}

void ClockService::replace(std::unique_ptr<Clock> clock) {
  if (!clock) return;
  retireClock(std::exchange(clock_, std::move(clock)));
}

Clock& appClock() {
  return AppContext::current().service<ClockService>().clock();
}

}  // namespace quorvex
