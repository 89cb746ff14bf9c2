#pragma once
// The machine identity that keys auth.bin: the system's machine identifier,
// trimmed. Looked up once per process; "unavailable" is kept as well.
#include <qcoro/qcorotask.h>

#include <QString>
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
  QString sourcePath_;
  bool looked_ = false;
  std::optional<QString> value_;
};

}  // namespace quorvex
