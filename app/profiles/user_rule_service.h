#pragma once
// The user's own routing rules, kept on this machine in the preferences:
// loaded once (tolerantly: a bad element is dropped, a bad list loads as
// none), published with the master switch, persisted on every change, and
// never written once the account scope has moved on.
//
//   auto& rules = AppContext::current().service<UserRuleService>();
//   auto adding = rules.addRule(true, UserRuleMatch::suffix, "example.com", UserRuleTarget::direct);
//   std::optional<UserRule> added = co_await std::move(adding);   // none at 500 rules
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "config_build/apply_records.h"
#include "config_build/user_rule.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "state/state_holder.h"

namespace quorvex {

class AppContext;

inline constexpr int kMaxUserRules = 500;

// One line of a bulk add, already checked.
struct ParsedRuleLine {
  QString raw;
  std::optional<QString> error;
  QString pattern;  // normalised
  UserRuleMatch match = UserRuleMatch::suffix;
  UserRuleTarget target = UserRuleTarget::direct;
};

struct BulkAddResult {
  std::vector<UserRule> added;
  QStringList skipped;
  bool limitReached = false;
};

// The stored list: elements that cannot be used are dropped; text that is
// not a JSON array gives no rules.
std::vector<UserRule> decodeUserRules(const std::optional<QString>& text, int64_t nowMs);
int64_t nextRuleOrder(const std::vector<UserRule>& rules);

class UserRuleService {
 public:
  explicit UserRuleService(AppContext& context);

  StateHolder<QList<UserRule>> rules{QStringLiteral("userRules"), {}};
  StateHolder<bool> paused{QStringLiteral("userRulesPaused"), false};
  bool loaded() const { return loaded_; }

  QCoro::Task<void> ensureLoaded();
  QCoro::Task<std::optional<UserRule>> addRule(bool enabled, UserRuleMatch match, QString pattern,
                                               UserRuleTarget target);
  QCoro::Task<BulkAddResult> addRulesBulk(std::vector<ParsedRuleLine> lines);
  QCoro::Task<std::optional<UserRule>> updateRule(int64_t id, bool enabled,
                                                  std::optional<UserRuleTarget> target = {},
                                                  std::optional<UserRuleMatch> match = {},
                                                  std::optional<QString> pattern = {});
  QCoro::Task<void> deleteRule(int64_t id);
  // Puts a deleted rule back as it was (id and place); false when a rule
  // with its id is stored again or the limit is reached.
  QCoro::Task<bool> restoreRule(UserRule rule);
  QCoro::Task<void> reorderTarget(UserRuleTarget target, std::vector<int64_t> ids);
  QCoro::Task<void> clearAll();
  QCoro::Task<void> setPaused(bool value);
  QCoro::Task<bool> pauseForStartupMaintenance(std::function<bool()> isCurrent);
  void applyCompileErrors(const std::map<int64_t, QString>& errors);
  QCoro::Task<QString> exportText();
  // The core lines of the enabled rules; empty while not loaded or paused.
  std::vector<QString> coreRuleLines(bool includeProxyRules);
  // The rules an apply compiles (none while not loaded or paused), and
  // what their compilation found, recorded on the rules.
  LocalRulesInput rulesForCore() const;
  void settleCompiled(const LocalRulesLines& compiled);

  // The account-scope switch: drop queued writes, then publish what the
  // new scope holds.
  void advanceAccountGeneration() { ++accountGeneration_; }
  void publishFromScopeSwitch(std::vector<UserRule> list, bool pausedValue);
  // The same from the switch's JSON array (elements that cannot be used
  // are dropped).
  void publishFromScopeSwitch(const Json& rulesJson, bool pausedValue);

 private:
  QCoro::Task<void> load();
  QCoro::Task<void> persist(std::vector<UserRule> list);
  void publish(std::vector<UserRule> list);
  std::vector<UserRule> current() const;

  AppContext& context_;
  bool loaded_ = false;
  std::optional<SharedTask<void>> pendingLoad_;
  qint64 accountGeneration_ = 0;
};

}  // namespace quorvex
