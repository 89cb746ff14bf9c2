#pragma once
// The checks a failover policy from the service must pass before the client
// uses it: a schema this client understands and the signed-in account's
// scope. The hand-off records live with the hand-off (config_build, core).
#include <QString>
#include <stdexcept>

#include "foundation/json/json.h"

namespace quorvex {

inline constexpr qint64 kSupportedPolicySchema = 1;

class SchemaIncompatibleException : public std::runtime_error {
 public:
  SchemaIncompatibleException(qint64 server, qint64 supported);
  qint64 server;
  qint64 supported;
  QString text() const;
};

class ScopeMismatchException : public std::runtime_error {
 public:
  ScopeMismatchException(qint64 snapshotUserId, qint64 currentUserId);
  qint64 snapshotUserId;
  qint64 currentUserId;
  QString text() const;
};

// "schema_version": a number or a text holding one; 1 when absent or
// unreadable; clamped to 0..65536.
qint64 readPolicySchemaVersion(const Json& policy);

// Throws SchemaIncompatibleException for a newer schema and
// ScopeMismatchException when both user ids are above 0 and differ.
void checkPolicySnapshot(const Json& policy, qint64 currentUserId);

}  // namespace quorvex
