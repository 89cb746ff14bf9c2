#pragma once
// Enumerations of secure storage.
#include "foundation/foundation_enums.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(VaultEnvelopeFailure, decrypt, empty, malformed, read, unknown);
QV_ENUM(VaultValidateDisposition, fallbackToPath, passed, rejected);
// The order is the fuse's escalation.
QV_ENUM(VaultReadFuseState, none, computeDisabled, allReads);
QV_ENUM(VaultDirectLifecycle, busyOther, notStarted, ownerLost, settled, stillInFlightSameKey);
QV_ENUM(VaultDirectSettledKind, binAuthCorrupt, binFormatCorrupt, binOversize,
        infrastructureFailure, keyInvalid, payloadRejected, ready);
QV_ENUM(VaultDirectInfrastructureFailureKind, consumeNoSource, materializationFailed,
        readsDisabledAfterMaterialize, readsDisabledAfterSettle, stageTaskFailedAfterRawSettled);
QV_ENUM(VaultReadyHydrateKind, mechanismFallback, noAdmission, ownerLost, ready);
QV_ENUM(VaultReadyTakeKind, busyOther, busySameKey, hit, miss, mutating);
QV_ENUM(VaultReadyProducerKind, cloneSealed, packPlaintext, stageBinCipher);
QV_ENUM(VaultReadyStartKind, busyOther, busySameKey, knownPayloadRejected, mutating, stale,
        started);
QV_ENUM(VaultReadyFillKind, published, stale, superseded);
QV_ENUM(VaultStagingStatus, binAuthCorrupt, binFormatCorrupt, binInputRejected, ok,
        payloadRejected);
QV_ENUM(VaultBinInputRejection, cipherOversize, keyInvalid);
QV_ENUM(ProfileDecryptStatus, authCorrupt, formatCorrupt, inputRejected, ok);
QV_ENUM(ProfileDecryptInputRejection, cipherOversize, keyInvalid);
QV_ENUM(ProfileReadability, absentOrCorrupt, indeterminate, usable);
QV_ENUM(ManagedConfigVerdict, hasRemoteNodes, noRemoteNodes, undecidable);
QV_ENUM(LegacyRetireOutcome, deferred, indeterminate, retired, stillPresent);

}  // namespace quorvex
