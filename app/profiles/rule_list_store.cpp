/*
 * Applies changes to the added rules of one scope, and to a profile's switches for global rules,
 * on screen first and in the database after. A change edits a copy of the holder's list, publishes
 * it, and queues a job built from copied values on the serial lane. The job answers true or false
 * instead of throwing; on false the stored rows are read back into the holder and the user is
 * told. Order comes from string keys: the list is shown top first, and a larger key sits higher.
 */
#include "profiles/rule_list_store.h"

#include "database/app_database.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/order_keys.h"

namespace quorvex {

namespace {

QString savingFailed() {
  return localizedMessage(QStringLiteral("The change could not be saved; the stored rules are shown again"),
                          QStringLiteral("rulesSaveFailed"));
}

// The log line is written in either case; the callback is optional, and calling an empty
// std::function would throw.
void tellSavingFailed(const RuleListStore::Tell& tell) {
  appLog(QStringLiteral("[rules] a change was not saved; the stored list is shown again"), LogLevel::warning);
  if (tell) tell(savingFailed());
}

// The writes, as plain coroutines over values: the lane calls them in turn.
QCoro::Task<> writeOrders(RulesAccessor* db, QList<std::pair<qint64, QString>> keys, std::optional<qint64> profile) {
  // A profile's links go under the added scene and global ones without a scene, the same pair
  // reread() fetches them with; change both together.
  auto writing = db->setLinkOrders(std::move(keys), profile, profile ? std::optional(RuleScene::added) : std::nullopt);
  co_await std::move(writing);
}

// The rule is stored before the other rows get their new keys. An empty rekey means the
// neighbours' keys still hold and one write is enough.
QCoro::Task<> writeRule(RulesAccessor* db, Rule rule, QList<std::pair<qint64, QString>> rekey,
                        std::optional<qint64> profile) {
  auto putting = db->putRule(std::move(rule), profile);
  co_await std::move(putting);
  if (rekey.isEmpty()) co_return;
  auto ordering = writeOrders(db, std::move(rekey), profile);
  co_await std::move(ordering);
}

QCoro::Task<> writeRemoval(RulesAccessor* db, QList<qint64> ids) {
  auto removing = db->removeRules(std::move(ids));
  co_await std::move(removing);
}

// Turns an exception from the job into false, which write() needs to choose the re-read. The job
// is taken by value, so the callable and its captures live in this coroutine's frame until its
// task ends.
QCoro::Task<bool> attempt(std::function<QCoro::Task<>()> job) {
  try {
    auto running = job();
    co_await std::move(running);
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[rules] writing the added rules failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<bool> switchGlobalRule(RulesAccessor* db, qint64 profile, qint64 ruleId, bool used) {
  try {
    if (used) {
      auto enabling = db->enableRuleForProfile(profile, ruleId);
      co_await std::move(enabling);
    } else {
      auto disabling = db->disableRuleForProfile(profile, ruleId);
      co_await std::move(disabling);
    }
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[rules] switching a global rule for profile %1 failed: ").arg(profile) +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

// True for an empty list too, so the first rule of a scope takes the single-key path in putRule().
bool allKeyed(const QList<Rule>& list) {
  return std::all_of(list.begin(), list.end(), [](const Rule& r) { return r.order.has_value(); });
}

}  // namespace

// Works from the last row up, asking for a key above the one just made. For count 3, keys[2] is
// made without bounds, keys[1] above keys[2] and keys[0] above keys[1]; count 0 gives an empty
// list.
QList<QString> keysForWholeList(int count) {
  QList<QString> keys(count);
  std::optional<QString> below;
  for (int i = count - 1; i >= 0; --i) {
    keys[i] = OrderKeyGenerator::instance().keyBetween(below, std::nullopt);
    below = keys[i];
  }
  return keys;
}

// The database and the holder are kept by reference, so both must outlive the store and the jobs
// it has queued.
RuleListStore::RuleListStore(RulesAccessor& db, Holder& holder, std::optional<qint64> profileId,
                             std::shared_ptr<SerialLane> lane, Tell tell)
    : db_(db),
      holder_(holder),
      profileId_(profileId),
      lane_(lane ? std::move(lane) : std::make_shared<SerialLane>(QStringLiteral("rules"))),
      tell_(std::move(tell)) {}

// A holder without a value yet reads as an empty list.
QList<Rule> RuleListStore::rules() const { return holder_.value().value.value_or(QList<Rule>{}); }

void RuleListStore::publish(QList<Rule> list) { holder_.set(AsyncValue<QList<Rule>>::loaded(std::move(list))); }

// A failed read is logged and swallowed: the holder stays as it was and the caller still goes on
// to tell the user.
QCoro::Task<> RuleListStore::reread() {
  try {
    auto reading = db_.rulesForScope(profileId_, profileId_ ? std::optional(RuleScene::added) : std::nullopt);
    publish(co_await std::move(reading));
  } catch (...) {
    appLog(QStringLiteral("[rules] re-reading the added rules failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> RuleListStore::write(std::function<QCoro::Task<>()> job) {
  // Members are used after the awaits, so the coroutine holds its own reference. This needs a
  // store owned by a shared_ptr; otherwise shared_from_this() throws.
  const auto keep = shared_from_this();
  // Set before the outcome is known, so a write that fails counts as well.
  changed_ = true;
  auto running = lane_->run([job = std::move(job)] { return attempt(job); });
  if (co_await std::move(running)) co_return;
  auto reading = reread();
  co_await std::move(reading);
  tellSavingFailed(tell_);
}

QCoro::Task<> RuleListStore::settled() {
  // An empty job queued behind the others gets its turn once the earlier ones are done; on a
  // shared lane that includes other writers' jobs.
  auto waiting = lane_->run([]() -> QCoro::Task<> { co_return; });
  co_await std::move(waiting);
}

QCoro::Task<> RuleListStore::reorderRule(int oldIndex, int newIndex) {
  const auto keep = shared_from_this();
  QList<Rule> list = rules();
  if (oldIndex < 0 || oldIndex >= list.size()) co_return;
  // Taking the row out shifts the later ones up by one, hence the minus one when moving down. With
  // 4 rows, old 0 and new 3 give target 2, old 3 and new 1 give 1, and old 0 and new 1 give 0,
  // which is no move.
  const int target = std::clamp(oldIndex < newIndex ? newIndex - 1 : newIndex, 0, int(list.size()) - 1);
  if (target == oldIndex) co_return;
  Rule moved = list.takeAt(oldIndex);
  list.insert(target, moved);
  // Neighbours are read after the move, so they are the rows the moved one now sits between. At
  // either end one is missing, which counts as an open bound and not as a row without a key.
  const std::optional<Rule> above = target > 0 ? std::optional(list[target - 1]) : std::nullopt;
  const std::optional<Rule> below = target + 1 < list.size() ? std::optional(list[target + 1]) : std::nullopt;
  const bool neighboursKeyed = (!above || above->order) && (!below || below->order);
  QList<std::pair<qint64, QString>> keys;
  try {
    if (neighboursKeyed) {
      // The lower bound comes first, and the row below has the smaller key. Only the moved row
      // needs writing here.
      const QString key = OrderKeyGenerator::instance().keyBetween(below ? below->order : std::nullopt,
                                                                   above ? above->order : std::nullopt);
      list[target].order = key;
      keys.append({moved.id, key});
    } else {
      // A neighbour without a key has no place between keys: key the whole
      // list as shown, so a reload keeps this order.
      const QList<QString> all = keysForWholeList(int(list.size()));
      for (qsizetype i = 0; i < list.size(); ++i) {
        list[i].order = all[i];
        keys.append({list[i].id, all[i]});
      }
    }
  } catch (const OrderKeyError& error) {
    appLog(QStringLiteral("[rules] no order key for the moved rule: ") + error.message(), LogLevel::warning);
    keys.clear();
  }
  // No keys means the generator failed. The reordered list is a local copy, so nothing was
  // published or queued and the holder only needs the stored list.
  if (keys.isEmpty()) {
    auto reading = reread();
    co_await std::move(reading);
    tellSavingFailed(tell_);
    co_return;
  }
  publish(list);
  RulesAccessor* db = &db_;
  const std::optional<qint64> profile = profileId_;
  // The job captures the accessor pointer and plain values rather than this; writeOrders() then
  // takes its own copies as parameters.
  auto writing = write([db, keys, profile] { return writeOrders(db, keys, profile); });
  co_await std::move(writing);
}

QCoro::Task<> RuleListStore::putRule(Rule rule) {
  const auto keep = shared_from_this();
  QList<Rule> list = rules();
  const auto existing = std::find_if(list.begin(), list.end(), [&](const Rule& r) { return r.id == rule.id; });
  QList<std::pair<qint64, QString>> rekey;
  if (existing != list.end()) {
    // An edited rule keeps its place: the stored key replaces whatever order the caller passed in.
    rule.order = existing->order;
    *existing = rule;
  } else {
    // First on screen and first after a reload: a key above the top one.
    list.prepend(rule);
    // mid(1) leaves out the new rule, which need not have a key yet.
    if (allKeyed(list.mid(1))) {
      list[0].order = OrderKeyGenerator::instance().keyBetween(list.size() > 1 ? list[1].order : std::nullopt,
                                                               std::nullopt);
    } else {
      const QList<QString> all = keysForWholeList(int(list.size()));
      for (qsizetype i = 0; i < list.size(); ++i) {
        list[i].order = all[i];
        // Row 0 is skipped because its key is saved with the rule itself. Adding to two rules of
        // which one lacks a key makes three keys and two rekey entries.
        if (i > 0) rekey.append({list[i].id, all[i]});
      }
    }
    // Takes the new key back into the rule, since the job writes this copy and not the list.
    rule = list[0];
  }
  publish(list);
  RulesAccessor* db = &db_;
  const std::optional<qint64> profile = profileId_;
  auto writing = write([db, rule, rekey, profile] { return writeRule(db, rule, rekey, profile); });
  co_await std::move(writing);
}

QCoro::Task<> RuleListStore::removeRules(QList<qint64> ids) {
  const auto keep = shared_from_this();
  QList<Rule> list = rules();
  list.removeIf([&](const Rule& r) { return ids.contains(r.id); });
  publish(list);
  RulesAccessor* db = &db_;
  // Ids absent from the shown list are still passed to the database.
  auto writing = write([db, ids] { return writeRemoval(db, ids); });
  co_await std::move(writing);
}

GlobalRuleSwitches::GlobalRuleSwitches(RulesAccessor& db, Holder& disabled, qint64 profileId,
                                       std::shared_ptr<SerialLane> lane, RuleListStore::Tell tell)
    : db_(db),
      disabled_(disabled),
      profileId_(profileId),
      lane_(lane ? std::move(lane) : std::make_shared<SerialLane>(QStringLiteral("rules"))),
      tell_(std::move(tell)) {}

QList<qint64> GlobalRuleSwitches::disabledIds() const { return disabled_.value().value.value_or(QList<qint64>{}); }

QCoro::Task<> GlobalRuleSwitches::setEnabled(qint64 ruleId, bool used) {
  const auto keep = shared_from_this();
  QList<qint64> ids = disabledIds();
  // The list holds what is switched off, so enabling removes the id and disabling adds it once.
  // From [7], disabling 9 gives [9, 7], and disabling 7 again changes nothing.
  if (used) {
    ids.removeAll(ruleId);
  } else if (!ids.contains(ruleId)) {
    ids.prepend(ruleId);
  }
  disabled_.set(AsyncValue<QList<qint64>>::loaded(ids));
  RulesAccessor* db = &db_;
  const qint64 profile = profileId_;
  changed_ = true;
  auto running = lane_->run([db, profile, ruleId, used] { return switchGlobalRule(db, profile, ruleId, used); });
  if (co_await std::move(running)) co_return;
  try {
    // The disabled scene holds the rules this profile has switched off; only their ids go back
    // into the holder.
    auto reading = db_.rulesForScope(profileId_, RuleScene::disabled);
    QList<qint64> stored;
    for (const Rule& r : co_await std::move(reading)) stored << r.id;
    disabled_.set(AsyncValue<QList<qint64>>::loaded(stored));
  } catch (...) {
    appLog(QStringLiteral("[rules] re-reading the disabled rules failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  tellSavingFailed(tell_);
}

QCoro::Task<> GlobalRuleSwitches::settled() {
  auto waiting = lane_->run([]() -> QCoro::Task<> { co_return; });
  co_await std::move(waiting);
}

}  // namespace quorvex
