#pragma once
// The profile read for an apply: the profile's setup state, and the
// configuration map about to be handed to the core (read by the core
// through the vault or from a plain file, the client's rule lines with
// their origins, the sniffer, TUN and internal-network additions, the local
// rule target filter, the transform in a worker and the domain pattern
// check).
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

#include "config_build/apply_records.h"
#include "config_build/config_value.h"
#include "config_build/rule_lines.h"
#include "models/clash_config.h"
#include "secure_storage/vault/core_read_handle.h"

namespace quorvex {

struct SetupState {
  std::optional<qint64> profileId;
  std::optional<qint64> profileLastUpdateDate;  // ms since the epoch
  OverwriteType overwriteType = OverwriteType::standard;
  std::vector<Rule> addedRules;
  std::optional<QString> script;
  bool overrideDns = false;
  Dns dns;
  bool operator==(const SetupState&) const = default;
};

SetupState setupStateFor(const ApplyInput& input);
// Whether `next` needs a setup after `last`; none before a first setup.
bool needsSetup(const SetupState& next, const std::optional<SetupState>& last);

struct LocalRulesHolder {
  std::optional<LocalRulesState> state;
  // What compiling the user's rules found, for the rules service to record.
  std::optional<LocalRulesLines> compiled;
};

struct ProfileReadRequest {
  SetupState state;
  ClashConfig patch;  // TUN enable already the real one
  CurrentCheck isCurrent;
  std::optional<qint64> authOwner;
  std::shared_ptr<LocalRulesHolder> holder;
  std::optional<CoreReadHandle> token;
};

// Throws HandoffOwnerLostException ("getProfile.beforeRead", or
// "getProfile.<reason>" before a plaintext re-read), the core's read errors
// (a YAML error as CoreConfigRejectedException) and the transform's.
QCoro::Task<ConfigValue> getProfile(ApplyInput input, LocalRulesInput localRules,
                                    ProfileReadRequest request);

// The text form of a read token in messages: the key record's described
// form for a vault token, the path otherwise, "null" for none.
QString readTokenText(const std::optional<CoreReadHandle>& token);

}  // namespace quorvex
