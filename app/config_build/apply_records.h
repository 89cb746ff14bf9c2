#pragma once
// The values that go into and come out of an apply: the options a caller
// gives, the input gathered from the client's state before the pure steps
// run, the receipt every apply answers, and the classification of its
// failures into the notice the user sees.
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config_build/internal_network_injection.h"
#include "config_build/user_rule.h"
#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "models/config.h"
#include "models/enums/core_enums.h"
#include "models/enums/service_enums.h"
#include "models/profile.h"

namespace quorvex {

using CurrentCheck = std::function<bool()>;

QV_MODULE_ENUM(NoticeMode, inner, outerAll, outerTimeoutOnly);

struct ConfigApplyReceipt {
  ConfigApplyOutcome outcome = ConfigApplyOutcome::notApplied;
  std::optional<qint64> profileId;
  qint64 authGen = 0;
  qint64 seq = 0;
  std::optional<QString> reason;
  // "ConfigApplyReceipt(<outcome>, profile=<id>, authGen=<n>, seq=<n>[, reason=<r>])".
  QString text() const;
  bool operator==(const ConfigApplyReceipt&) const = default;
};

ApplyObservation observationOf(const ConfigApplyReceipt& receipt);

struct ApplyOptions {
  bool force = false;
  bool silence = false;
  bool critical = false;
  NoticeMode noticeMode = NoticeMode::inner;
  // The start-up attempt that asked; none is always current.
  CurrentCheck lease;
  bool fromSubscriptionFetch = false;
  bool awaitRefresh = true;
  bool rethrow = false;
  std::optional<QString> cid;
};

// The notice of local rules the apply left out (their target is missing).
struct OmittedRulesNotice {
  std::vector<std::string> lines;
  qint64 authOwner = 0;
  std::optional<qint64> profileId;
  bool operator==(const OmittedRulesNotice&) const = default;
};
// The notice for an applied configuration: none when nothing was left out.
std::optional<OmittedRulesNotice> omittedRulesNoticeOf(std::vector<std::string> lines,
                                                       qint64 authOwner,
                                                       std::optional<qint64> profileId);

// What the client's state says about one apply, gathered once before the
// steps that build the configuration; the steps read nothing else of it.
struct ApplyInput {
  std::optional<qint64> profileId;
  std::optional<Profile> profile;
  Config config;
  bool realTunEnable = false;
  std::vector<Rule> addedRules;
  // The override script's stored text (never run).
  std::optional<QString> scriptText;
  AuthState authState = AuthState::unknown;
  std::optional<InternalNetworkLists> internalNetwork;
  // The sealed external controller secret, opened; empty keeps the
  // controller closed.
  std::string controllerSecret;
  QString clientVersion;
};

// The user's custom rules as the apply takes them: none while they are not
// loaded or paused.
struct LocalRulesInput {
  std::optional<std::vector<UserRule>> rules;
};
// The lines of the enabled rules, and the rules that failed to compile.
struct LocalRulesLines {
  std::vector<std::string> lines;
  std::map<int64_t, QString> errors;
  bool anyStoredError = false;  // a rule came with an error from before
};
LocalRulesLines compileLocalRules(const LocalRulesInput& input, bool hasMatchTarget);

// ---- failures ---------------------------------------------------------------

struct ApplyFailureNotice {
  ApplyNoticeVoice kind = ApplyNoticeVoice::silent;
  QString text;
  bool retry = false;
  // ApplyFailureNotice(ApplyNoticeVoice.speak, retry=true, "<text>"), the
  // text as it is (a quote inside stays unescaped).
  QString toText() const;
  bool operator==(const ApplyFailureNotice&) const = default;
};

// Whether the failure is an E (the name the subscription code uses).
template <class E>
bool errorIs(const std::exception_ptr& error) {
  return failedWith<E>(error);
}

ApplyFailureNotice classifyApplyFailure(const std::exception_ptr& error, NoticeMode mode);

// A transient configuration I/O failure (a managed temporary write that
// timed out, the legacy plaintext busy).
bool isTransientConfigIo(const std::exception_ptr& error);
// A wait on the core or on staging that ran out.
bool isTimeout(const std::exception_ptr& error);

using ApplyObserver = std::function<void(ApplyObservation, const QString& reason)>;
// Calls the observer; its failure is logged and never changes the apply.
void reportApplyObservation(const ApplyObserver& observer, ApplyObservation observation,
                            const QString& reason);

}  // namespace quorvex
