#include "shell/desktop/session_bus_warmup.h"

#include <QDBusConnection>
#include <QtConcurrent/QtConcurrentRun>

namespace quorvex {

QFuture<void> warmSessionBus() {
  // The bus library holds one shared session connection behind a lock: a
  // later call on any thread gets this one, or waits for it while it is made.
  return QtConcurrent::run([] { QDBusConnection::sessionBus(); });
}

}  // namespace quorvex
