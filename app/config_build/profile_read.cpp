#include "config_build/profile_read.h"

#include <atomic>

#include "config_build/build_preferences.h"
#include "config_build/config_transform.h"
#include "config_build/core_config_error.h"
#include "config_build/domain_patterns.h"
#include "config_build/handoff_channel.h"
#include "foundation/job_heap.h"
#include "config_build/sniffer_tun.h"
#include "config_build/user_rule.h"
#include "core/core_calls.h"
#include "core/core_config_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/vault_key_record.h"

namespace quorvex {

namespace {

std::atomic<qint64> generatedRuleIds{-1};
qint64 nextGeneratedRuleId() {
  return generatedRuleIds.fetch_sub(1);
}

bool gatePasses(const ProfileReadRequest& r) {
  AppContext& context = AppContext::current();
  if (r.authOwner && !context.service<HandoffChannel>().isHandoffOwnerCurrent(*r.authOwner))
    return false;
  if (r.isCurrent && !r.isCurrent()) return false;
  return true;
}

// The core's YAML error of a read becomes the classified rejection.
[[noreturn]] void rethrowRead(std::exception_ptr error, const ProfileReadRequest& r) {
  try {
    std::rethrow_exception(error);
  } catch (const CoreReadNotSentError& e) {
    throw VaultPreflightNotReadyException(QString::fromUtf8(e.what()), kGetConfigWait);
  } catch (const VaultEnvelopeException&) {
    throw;
  } catch (const HandoffOwnerLostException&) {
    throw;
  } catch (const HandoffNotSentException&) {
    throw;
  } catch (const CoreTimeoutError&) {
    throw;
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    if (text.rfind("yaml: ", 0) == 0) {
      CoreConfigError error;
      error.message = text;
      error.source = RuleFailureOrigin::unknown;
      error.authOwner = r.authOwner.value_or(0);
      error.profileId = r.state.profileId;
      throw CoreConfigRejectedException(std::move(error));
    }
    throw;
  }
}

QCoro::Task<ConfigValue> readWithToken(std::optional<CoreReadHandle> token, ProfileReadRequest r) {
  AppContext& context = AppContext::current();
  std::weak_ptr<CoreConnection> link = context.service<CoreClient>().connectionPtr();
  CurrentCheck guard = [r] { return gatePasses(r); };
  try {
    CoreConfigAnswer answer;
    bool fromVault = false;
    if (!token) {
      auto locating = profilesFolderPath();
      const QString folder = co_await std::move(locating);
      auto reading = getConfigAtPath(link, legacyYamlPath(folder, *r.state.profileId), guard);
      answer = co_await std::move(reading);
    } else if (const PathHandle* path = token->pathHandle()) {
      auto reading = getConfigAtPath(link, path->path, guard);
      answer = co_await std::move(reading);
    } else {
      const ReadyHandle& ready = *token->ready();
      fromVault = true;
      // Bound to the connection the pack was made for: after a reconnect the
      // send gate refuses it and the read falls back to the plaintext leg.
      const SessionToken bound = context.service<CoreVaultLink>().tokenOf(ready.carrier);
      auto reading = getConfigFromVault(link, encodeVaultKeyRecord(ready.keyRecord),
                                        describe(ready.keyRecord), bound, guard);
      answer = co_await std::move(reading);
    }
    co_return configMapOfAnswer(std::move(answer), [fromVault](const QString& message) {
      if (fromVault) throwVaultFetchFailure(message);
    });
  } catch (...) {
    rethrowRead(std::current_exception(), r);
  }
}

}  // namespace

SetupState setupStateFor(const ApplyInput& input) {
  SetupState s;
  s.profileId = input.profileId;
  s.overrideDns = input.config.overrideDns;
  s.dns = input.config.patchClashConfig.dns;
  if (!input.profileId) return s;
  if (const auto& profile = input.profile) {
    if (profile->lastUpdateDate)
      s.profileLastUpdateDate = profile->lastUpdateDate->toMSecsSinceEpoch();
    s.overwriteType = profile->overwriteType;
    if (profile->scriptId) s.script = input.scriptText;
  }
  s.addedRules = input.addedRules;
  return s;
}

bool needsSetup(const SetupState& next, const std::optional<SetupState>& last) {
  if (!last) return false;
  if (next.profileId != last->profileId ||
      next.profileLastUpdateDate != last->profileLastUpdateDate)
    return true;
  const bool scriptChanged = next.script != last->script;
  const bool rulesChanged = next.addedRules != last->addedRules;
  if (next.overwriteType == last->overwriteType) {
    if (next.overwriteType == OverwriteType::script ? scriptChanged : rulesChanged) return true;
  } else if (rulesChanged || scriptChanged) {
    return true;
  }
  if (next.overrideDns != last->overrideDns) return true;
  if (!next.overrideDns) return false;
  return next.dns != last->dns;
}

QString readTokenText(const std::optional<CoreReadHandle>& token) {
  if (!token) return QStringLiteral("null");
  if (const ReadyHandle* ready = token->ready()) return describe(ready->keyRecord);
  return token->path();
}

QCoro::Task<ConfigValue> getProfile(ApplyInput input, LocalRulesInput localRules,
                                    ProfileReadRequest r) {
  if (!r.state.profileId) co_return ConfigValue::object();
  const qint64 profileId = *r.state.profileId;
  const Config& settings = input.config;
  const std::string userAgent = clientUserAgent(input.clientVersion.toStdString());
  const bool appendSystemDns = settings.networkProps.appendSystemDns;
  const bool overrideDns = settings.overrideDns;
  if ((r.authOwner || r.isCurrent) && !gatePasses(r))
    throw HandoffOwnerLostException(QStringLiteral("getProfile.beforeRead"));

  AppContext& context = AppContext::current();
  SecureProfileStore* store = &context.service<SecureProfileStore>();
  std::optional<CoreReadHandle> token = r.token;
  ConfigValue config;
  std::optional<QString> fallbackReason;
  try {
    auto reading = readWithToken(token, r);
    config = co_await std::move(reading);
  } catch (const VaultEnvelopeException& e) {
    if (e.failure() == VaultEnvelopeFailure::empty) throw;
    appLog(QStringLiteral("[vault] envelope failure %1 —— 同次回退明文腿(不熔断): %2")
               .arg(memberName(e.failure()), e.detail()),
           LogLevel::warning);
    fallbackReason = QStringLiteral("envelope-") + memberName(e.failure());
  } catch (const HandoffNotSentException& e) {
    if (!token || !token->isReady()) throw;
    appLog(QStringLiteral("[vault] pre-send gate vetoed (%1) —— 同次回退明文腿(不熔断)")
               .arg(QString::fromUtf8(e.what())));
    fallbackReason = QStringLiteral("gate-token");
  } catch (const CoreTimeoutError&) {
    if (token && token->isReady()) context.service<VaultReadCoordinator>().disableVaultReads();
    throw;
  }
  if (fallbackReason) {
    if (token && token->pathHandle()) {
      auto releasing = store->deleteTransientFile(token->path());
      co_await std::move(releasing);
    }
    if (!gatePasses(r))
      throw HandoffOwnerLostException(QStringLiteral("getProfile.") + *fallbackReason);
    auto preparing = store->prepareForCoreRead(
        profileId, 0, [r] { return gatePasses(r); },
        context.service<CoreVaultLink>().currentCoreCarrier(), false);
    token = co_await std::move(preparing);
    auto reading = readWithToken(token, r);
    config = co_await std::move(reading);
  }
  // A managed plaintext copy is not needed once the core has read it.
  if (token && token->pathHandle()) {
    auto releasing = [](SecureProfileStore* store, QString path) -> QCoro::Task<> {
      try {
        auto releasing = store->deleteTransientFile(path);
        co_await std::move(releasing);
      } catch (...) {
        appLog(QStringLiteral("[apply] 临时明文提前释放失败(finally 兜底): ") +
               describeException(std::current_exception()));
      }
    }(store, token->path());
    Q_UNUSED(releasing);
  }

  std::vector<Rule> entries;
  std::vector<LocalRuleOrigin> origins;
  if (r.state.overwriteType == OverwriteType::script) {
    appLog(QStringLiteral("[apply] profileId=%1 覆写脚本已停用(客户端不带脚本引擎),按原始配置应用")
               .arg(profileId));
  } else {
    for (const Rule& rule : r.state.addedRules) {
      entries.push_back(rule);
      origins.push_back({rule.value.toStdString(), LocalRuleFailureKind::legacyDb, rule.id});
    }
  }

  ClashConfig effective = r.patch;
  ConfigValue patch = effective.toJson();
  patch["tun"] = tunForCore(patch["tun"]);

  try {
    const ConfigValue* rules = config::find(config, "rules");
    LocalRulesLines compiled =
        compileLocalRules(localRules, profileHasMatchTarget(rules ? *rules : ConfigValue()));
    const std::vector<std::string> lines = compiled.lines;
    if (r.holder) r.holder->compiled = std::move(compiled);
    std::vector<Rule> local;
    std::vector<LocalRuleOrigin> localOrigins;
    for (const std::string& line : lines) {
      local.push_back(Rule{nextGeneratedRuleId(), QString::fromStdString(line), std::nullopt});
      localOrigins.push_back({line, LocalRuleFailureKind::normal, std::nullopt});
    }
    entries.insert(entries.begin(), local.begin(), local.end());
    origins.insert(origins.begin(), localOrigins.begin(), localOrigins.end());
  } catch (...) {
    appLog(QStringLiteral("[local-rules] compile failed profile=%1 error=%2")
               .arg(profileId)
               .arg(describeException(std::current_exception())));
  }

  try {
    auto remote = snifferRemoteEnabled();
    const bool remoteEnabled = co_await std::move(remote);
    auto destination = snifferOverrideDestination();
    const bool overrideDestination = co_await std::move(destination);
    injectSniffer(config, remoteEnabled, overrideDestination);
  } catch (...) {
    appLog(QStringLiteral("[sniffer] injection failed, continuing without it: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  try {
    injectTunRouteExclusions(config);
  } catch (...) {
    appLog(QStringLiteral("[controller] tun-bypass injector errored, fail-open: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }

  try {
    if (const auto& lists = input.internalNetwork) {
      const InternalNetworkInjection injected =
          injectInternalNetwork(config, entries, *lists, nextGeneratedRuleId);
      const ConfigValue* profileDns = config::find(config, "dns");
      const ConfigValue* dnsEnable =
          config::isMap(profileDns) ? config::find(*profileDns, "enable") : nullptr;
      const bool profileDnsOn = dnsEnable && dnsEnable->is_boolean() && dnsEnable->get<bool>();
      if (!injected.suffixes.empty() && (overrideDns || !profileDnsOn)) {
        ConfigValue& dns = patch["dns"];
        dns["fake-ip-filter"] = withFakeIpFilterSuffixes(dns["fake-ip-filter"], injected);
        dns["nameserver-policy"] = withSystemDnsPolicy(dns["nameserver-policy"], injected);
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[internal-network] injection failed, continuing without it: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }

  try {
    if (entries.size() < origins.size()) throw std::logic_error("local origin prefix shortened");
    for (size_t i = 0; i < origins.size(); ++i)
      if (origins[i].text != entries[i].value.toStdString())
        throw std::logic_error("local origin prefix changed at " + std::to_string(i));
    for (size_t i = origins.size(); i < entries.size(); ++i)
      origins.push_back(
          {entries[i].value.toStdString(), LocalRuleFailureKind::generated, std::nullopt});
    LocalRulesFilterResult filtered = filterLocalRules(origins, config, entries);
    if (r.holder) r.holder->state = filtered.state;
    entries = std::move(filtered.kept);
    logOmittedLocalRules(filtered.state.omitted, r.authOwner.value_or(0), profileId);
  } catch (...) {
    if (r.holder) r.holder->state.reset();
    appLog(QStringLiteral("[local-rules] preparation unknown profile=%1 error=%2")
               .arg(profileId)
               .arg(describeException(std::current_exception())));
  }

  auto locating = profilesFolderPath();
  const QString profilesDir = co_await std::move(locating);
  TransformInput transform;
  transform.profilesDir = profilesDir.toStdString();
  transform.profileId = profileId;
  transform.config = std::move(config);
  transform.patch = std::move(patch);
  transform.overrideDns = overrideDns;
  transform.appendSystemDns = appendSystemDns;
  transform.entries = std::move(entries);
  transform.userAgent = userAgent;
  transform.controllerSecret = input.controllerSecret;
  auto transforming = runOnWorker([transform = std::move(transform)]() mutable {
    // The tree lives on the job's pages until the writer frees it, soon after.
    JobHeapScope job;
    ConfigValue out = transformConfig(std::move(transform));
    sanitizeDomainPatterns(out);
    return out;
  });
  co_return co_await std::move(transforming);
}

}  // namespace quorvex
