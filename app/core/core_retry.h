#pragma once
// A small bounded retry: three runs of the body at most, with a wait between
// them that can grow and carry random jitter.
#include <qcoro/qcorotask.h>

#include <QRandomGenerator>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "foundation/async/clock.h"

namespace quorvex {

class RetryExhaustedError : public std::runtime_error {
 public:
  RetryExhaustedError() : std::runtime_error("retry error") {}
};

// Runs `body` up to three times while `shouldRetry` asks for another try.
// A failure of the body ends the retry with that failure.
template <class T>
QCoro::Task<T> retryWithBackoff(std::function<QCoro::Task<T>()> body,
                                std::function<bool(const T&)> shouldRetry,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(200),
                                std::chrono::milliseconds jitter = std::chrono::milliseconds(0),
                                double multiplier = 1.0) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    QCoro::Task<T> run = body();
    T value = co_await run;
    if (!shouldRetry(value)) co_return value;
    if (attempt == kAttempts) throw RetryExhaustedError();
    auto wait = delay;
    if (jitter.count() >= 1)
      wait += std::chrono::milliseconds(
          QRandomGenerator::global()->bounded(static_cast<qint64>(jitter.count()) + 1));
    QCoro::Task<> pause = appClock().sleep(wait);
    co_await pause;
    if (multiplier != 1.0)
      delay =
          std::chrono::milliseconds(std::llround(static_cast<double>(delay.count()) * multiplier));
  }
}

}  // namespace quorvex
