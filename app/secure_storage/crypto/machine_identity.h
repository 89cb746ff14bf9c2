#pragma once
// The machine identity that keys auth.bin: the system's machine identifier,
// trimmed. Looked up once per process; "unavailable" is kept as well.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

namespace quorvex {

class AppContext;

class MachineIdentity {
 public:
  static QString defaultSourcePath() { return QStringLiteral("/etc/machine-id"); }

  explicit MachineIdentity(AppContext&) : MachineIdentity(defaultSourcePath()) {}
  explicit MachineIdentity(QString sourcePath) : sourcePath_(std::move(sourcePath)) {}

  // The identity, or none when it cannot be read or is blank.
  QCoro::Task<std::optional<QString>> machineId();

 private:
  struct Cache {
    bool looked = false;
    std::optional<QString> value;
  };
  QString sourcePath_;
  // Shared with a lookup in flight, which may end after the service.
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace quorvex
