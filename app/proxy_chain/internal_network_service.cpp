#include "proxy_chain/internal_network_service.h"

#include "config_build/user_rule.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

using CorePtr = std::shared_ptr<InternalNetworkService::Core>;

void note(const QString& text, LogLevel level = LogLevel::info) {
  appLog(QStringLiteral("[InternalNetworkService] ") + text, level);
}

QStringList sanitizedList(const QStringList& stored, std::optional<QString> (*canonical)(const QString&),
                          const char* kind, bool caseless) {
  QStringList out;
  int dropped = 0;
  for (const QString& entry : stored) {
    const std::optional<QString> value = canonical(entry);
    if (!value || (*value != entry.trimmed() && *value != entry.trimmed().toLower())) {
      ++dropped;
      continue;
    }
    if (out.contains(*value, caseless ? Qt::CaseInsensitive : Qt::CaseSensitive)) continue;
    if (out.size() >= InternalNetworkConfig::kMaxEntries) {
      ++dropped;
      continue;
    }
    out << *value;
  }
  // The entries themselves stay out of the log: they name the user's network.
  if (dropped > 0)
    note(QStringLiteral("dropped %1 stored %2 entr%3 that may not be used").arg(dropped).arg(QLatin1String(kind),
                                                                                 dropped == 1 ? "y" : "ies"),
         LogLevel::warning);
  return out;
}

void publishAndPersist(CorePtr core, InternalNetworkConfig next) {
  core->state.set(next);
  const int generation = core->generation;
  auto persist = [](CorePtr core, int generation, InternalNetworkConfig config) -> QCoro::Task<void> {
    try {
      auto opening = core->prefs->open();
      co_await std::move(opening);
      if (generation != core->generation) {
        note(QStringLiteral("stale persist dropped (account scope changed while the write was queued)"));
        co_return;
      }
      auto writing = core->prefs->setString(kInternalNetworkKey, config.toJsonText());
      co_await std::move(writing);
    } catch (...) {
      note(QStringLiteral("persist failed: ") + describeException(std::current_exception()), LogLevel::warning);
    }
  };
  // Memory changes before the first suspension, so the write's order holds.
  persist(core, generation, std::move(next));
}

QCoro::Task<void> load(CorePtr core, int generation) {
  InternalNetworkConfig config;
  try {
    auto opening = core->prefs->open();
    co_await std::move(opening);
    if (core->prefs->containsKey(QStringLiteral("client_account_scope_switch_pending_v1"))) {
      note(QStringLiteral("scope switch pending — loading isolated empty (crash-recovery guard)"));
    } else {
      config = sanitizedInternalNetwork(
          InternalNetworkConfig::fromJsonText(core->prefs->getString(kInternalNetworkKey).value_or(QString())));
    }
  } catch (...) {
    note(QStringLiteral("load failed, using the default: ") + describeException(std::current_exception()),
         LogLevel::warning);
    config = {};
  }
  if (generation == core->generation) {
    core->state.set(std::move(config));
    core->loaded = true;
  }
  core->pendingLoad.reset();
}

QCoro::Task<void> loaded(CorePtr core) {
  if (core->loaded) co_return;
  if (!core->pendingLoad) core->pendingLoad = SharedTask<void>::start(load(core, core->generation));
  SharedTask<void> pending = *core->pendingLoad;
  co_await pending;
}

// One entry, nothing around it: a comma, blank or control character inside
// would make a second rule field or line.
bool isSingleToken(const QString& v) {
  if (v.isEmpty()) return false;
  for (QChar c : v)
    if (c == QLatin1Char(',') || c.isSpace() || c.category() == QChar::Other_Control) return false;
  return true;
}

}  // namespace

std::optional<QString> canonicalSuffix(const QString& value) {
  const QString v = value.trimmed().toLower();
  if (!isSingleToken(v)) return std::nullopt;
  const RuleInputCheck check = validateRuleInput(v, UserRuleMatch::suffix);
  if (!check.ok) return std::nullopt;
  return check.value;
}

