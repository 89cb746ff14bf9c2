#include "account/session_start.h"

#include <algorithm>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

void SessionStartSteps::add(SessionStartStep place, QString name, std::function<void()> step) {
  addAwaited(place, std::move(name), [step = std::move(step)]() -> QCoro::Task<> {
    if (step) step();
    co_return;
  });
}

void SessionStartSteps::addAwaited(SessionStartStep place, QString name,
                                   std::function<QCoro::Task<>()> step) {
  Entry entry{place, std::move(name), std::move(step)};
  auto at = std::upper_bound(entries_.begin(), entries_.end(), place,
                             [](SessionStartStep p, const Entry& e) { return p < e.place; });
  entries_.insert(at, std::move(entry));
}

QStringList SessionStartSteps::steps() const {
  QStringList out;
  for (const Entry& e : entries_) out << e.name;
  return out;
}

QCoro::Task<> SessionStartSteps::run() {
  // Copied: a step may add steps, never under the loop.
  const std::vector<Entry> entries = entries_;
  for (int place = 0; place < static_cast<int>(enumCount<SessionStartStep>); ++place) {
    const auto here = static_cast<SessionStartStep>(place);
    bool taken = false;
    for (const Entry& e : entries) {
      if (e.place != here) continue;
      taken = true;
      try {
        if (!e.step) continue;
        auto running = e.step();
        co_await std::move(running);
      } catch (...) {
        appLog(QStringLiteral("[session-start] %1 failed (continue): %2")
                   .arg(e.name, describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
    if (!taken && !toldNotBuilt_.contains(place)) {
      toldNotBuilt_.insert(place);
      appLog(QStringLiteral("[session-start] %1: not built").arg(memberName(here)), LogLevel::debug);
    }
  }
}

}  // namespace quorvex
