#pragma once
// What a read for the core hands out: a ready handle (a sealed pack staged
// as a handoff file, whose key record goes to the core over IPC) or a path
// handle (a file the core reads by path: a managed plaintext copy or the
// stable legacy "<id>.yaml").
#include <QString>
#include <variant>

#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex {

struct PathHandle {
  QString path;
  bool operator==(const PathHandle&) const = default;
};

struct CoreReadHandle {
  std::variant<ReadyHandle, PathHandle> value;

  bool isReady() const { return std::holds_alternative<ReadyHandle>(value); }
  const ReadyHandle* ready() const { return std::get_if<ReadyHandle>(&value); }
  const PathHandle* pathHandle() const { return std::get_if<PathHandle>(&value); }
  // The file handed to the core.
  QString path() const {
    return isReady() ? std::get<ReadyHandle>(value).handoffPath : std::get<PathHandle>(value).path;
  }
};

}  // namespace quorvex
