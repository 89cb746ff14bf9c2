#pragma once
// Enumerations of TUN and system proxy control.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(TunAuthorizationRoute, interactive, probeOnly);
QV_ENUM(TunAuthorizationResult, authorized, error, notAuthorized, unknown);
QV_ENUM(TunAuthorizeFailureKind, generic, linuxNeedsAuthorization, linuxNotCompleted,
        linuxProbeUnknown, linuxUnsupportedLocation, macAuthorizationIneffectiveInApplications,
        macAuthorizationIneffectiveOutsideApplications, macBadLocation);
QV_ENUM(LinuxCoreAuthorizationProbeVia, missing, modeBits, stat);
QV_ENUM(LinuxAuthorizationRequestCheck, busy, contextLost, opened, owner, superseded);
QV_ENUM(LinuxAuthorizationRequestOutcome, apply, contextLost, joined, superseded);
QV_ENUM(LinuxDispatchRefusal, physicalPending, qualificationFailed, withdrawn);
QV_ENUM(AuthorizeCode, error, none, success);
QV_ENUM(ConflictState, clean, coexisting, managed, portOccupiedNotOurs, portOwnershipUnverified,
        residualThirdParty, unknown);
QV_ENUM(ResolveOutcome, noEffect, notApplicable, stillConflict, stillOccupiedUnknown, success,
        unproven);
QV_ENUM(ResidualCleanOutcome, cleared, needsAdminUnresolved, noActionNeeded);
QV_ENUM(PortOwnership, notOurs, unknown);
QV_ENUM(WriteDecisionKind, notApplicable, write);
QV_ENUM(ProxyTypes, http, https, socks);
QV_ENUM(LinuxProxyFamily, gnome, kde);
QV_ENUM(UwpLoopbackStatus, applied, missing, probeUnavailable);
// The fix's end: in effect, refused by the user at the prompt, never begun
// (something stopped it), run without a confirmed effect, or not needed.
QV_ENUM(UwpApplyOutcome, applied, cancelled, notStarted, notConfirmed, notApplicable);

}  // namespace quorvex
