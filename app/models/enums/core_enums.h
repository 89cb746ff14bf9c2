#pragma once
// Enumerations of the core process and of configuration building.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(CoreLaunchFailureSource, directLaunch);
QV_ENUM(ConnectEvidence, failed, reachable, refused, timedOut);
QV_ENUM(BindEvidence, addressInUse, bindable, failed, notRun);

// The start-up coordinator relies on this order.
QV_ENUM(ConfigApplyOutcome, appliedHandoff, appliedLegacy, superseded, notApplied, indeterminate);
QV_ENUM(ApplyObservation, applied, indeterminate, notApplied, notObserved);
QV_ENUM(HandoffState, capable, disabled, untried);
QV_ENUM(HandoffReply, consumed, error, legacyRequired, markerAbsent, superseded);
QV_ENUM(FixedOpOutcome, done, failed, indeterminate);
QV_ENUM(ApplyNoticeVoice, silent, speak);
QV_ENUM(RuleFailureOrigin, base, local, unknown);

}  // namespace quorvex
