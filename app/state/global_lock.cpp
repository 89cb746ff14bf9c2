#include "state/global_lock.h"

namespace quorvex::global_lock_detail {

std::unique_ptr<Timer> startWatchdog(const QString& label, Clock& clock) {
  const qint64 started = clock.monotonicMs();
  Clock* source = &clock;
  return clock.startSingleShot(kOwnerWatchdog, [label, started, source] {
    // The queue length is the lock's business; the line names the holder.
    appLog(QStringLiteral("[profile-owner] 🔴 %1 已持有 owner %2ms 仍未返回 (> 30000ms) —— "
                          "body 尚未结清,提交队列正被它堵住")
               .arg(label)
               .arg(source->monotonicMs() - started),
           LogLevel::warning);
  });
}

}  // namespace quorvex::global_lock_detail
