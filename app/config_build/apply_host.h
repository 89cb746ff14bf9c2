#pragma once
// What the apply pipeline needs of the floors above it (the application
// state and controller, accounts, the subscription service, line selection,
// TUN control, the pages): one port of plain callbacks, installed by the
// state container. Every callback has a default, so a missing neighbour
// never crashes an apply: it reads as "nothing there".
#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_build/internal_network_injection.h"
#include "foundation/json/json.h"
#include "models/config.h"
#include "models/enums/core_enums.h"
#include "models/enums/service_enums.h"
#include "models/profile.h"

namespace quorvex {

// The notice of local rules the apply left out (their target is missing).
struct OmittedRulesNotice {
  std::vector<std::string> lines;
  qint64 authOwner = 0;
  std::optional<qint64> profileId;
  bool operator==(const OmittedRulesNotice&) const = default;
};

using CurrentCheck = std::function<bool()>;

struct ApplyHost {
  // --- controller ---------------------------------------------------------
  // True (and logged by the controller) when the start-up attach failed and
  // the error screen owns the session; `what` names what was refused.
  std::function<bool(const QString& what)> refuseAfterFailedAttach = [](const QString&) {
    return false;
  };
  std::function<bool()> isAttached = [] { return true; };

  // --- accounts -----------------------------------------------------------
  std::function<qint64()> authGeneration = [] { return qint64(0); };
  std::function<bool()> sessionInvalidated = [] { return false; };
  std::function<AuthState()> authState = [] { return AuthState::unknown; };

  // --- subscription service -----------------------------------------------
  std::function<qint64()> subscriptionSessionGeneration = [] { return qint64(0); };
  // Joins or starts the one subscription fetch: its error text, none on
  // success.
  std::function<QCoro::Task<std::optional<QString>>()> fetchSubscription =
      []() -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("no subscription service");
  };
  // The stored profile id of the subscription service.
  std::function<QCoro::Task<std::optional<qint64>>()> storedProfileId =
      []() -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
  // Updates a profile from its address when its file is missing; the new
  // record, or none.
  std::function<QCoro::Task<std::optional<Profile>>(Profile)> ensureProfileFileReady =
      [](Profile) -> QCoro::Task<std::optional<Profile>> { co_return std::nullopt; };

  // --- state holders ------------------------------------------------------
  std::function<std::optional<qint64>()> currentProfileId = [] { return std::optional<qint64>(); };
  std::function<void(std::optional<qint64>)> setCurrentProfileId = [](std::optional<qint64>) {};
  std::function<void(bool)> setApplyPreparing = [](bool) {};
  std::function<std::optional<Profile>(qint64)> profile = [](qint64) {
    return std::optional<Profile>();
  };
  std::function<void(Profile)> storeProfile = [](Profile) {};
  // The settings: the core overrides, the DNS override switch, the network
  // and application settings.
  std::function<Config()> config = [] { return Config{}; };
  // Replaces the stored core overrides (patchClashConfig).
  std::function<void(ClashConfig)> replacePatch = [](ClashConfig) {};
  std::function<bool()> realTunEnable = [] { return false; };
  // The profile's added rules, in order.
  std::function<std::vector<Rule>(qint64)> addedRules = [](qint64) { return std::vector<Rule>(); };
  std::function<std::optional<QString>(qint64 scriptId)> scriptText = [](qint64) {
    return std::optional<QString>();
  };
  std::function<std::optional<InternalNetworkLists>()> internalNetwork = [] {
    return std::optional<InternalNetworkLists>();
  };
  // The user's custom rules compiled to lines (empty while not loaded or
  // paused).
  std::function<QCoro::Task<std::vector<std::string>>(bool hasMatchTarget)> compileLocalRules =
      [](bool) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
  // The sealed external controller secret (empty: the controller stays
  // closed).
  std::function<std::string()> controllerSecret = [] { return std::string(); };
  std::function<QString()> clientVersion = [] { return QStringLiteral("0.0.0"); };

  // --- TUN ----------------------------------------------------------------
  // The authorization for the wanted TUN state; false is an error outcome.
  std::function<QCoro::Task<bool>(bool enable)> requestAdminForTun = [](bool) -> QCoro::Task<bool> {
    co_return true;
  };

  // --- line selection -----------------------------------------------------
  std::function<Json()> selectedMap = [] { return Json::object(); };
  std::function<QString()> selectionSessionId = [] { return QString(); };
  std::function<qint64()> nextSelectionSeq = [] { return qint64(0); };

  // --- after an apply -----------------------------------------------------
  std::function<QCoro::Task<>(CurrentCheck)> updateGroups = [](CurrentCheck) -> QCoro::Task<> {
    co_return;
  };
  std::function<QCoro::Task<>(CurrentCheck)> updateProviders = [](CurrentCheck) -> QCoro::Task<> {
    co_return;
  };
  std::function<void(bool)> setGroupsLoading = [](bool) {};
  std::function<void()> bumpCheckIp = [] {};
  // The start-up coordinator's record of an applied receipt.
  std::function<void(ConfigApplyOutcome)> recordSuccessfulApply = [](ConfigApplyOutcome) {};
  std::function<void(std::optional<OmittedRulesNotice>)> publishOmittedRules =
      [](std::optional<OmittedRulesNotice>) {};

  // --- feedback -----------------------------------------------------------
  std::function<void(const QString&)> showToast = [](const QString&) {};
  // A spoken failure notice; `retry` is set when it offers "重试".
  std::function<void(const QString& text, std::function<void()> retry)> showNotice =
      [](const QString&, std::function<void()>) {};
  std::function<void()> pageLoadingBegin = [] {};
  std::function<void()> pageLoadingEnd = [] {};
};

}  // namespace quorvex
