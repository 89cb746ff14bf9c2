/*
 * Holds the user's routing rules in memory and mirrors them to the preferences as one JSON text. A
 * method that edits the list waits for the load, copies the published list, changes the copy,
 * publishes it and then writes it, so observers see the change before the disk does. A failed
 * write is logged and the list in memory stands. The account generation ties a queued write to its
 * scope: one that noted an older number drops itself. Compilation takes the list from here and
 * reports its errors back onto the rules.
 */
#include "profiles/user_rule_service.h"

#include <QDateTime>
#include <algorithm>
#include <set>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/time_ordered_id.h"

namespace quorvex {

namespace {

// The first key holds the list, the second is read only when the first has no text, and the third
// keeps the switch apart so that pausing does not rewrite the rules.
const QString kRulesKey = QStringLiteral("client_user_rules_v2");
const QString kOldRulesKey = QStringLiteral("client_user_rules_v1");
const QString kPausedKey = QStringLiteral("client_user_rules_paused_v1");
// While this key exists, load() does not read the stored rules at all.
const QString kScopePendingKey = QStringLiteral("client_account_scope_switch_pending_v1");

// Wording for the exported text; a value outside the enumerators gives a null string.
QString kindLabel(UserRuleMatch m) {
  switch (m) {
    case UserRuleMatch::suffix:
      return QStringLiteral("包含子域名");
    case UserRuleMatch::exact:
      return QStringLiteral("仅这个域名");
    case UserRuleMatch::keyword:
      return QStringLiteral("包含关键词");
    case UserRuleMatch::ipcidr:
      return QStringLiteral("IP 或网段");
    case UserRuleMatch::process:
      return QStringLiteral("按应用");
  }
  return {};
}

}  // namespace

// The outer try turns unparsable text into no rules, the inner one drops a single element: of
// three elements whose second throws, the first and third remain. Nothing is sorted here, so
// callers sort by order themselves.
std::vector<UserRule> decodeUserRules(const std::optional<QString>& text, int64_t nowMs) {
  std::vector<UserRule> out;
  if (!text || text->isEmpty()) return out;
  try {
    const ConfigValue parsed = ConfigValue::parse(text->toStdString());
    // Valid JSON of another shape, such as an object or null, also means no rules.
    if (!parsed.is_array()) return {};
    for (const ConfigValue& element : parsed) {
      // One unusable element (a number where text belongs) costs only itself.
      try {
        // An empty result drops the element quietly, just as an exception does.
        if (auto rule = userRuleFromJson(element, nowMs)) out.push_back(*rule);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// Uses the highest order plus one, not the count, because deletions leave gaps: orders 0, 1 and 5
// give 6, while the count would give 3 and sort the new rule ahead of the last one.
int64_t nextRuleOrder(const std::vector<UserRule>& rules) {
  if (rules.empty()) return 0;
  int64_t highest = rules.front().order;
  for (const UserRule& r : rules) highest = std::max(highest, r.order);
  return highest + 1;
}

UserRuleService::UserRuleService(AppContext& context) : context_(context) {}

// Returns a copy to edit. Callers take it after the load wait and publish before the next wait, so
// on one thread no other coroutine can change the list in between and have its change overwritten.
std::vector<UserRule> UserRuleService::current() const {
  const QList<UserRule> list = rules.value();
  return std::vector<UserRule>(list.begin(), list.end());
}

// Changes the observable list only; storing it is up to persist().
void UserRuleService::publish(std::vector<UserRule> list) {
  rules.set(QList<UserRule>(list.begin(), list.end()));
}

// Setting loaded_ makes a load that is still waiting for the store leave these values alone. The
// generation is not advanced here, so advanceAccountGeneration() has to come first for queued
// writes of the old scope to be dropped.
void UserRuleService::publishFromScopeSwitch(std::vector<UserRule> list, bool pausedValue) {
  std::stable_sort(list.begin(), list.end(),
                   [](const UserRule& a, const UserRule& b) { return a.order < b.order; });
  publish(std::move(list));
  paused.set(pausedValue);
  loaded_ = true;
}

void UserRuleService::publishFromScopeSwitch(const Json& rulesJson, bool pausedValue) {
  // Anything but an array becomes no text, which decodes to an empty list.
  const std::optional<QString> text =
      rulesJson.is_array() ? std::optional(QString::fromStdString(rulesJson.dump())) : std::nullopt;
  publishFromScopeSwitch(decodeUserRules(text, context_.service<ClockService>().clock().nowMs()),
                         pausedValue);
}

QCoro::Task<void> UserRuleService::ensureLoaded() {
  if (loaded_) co_return;
  // Callers that arrive while a load is running wait for that same load instead of starting a
  // second one.
  if (!pendingLoad_) pendingLoad_ = SharedTask<void>::start(load());
  // The copy is awaited because load() clears pendingLoad_ before it ends, while callers may still
  // be suspended on it.
  SharedTask<void> pending = *pendingLoad_;
  co_await pending;
}

// Sets loaded_ on failure too: a store that cannot be opened gives an empty, unpaused list, and
// later ensureLoaded() calls do not try again.
QCoro::Task<void> UserRuleService::load() {
  auto& prefs = context_.service<PreferencesStore>();
  std::exception_ptr failure;
  try {
    auto opening = prefs.open();
    co_await std::move(opening);
    // A scope switch may have published while the store was opening; its values win over the
    // stored ones.
    if (loaded_) {
      pendingLoad_.reset();
      co_return;
    }
    // An unfinished scope switch leaves it open whose rules are stored, so an empty list is shown
    // instead of possibly another account's.
    if (prefs.containsKey(kScopePendingKey)) {
      appLog(QStringLiteral("[UserRuleService] scope switch pending — loading isolated empty "
                            "(crash-recovery guard; repaired at next credentialed login)"));
      publish({});
      paused.set(false);
      loaded_ = true;
      pendingLoad_.reset();
      co_return;
    }
    std::optional<QString> text = prefs.getString(kRulesKey);
    // Empty text counts as missing and falls back to the old key. A stored "[]" is not empty text,
    // so a cleared list does not bring the old rules back.
    if (!text || text->isEmpty()) {
      const std::optional<QString> older = prefs.getString(kOldRulesKey);
      if (older && !older->isEmpty()) {
        // The copy only spares later loads the fallback. If it fails, this load still uses the
        // older text and the next one falls back again.
        try {
          auto copying = prefs.setString(kRulesKey, *older);
          co_await std::move(copying);
        } catch (...) {
          appLog(QStringLiteral("[UserRuleService] copy of the old rules list failed (they still load): ") +
                     describeException(std::current_exception()),
                 LogLevel::warning);
        }
        text = older;
      }
    }
    std::vector<UserRule> list =
        decodeUserRules(text, context_.service<ClockService>().clock().nowMs());
    // The list must follow the order field, since restoreRule() finds its place by looking for the
    // first higher order. Equal orders keep their stored sequence.
    std::stable_sort(list.begin(), list.end(),
                     [](const UserRule& a, const UserRule& b) { return a.order < b.order; });
    publish(std::move(list));
    paused.set(prefs.getBool(kPausedKey).value_or(false));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    publish({});
    paused.set(false);
  }
  loaded_ = true;
  pendingLoad_.reset();
}

// The task starts running at the call, so the generation noted here is the one under which the
// caller published. Errors end here: callers cannot tell a failed write from a good one.
QCoro::Task<void> UserRuleService::persist(std::vector<UserRule> list) {
  const qint64 noted = accountGeneration_;
  try {
    auto& prefs = context_.service<PreferencesStore>();
    auto opening = prefs.open();
    co_await std::move(opening);
    // If 3 was noted and a scope switch made it 4 during the wait, writing now would put the old
    // account's list over the new one's.
    if (noted != accountGeneration_) {
      appLog(QStringLiteral("[UserRuleService] stale persist dropped (account scope changed while "
                            "the write was queued)"));
      co_return;
    }
    auto writing = prefs.setString(kRulesKey, QString::fromStdString(encodeUserRules(list)));
    co_await std::move(writing);
  } catch (...) {
    appLog(QStringLiteral("[UserRuleService] persist failed (the rules stay in memory): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// Only the limit refuses a rule; duplicates and the pattern's form are not checked here. The rule
// is returned even when storing it failed.
QCoro::Task<std::optional<UserRule>> UserRuleService::addRule(bool enabled, UserRuleMatch match,
                                                              QString pattern,
                                                              UserRuleTarget target) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  std::vector<UserRule> list = current();
  if (static_cast<int>(list.size()) >= kMaxUserRules) co_return std::nullopt;
  UserRule rule;
  rule.id = nextTimeOrderedId();
  rule.pattern = pattern;
  rule.match = match;
  rule.target = target;
  rule.enabled = enabled;
  rule.order = nextRuleOrder(list);
  rule.createdAt = context_.service<ClockService>().clock().nowMs();
  list.push_back(rule);
  publish(list);
  auto persisting = persist(list);
  co_await std::move(persisting);
  co_return rule;
}

// Each line ends up either in added or, as its raw text, in skipped. The whole batch costs one
// publish and one write, or neither when nothing was added.
QCoro::Task<BulkAddResult> UserRuleService::addRulesBulk(std::vector<ParsedRuleLine> lines) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  BulkAddResult result;
  if (lines.empty()) co_return result;
  std::vector<UserRule> working = current();
  // Can be negative, because decoding does not cap the stored list.
  const int room = kMaxUserRules - static_cast<int>(working.size());
  if (room <= 0) {
    for (const ParsedRuleLine& line : lines) result.skipped << line.raw;
    result.limitReached = true;
    co_return result;
  }
  // Read once and counted up: with 7 as the highest order, the batch gets 8, 9, 10 and so on.
  int64_t next = nextRuleOrder(working);
  const int64_t now = context_.service<ClockService>().clock().nowMs();
  for (const ParsedRuleLine& line : lines) {
    if (line.error) {
      result.skipped << line.raw;
      continue;
    }
    // With 498 rules stored, room is 2 and the third usable line is refused. This comes before the
    // duplicate test, so a duplicate arriving after the room is used up also sets limitReached,
    // while lines with an error do not.
    if (static_cast<int>(result.added.size()) >= room) {
      result.skipped << line.raw;
      result.limitReached = true;
      continue;
    }
    // The working list already contains the lines accepted so far, so a line repeated within the
    // batch is added once. The same pattern with another target or match kind is not a duplicate,
    // and a disabled rule still counts as one.
    const bool duplicate = std::any_of(working.begin(), working.end(), [&](const UserRule& r) {
      return r.pattern == line.pattern && r.match == line.match && r.target == line.target;
    });
    if (duplicate) {
      result.skipped << line.raw;
      continue;
    }
    UserRule rule;
    rule.id = nextTimeOrderedId();
    rule.pattern = line.pattern;
    rule.match = line.match;
    rule.target = line.target;
    rule.enabled = true;
    rule.order = next++;
    rule.createdAt = now;
    working.push_back(rule);
    result.added.push_back(rule);
  }
  if (!result.added.empty()) {
    publish(working);
    auto persisting = persist(working);
    co_await std::move(persisting);
  }
  co_return result;
}

// The enabled flag is always written; an absent optional leaves its field as it was. The id, order
// and creation time stay, so the rule keeps its place.
QCoro::Task<std::optional<UserRule>> UserRuleService::updateRule(
    int64_t id, bool enabled, std::optional<UserRuleTarget> target,
    std::optional<UserRuleMatch> match, std::optional<QString> pattern) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  std::vector<UserRule> list = current();
  auto it = std::find_if(list.begin(), list.end(), [id](const UserRule& r) { return r.id == id; });
  if (it == list.end()) co_return std::nullopt;
  it->enabled = enabled;
  if (target) it->target = *target;
  if (match) it->match = *match;
  if (pattern) it->pattern = *pattern;
  // The old error described the rule before this change; the next compilation sets it again if it
  // still applies.
  it->lastError.reset();
  const UserRule updated = *it;
  publish(list);
  auto persisting = persist(list);
  co_await std::move(persisting);
  co_return updated;
}

QCoro::Task<void> UserRuleService::deleteRule(int64_t id) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  std::vector<UserRule> list = current();
  // The remaining orders are not renumbered; the gap lets restoreRule() find the old place. An
  // unknown id publishes and writes nothing.
  const auto removed = std::erase_if(list, [id](const UserRule& r) { return r.id == id; });
  if (removed == 0) co_return;
  publish(list);
  auto persisting = persist(list);
  co_await std::move(persisting);
}

QCoro::Task<bool> UserRuleService::restoreRule(UserRule rule) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  std::vector<UserRule> list = current();
  if (static_cast<int>(list.size()) >= kMaxUserRules) co_return false;
  if (std::any_of(list.begin(), list.end(), [&](const UserRule& r) { return r.id == rule.id; })) co_return false;
  // With orders 0 and 2 left after deleting 1, the rule goes in before 2. Without a higher order
  // it goes to the end.
  const auto place = std::find_if(list.begin(), list.end(), [&](const UserRule& r) { return r.order > rule.order; });
  list.insert(place, rule);
  publish(list);
  auto persisting = persist(list);
  co_await std::move(persisting);
  co_return true;
}

// Refills the slots held by this target's rules and leaves the others where they are: direct A,
// proxy P, direct B with ids B, A becomes B, P, A.
QCoro::Task<void> UserRuleService::reorderTarget(UserRuleTarget target, std::vector<int64_t> ids) {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  std::vector<UserRule> list = current();
  std::map<int64_t, UserRule> ofTarget;
  for (const UserRule& r : list)
    if (r.target == target) ofTarget.emplace(r.id, r);
  std::vector<UserRule> sequence;
  std::set<int64_t> taken;
  for (int64_t id : ids) {
    const auto it = ofTarget.find(id);
    // Unknown ids, ids of another target and repeated ids are passed over.
    if (it == ofTarget.end() || !taken.insert(id).second) continue;
    sequence.push_back(it->second);
  }
  // Rules the caller did not name follow in their current sequence. With unique ids this gives
  // exactly one entry per slot, which keeps the index below in range.
  for (const UserRule& r : list)
    if (r.target == target && taken.insert(r.id).second) sequence.push_back(r);
  std::size_t next = 0;
  for (UserRule& r : list)
    if (r.target == target) r = sequence[next++];
  // Renumbering the whole list from 0 closes gaps and removes ties, so sorting at the next load
  // gives this same sequence.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].order = static_cast<int64_t>(i);
  publish(list);
  auto persisting = persist(list);
  co_await std::move(persisting);
}

// Writes an empty list rather than removing the key, and leaves the pause switch as it is.
QCoro::Task<void> UserRuleService::clearAll() {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  publish({});
  auto persisting = persist({});
  co_await std::move(persisting);
}

// The new value shows at once and stays in memory even if the write fails.
QCoro::Task<void> UserRuleService::setPaused(bool value) {
  if (value == paused.value()) co_return;
  paused.set(value);
  const qint64 noted = accountGeneration_;
  try {
    auto& prefs = context_.service<PreferencesStore>();
    auto opening = prefs.open();
    co_await std::move(opening);
    if (noted != accountGeneration_) {
      appLog(QStringLiteral("[UserRuleService] stale setPaused dropped (account scope changed)"));
      co_return;
    }
    auto writing = prefs.setBool(kPausedKey, value);
    co_await std::move(writing);
  } catch (...) {
    appLog(QStringLiteral("[UserRuleService] persist of the pause switch failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// Works in the opposite order to setPaused(): the pause is stored first and published last, so
// true means both happened. The generation and the caller's isCurrent are checked again after each
// wait.
QCoro::Task<bool> UserRuleService::pauseForStartupMaintenance(std::function<bool()> isCurrent) {
  const qint64 gen = accountGeneration_;
  if (!isCurrent()) co_return false;
  const auto stale = [&] { return gen != accountGeneration_ || !isCurrent(); };
  try {
    auto loading = ensureLoaded();
    co_await std::move(loading);
    if (stale()) co_return false;
    auto& prefs = context_.service<PreferencesStore>();
    auto opening = prefs.open();
    co_await std::move(opening);
    if (stale()) co_return false;
    auto writing = prefs.setBool(kPausedKey, true);
    // A write reported as not done joins the exceptions in the one failure path below.
    if (!co_await std::move(writing))
      throw std::runtime_error("setBool(client_user_rules_paused_v1) was not written");
    // The store already holds the pause at this point, so a false result does not prove that
    // nothing was written.
    if (stale()) co_return false;
    paused.set(true);
    appLog(QStringLiteral("[UserRuleService] startup-maintenance pause saved accountGen=%1 rules=%2")
               .arg(gen)
               .arg(rules.value().size()));
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[UserRuleService] startup-maintenance pause failed accountGen=%1 error=%2")
               .arg(gen)
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    co_return false;
  }
}

// The map is taken as the complete outcome: a rule missing from it loses its stored error. When no
// rule changes, nothing is published or written.
void UserRuleService::applyCompileErrors(const std::map<int64_t, QString>& errors) {
  if (!loaded_) return;
  std::vector<UserRule> list = current();
  bool changed = false;
  for (UserRule& r : list) {
    const auto it = errors.find(r.id);
    const std::optional<QString> next =
        it == errors.end() ? std::nullopt : std::optional<QString>(it->second);
    if (r.lastError == next) continue;
    r.lastError = next;
    changed = true;
  }
  if (!changed) return;
  publish(list);
  persist(list);
}

// Compiling has a side effect: the errors found are recorded on the rules, which may publish the
// list.
std::vector<QString> UserRuleService::coreRuleLines(bool includeProxyRules) {
  const LocalRulesLines compiled = compileLocalRules(rulesForCore(), includeProxyRules);
  settleCompiled(compiled);
  std::vector<QString> lines;
  for (const std::string& line : compiled.lines) lines.push_back(QString::fromStdString(line));
  return lines;
}

// Disabled rules are handed out as well; they are not filtered here.
LocalRulesInput UserRuleService::rulesForCore() const {
  if (!loaded_ || paused.value()) return {};
  return {current()};
}

// The second condition covers a compilation without errors while a rule still carries an old one
// that has to be cleared.
void UserRuleService::settleCompiled(const LocalRulesLines& compiled) {
  if (!compiled.errors.empty() || compiled.anyStoredError) applyCompileErrors(compiled.errors);
}

QCoro::Task<QString> UserRuleService::exportText() {
  auto loading = ensureLoaded();
  co_await std::move(loading);
  const std::vector<UserRule> list = current();
  const bool isPaused = paused.value();
  QStringList out;
  out << QStringLiteral("=========== 本地规则导出 ===========");
  const QDateTime now = context_.service<ClockService>().clock().now().toLocalTime();
  out << QStringLiteral("导出时间：") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  // Of 10 rules with 2 disabled and 1 enabled but failing, 7 count as effective.
  const auto effective = std::count_if(list.begin(), list.end(), [](const UserRule& r) {
    return r.enabled && !r.lastError;
  });
  if (!isPaused)
    out << QStringLiteral("共 %1 条，已生效 %2 条").arg(list.size()).arg(effective);
  else
    out << QStringLiteral("共 %1 条，当前生效 0 条（总开关已暂停）").arg(list.size());
  out << QStringLiteral("总开关：") +
             (isPaused ? QStringLiteral("⏸️ 已暂停（所有本地规则不生效）") : QStringLiteral("✅ 已启用"));
  const auto section = [&](UserRuleTarget target, const QString& title) {
    std::vector<UserRule> of;
    for (const UserRule& r : list)
      if (r.target == target) of.push_back(r);
    std::stable_sort(of.begin(), of.end(),
                     [](const UserRule& a, const UserRule& b) { return a.order < b.order; });
    out << QString();
    if (of.empty()) {
      out << title + QStringLiteral("无");
      return;
    }
    out << title + QStringLiteral("共 %1 条").arg(of.size());
    // One arg call fills all three places in a single pass, so a pattern that contains "%3" is
    // printed as typed.
    for (const UserRule& r : of)
      out << QStringLiteral("  %1 %2（%3）")
                 .arg(r.enabled ? QStringLiteral("✓") : QStringLiteral("✗"), r.pattern,
                      kindLabel(r.match));
  };
  section(UserRuleTarget::direct, QStringLiteral("【走直连】"));
  section(UserRuleTarget::proxy, QStringLiteral("【走代理】"));
  section(UserRuleTarget::reject, QStringLiteral("【禁止联网】"));
  // These rules were already listed under their target, so this count is not an addition to the
  // total.
  std::vector<UserRule> broken;
  for (const UserRule& r : list)
    if (r.lastError) broken.push_back(r);
  if (!broken.empty()) {
    out << QString() << QStringLiteral("【⚠️ 失效规则】共 %1 条").arg(broken.size());
    for (const UserRule& r : broken) out << QStringLiteral("  ✗ %1 — %2").arg(r.pattern, *r.lastError);
  }
  out << QString() << QString(34, u'=') << QStringLiteral("请把以上内容发送给客服，方便快速定位问题。");
  co_return out.join(u'\n') + u'\n';
}

}  // namespace quorvex
