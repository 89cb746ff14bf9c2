/*
 * Builds the YAML text of one profile's configuration in a single coroutine. It gathers the apply
 * input, gets a read token from the vault store, runs getProfile and encodes the result. A missing
 * profile and a missing token both end in the same localized error.
 */
#include "apply/config_preview.h"

#include "apply/apply_neighbours.h"
#include "config_build/profile_read.h"
#include "config_build/yaml_emitter.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

QCoro::Task<QString> buildPreviewConfigText(const ApplyNeighbours* neighbours, qint64 profileId) {
  AppContext& context = AppContext::current();
  auto gathering = neighbours->gatherInput(profileId);
  ApplyInput input = co_await std::move(gathering);
  if (!input.profile)
    throw std::runtime_error(
        localizedMessage(QStringLiteral("The profile has no stored file"), QStringLiteral("profileFileMissing")).toStdString());
  // State and patch are taken from input here because getProfile receives input by move further
  // down.
  const SetupState state = setupStateFor(input);
  ClashConfig patch = input.config.patchClashConfig;
  // With TUN enabled in the settings but realTunEnable false, the patch carries false, as in
  // buildAndStage.
  patch.tun.enable = input.realTunEnable;
  auto loadingRules = neighbours->localRules();
  LocalRulesInput localRules = co_await std::move(loadingRules);
  SecureProfileStore* store = &context.service<SecureProfileStore>();
  // The check always answers true, since no apply run stands behind this read that could be
  // superseded.
  auto preparing = store->prepareForCoreRead(profileId, 0, [] { return true; },
                                             context.service<CoreVaultLink>().currentCoreCarrier());
  std::optional<CoreReadHandle> token = co_await std::move(preparing);
  if (!token)
    throw std::runtime_error(
        localizedMessage(QStringLiteral("The profile has no stored file"), QStringLiteral("profileFileMissing")).toStdString());
  // No owner and no lease: a preview is no apply and hands the core nothing.
  ProfileReadRequest request{state, patch, {}, std::nullopt, std::make_shared<LocalRulesHolder>(), token};
  // Unlike buildAndStage, nothing left in the rules holder is passed to settleLocalRules.
  auto reading = getProfile(std::move(input), std::move(localRules), std::move(request));
  ConfigValue config = co_await std::move(reading);
  auto encoding = toYamlTextAsync(std::move(config));
  const std::string yaml = co_await std::move(encoding);
  co_return QString::fromStdString(yaml);
}

}  // namespace quorvex