std::optional<QString> canonicalCidr(const QString& value) {
  const QString v = value.trimmed();
  if (!isSingleToken(v) || !v.contains(QLatin1Char('/'))) return std::nullopt;
  const RuleInputCheck check = validateRuleInput(v, UserRuleMatch::ipcidr);
  if (!check.ok) return std::nullopt;
  return check.value;
}

InternalNetworkConfig sanitizedInternalNetwork(const InternalNetworkConfig& stored) {
  InternalNetworkConfig out;
  out.domainSuffixes = sanitizedList(stored.domainSuffixes, &canonicalSuffix, "suffix", true);
  out.cidrs = sanitizedList(stored.cidrs, &canonicalCidr, "range", false);
  out.useSystemDns = stored.useSystemDns;
  return out;
}

InternalNetworkService::InternalNetworkService(PreferencesStore& prefs) : core_(std::make_shared<Core>()) {
  core_->prefs = &prefs;
}

InternalNetworkService::InternalNetworkService(AppContext& context)
    : InternalNetworkService(context.service<PreferencesStore>()) {}

InternalNetworkService::~InternalNetworkService() = default;

QCoro::Task<void> InternalNetworkService::ensureLoaded() { return loaded(core_); }

QCoro::Task<bool> InternalNetworkService::addDomainSuffix(QString value) {
  CorePtr core = core_;
  co_await loaded(core);
  const std::optional<QString> v = canonicalSuffix(value);
  InternalNetworkConfig next = core->state.value();
  if (!v || next.domainSuffixes.contains(*v, Qt::CaseInsensitive) ||
      next.domainSuffixes.size() >= InternalNetworkConfig::kMaxEntries)
    co_return false;
  next.domainSuffixes << *v;
  publishAndPersist(core, std::move(next));
  co_return true;
}

QCoro::Task<bool> InternalNetworkService::removeDomainSuffix(QString value) {
  CorePtr core = core_;
  co_await loaded(core);
  const QString v = value.trimmed().toLower();
  InternalNetworkConfig next = core->state.value();
  const qsizetype removed = next.domainSuffixes.removeIf([&](const QString& e) { return e.toLower() == v; });
  if (removed == 0) co_return false;
  publishAndPersist(core, std::move(next));
  co_return true;
}

QCoro::Task<bool> InternalNetworkService::addCidr(QString value) {
  CorePtr core = core_;
  co_await loaded(core);
  const std::optional<QString> v = canonicalCidr(value);
  InternalNetworkConfig next = core->state.value();
  if (!v || next.cidrs.contains(*v) || next.cidrs.size() >= InternalNetworkConfig::kMaxEntries) co_return false;
  next.cidrs << *v;
  publishAndPersist(core, std::move(next));
  co_return true;
}

QCoro::Task<bool> InternalNetworkService::removeCidr(QString value) {
  CorePtr core = core_;
  co_await loaded(core);
  const QString v = value.trimmed();
  InternalNetworkConfig next = core->state.value();
  if (next.cidrs.removeAll(v) == 0) co_return false;
  publishAndPersist(core, std::move(next));
  co_return true;
}

QCoro::Task<void> InternalNetworkService::clearAll() {
  CorePtr core = core_;
  co_await loaded(core);
  publishAndPersist(core, InternalNetworkConfig{});
}

QCoro::Task<void> InternalNetworkService::setUseSystemDns(bool value) {
  CorePtr core = core_;
  co_await loaded(core);
  if (core->state.value().useSystemDns == value) co_return;
  InternalNetworkConfig next = core->state.value();
  next.useSystemDns = value;
  publishAndPersist(core, std::move(next));
}

void InternalNetworkService::advanceGeneration() {
  ++core_->generation;
  core_->loaded = false;
  core_->pendingLoad.reset();
}

void InternalNetworkService::publishFromScopeSwitch(const ConfigValue& stored) {
  core_->state.set(sanitizedInternalNetwork(InternalNetworkConfig::fromJson(stored)));
  core_->loaded = true;
  core_->pendingLoad.reset();
}

}  // namespace quorvex
