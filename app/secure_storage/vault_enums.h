#pragma once
// Stand-in for the vault enumerations of the client's enumeration catalogue
// until app/models provides them; this header then only includes that one.
#include <QString>

namespace quorvex {

enum class VaultEnvelopeFailure { decrypt, empty, malformed, read, unknown };
enum class VaultValidateDisposition { fallbackToPath, passed, rejected };
enum class VaultReadFuseState { none, computeDisabled, allReads };
enum class VaultReadyTakeKind { busyOther, busySameKey, hit, miss, mutating };
enum class VaultReadyProducerKind { cloneSealed, packPlaintext, stageBinCipher };
enum class VaultReadyStartKind {
  busyOther,
  busySameKey,
  knownPayloadRejected,
  mutating,
  stale,
  started
};
enum class VaultReadyFillKind { published, stale, superseded };

namespace vault_enums_detail {
inline QString memberName(VaultEnvelopeFailure v) {
  switch (v) {
    case VaultEnvelopeFailure::decrypt:
      return QStringLiteral("decrypt");
    case VaultEnvelopeFailure::empty:
      return QStringLiteral("empty");
    case VaultEnvelopeFailure::malformed:
      return QStringLiteral("malformed");
    case VaultEnvelopeFailure::read:
      return QStringLiteral("read");
    case VaultEnvelopeFailure::unknown:
      return QStringLiteral("unknown");
  }
  return {};
}
}  // namespace vault_enums_detail

}  // namespace quorvex
