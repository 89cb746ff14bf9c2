#include "account/policy_snapshot.h"

#include <algorithm>

namespace quorvex {

namespace {

std::optional<qint64> readInteger(const Json& v) {
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) return qint64(v.get<double>());
  if (v.is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

}  // namespace

SchemaIncompatibleException::SchemaIncompatibleException(qint64 server, qint64 supported)
    : std::runtime_error(QStringLiteral("SchemaIncompatibleException(server=%1, client supports up to %2)")
                             .arg(server).arg(supported).toStdString()),
      server(server),
      supported(supported) {}

QString SchemaIncompatibleException::text() const { return QString::fromStdString(what()); }

ScopeMismatchException::ScopeMismatchException(qint64 snapshotUserId, qint64 currentUserId)
    : std::runtime_error(QStringLiteral("ScopeMismatchException(snapshot.user_id=%1, current=%2)")
                             .arg(snapshotUserId).arg(currentUserId).toStdString()),
      snapshotUserId(snapshotUserId),
      currentUserId(currentUserId) {}

QString ScopeMismatchException::text() const { return QString::fromStdString(what()); }

qint64 readPolicySchemaVersion(const Json& policy) {
  if (!policy.is_object() || !policy.contains("schema_version")) return 1;
  const auto n = readInteger(policy["schema_version"]);
  return n ? std::clamp<qint64>(*n, 0, 65536) : 1;
}

void checkPolicySnapshot(const Json& policy, qint64 currentUserId) {
  const qint64 schema = readPolicySchemaVersion(policy);
  if (schema > kSupportedPolicySchema) throw SchemaIncompatibleException(schema, kSupportedPolicySchema);
  if (!policy.is_object() || !policy.contains("scope") || !policy["scope"].is_object()) return;
  const Json& scope = policy["scope"];
  const qint64 snapshotUser = scope.contains("user_id") ? readInteger(scope["user_id"]).value_or(0) : 0;
  if (snapshotUser > 0 && currentUserId > 0 && snapshotUser != currentUserId)
    throw ScopeMismatchException(snapshotUser, currentUserId);
}

}  // namespace quorvex
