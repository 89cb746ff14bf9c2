#pragma once
// The added rules of one scope (global, or one profile's) as the pages
// change them: every change is published at once and written after it on
// one serial lane; a write or an order key that fails re-reads the stored
// list and tells the user (`tell`, the screen's toast), so the screen never
// keeps an order the database lacks.
// The per-profile switches of global rules work the same way.
#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/serial_lane.h"
#include "models/profile.h"
#include "state/async_value.h"
#include "state/state_holder.h"

namespace quorvex {

class RulesAccessor;

// Held by shared pointer: a change under way keeps the store alive.
class RuleListStore : public std::enable_shared_from_this<RuleListStore> {
 public:
  using Holder = StateHolder<AsyncValue<QList<Rule>>>;
  // `lane`: the one lane every writer of the rules table shares; none gives
  // the store a lane of its own.
  using Tell = std::function<void(const QString& text)>;
  RuleListStore(RulesAccessor& db, Holder& holder, std::optional<qint64> profileId,
                std::shared_ptr<SerialLane> lane = {}, Tell tell = {});
  // Whether a write was made through this store: the page's leaving then
  // re-applies the configuration.
  bool changed() const { return changed_; }

  QList<Rule> rules() const;
  Holder& holder() { return holder_; }
  std::optional<qint64> profileId() const { return profileId_; }
  // Positions as the drag reports them (newIndex counts before the take).
  QCoro::Task<> reorderRule(int oldIndex, int newIndex);
  QCoro::Task<> putRule(Rule rule);
  QCoro::Task<> removeRules(QList<qint64> ids);
  // Resolves once the queued writes are done (tests).
  QCoro::Task<> settled();

 private:
  QCoro::Task<> reread();
  void publish(QList<Rule> list);
  QCoro::Task<> write(std::function<QCoro::Task<>()> job);

  RulesAccessor& db_;
  Holder& holder_;
  std::optional<qint64> profileId_;
  std::shared_ptr<SerialLane> lane_;
  Tell tell_;
  bool changed_ = false;
};

// Keys from the bottom up for a whole list shown top first (larger keys higher).
QList<QString> keysForWholeList(int count);

class GlobalRuleSwitches : public std::enable_shared_from_this<GlobalRuleSwitches> {
 public:
  using Holder = StateHolder<AsyncValue<QList<qint64>>>;
  GlobalRuleSwitches(RulesAccessor& db, Holder& disabled, qint64 profileId,
                     std::shared_ptr<SerialLane> lane = {}, RuleListStore::Tell tell = {});
  bool changed() const { return changed_; }
  QList<qint64> disabledIds() const;
  Holder& holder() { return disabled_; }
  QCoro::Task<> setEnabled(qint64 ruleId, bool used);
  QCoro::Task<> settled();

 private:
  RulesAccessor& db_;
  Holder& disabled_;
  qint64 profileId_;
  std::shared_ptr<SerialLane> lane_;
  RuleListStore::Tell tell_;
  bool changed_ = false;
};

}  // namespace quorvex
