#include "secure_storage/crypto/machine_identity.h"

#include <QFile>

#include "foundation/async/worker.h"

namespace quorvex {

QCoro::Task<std::optional<QString>> MachineIdentity::machineId() {
  // A copy each time: co_return of a member lvalue would move from it.
  auto cache = cache_;
  if (cache->looked) co_return std::optional<QString>(cache->value);
  const QString path = sourcePath_;
  // The task is made apart from the co_await: GCC 12 mishandles temporaries
  // inside a co_await expression.
  auto lookup = runOnWorker([path]() -> std::optional<QString> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A machine identifier is one short line; never read an odd file whole.
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
  });
  std::optional<QString> found = co_await std::move(lookup);
  // A concurrent first lookup may have finished meanwhile; both read the
  // same file, so either answer serves.
  if (!cache->looked) {
    cache->value = std::move(found);
    cache->looked = true;
  }
  co_return std::optional<QString>(cache->value);
}

}  // namespace quorvex
