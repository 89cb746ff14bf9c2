#pragma once
// Enumerations of profiles and rules and of application state.
#include "foundation/json/enum_desc.h"

namespace quorvex {

// In the order offered.
QV_ENUM(UserRuleMatch, suffix, exact, keyword, ipcidr, process);
QV_ENUM(UserRuleTarget, direct, proxy, reject);
QV_ENUM(RuleField, params, payload, rule, target, type);
QV_ENUM(RuleFieldIssue, emptyPayload, emptyTarget, malformedRule, nonCanonical, payloadDelimiter,
        targetDelimiter, unknownParams, unknownType, unsupportedParams, unsupportedType);
QV_ENUM(LocalRuleFailureKind, generated, legacyDb, normal);
QV_ENUM(LocalRuleMaintenanceOutcome, conflict, deleted, failed, stale);
QV_ENUM(SaveValidationFallbackPolicy, compatibilityForCreateOrRepair,
        preserveVerifiedEncryptedLastGood);
QV_ENUM(ProcessHintCategory, browser, editor, electron, ide, multiComponent);
QV_ENUM(ProcessHintSeverity, advice, info, warning);

QV_ENUM(GroupsLoadStatus, configNotPushed, coreUnreachable, empty, idle, loading, profileMissing,
        ready);
QV_ENUM(PeriodicLogAction, logChange, logHeartbeat, suppress);

}  // namespace quorvex
