#include "secure_storage/machine_identity.h"

#include <QFile>

#include "foundation/files/worker.h"

namespace quorvex {

QCoro::Task<std::optional<QString>> MachineIdentity::machineId() {
  if (looked_) co_return value_;
  const QString path = sourcePath_;
  std::optional<QString> found = co_await runOnWorker([path]() -> std::optional<QString> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A machine identifier is one short line; never read an odd file whole.
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
  });
  // A concurrent first lookup may have finished meanwhile; both read the
  // same file, so either answer serves.
  if (!looked_) {
    value_ = std::move(found);
    looked_ = true;
  }
  co_return value_;
}

}  // namespace quorvex
