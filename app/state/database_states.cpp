/*
 * Feeds state holders from watched database queries: a result replaces the holder's value as
 * loaded, and an error marks the current value failed. The profile, script and global rule watches
 * start on construction, a profile's own rule watches on request.
 */
#include "state/database_states.h"

#include "foundation/async/budget.h"

namespace quorvex {

namespace {

template <class T>
std::function<void(std::exception_ptr)> keepLastOnError(StateHolder<AsyncValue<T>>* holder) {
  // The holder is captured as a bare pointer, so it must outlive the watcher that keeps this
  // callback.
  return [holder](std::exception_ptr error) {
    holder->set(holder->value().failed(describeException(error)));
  };
}

template <class T>
std::function<void(const T&)> storeData(StateHolder<AsyncValue<T>>* holder) {
  return [holder](const T& value) { holder->set(AsyncValue<T>::loaded(value)); };
}

}  // namespace

DatabaseStates::DatabaseStates(StateContainer& state, AppDatabase& db)
    : state_(state), db_(db), rules_(state, db) {
  watchers_.push_back(db_.profilesAccessor().watchProfilesInOrder(
      storeData(&state_.profilesStreamProvider), keepLastOnError(&state_.profilesStreamProvider)));
  watchers_.push_back(db_.scriptsAccessor().watchAllScripts(
      storeData(&state_.scriptsProvider), keepLastOnError(&state_.scriptsProvider)));
}

DatabaseStates::~DatabaseStates() = default;

RuleStates::RuleStates(StateContainer& state, AppDatabase& db) : state_(state), db_(db) {
  watchers_.push_back(db_.rulesAccessor().watchRulesForScope(
      std::nullopt, std::nullopt, storeData(&state_.globalRulesProvider),
      keepLastOnError(&state_.globalRulesProvider)));
}

RuleStates::~RuleStates() = default;

void RuleStates::watchProfileRules(qint64 profileId) {
  if (watchedProfiles_.contains(profileId)) return;
  // Recorded before the watches are added, so a repeated call returns early and adds no second
  // pair.
  watchedProfiles_.insert(profileId, true);
  // The callbacks keep this address, so the family member must stay in place while they can run.
  auto* added = &state_.profileAddedRulesProvider.member(profileId);
  watchers_.push_back(db_.rulesAccessor().watchRulesForScope(
      profileId, RuleScene::added, storeData(added), keepLastOnError(added)));
  auto* disabled = &state_.profileDisabledRuleIdsProvider.member(profileId);
  watchers_.push_back(db_.rulesAccessor().watchRulesForScope(
      profileId, RuleScene::disabled,
      [disabled](const QList<Rule>& rules) {
        // Only the ids are kept, in query order: rules 4 and 9 become [4, 9].
        QList<qint64> ids;
        for (const Rule& rule : rules) ids << rule.id;
        disabled->set(AsyncValue<QList<qint64>>::loaded(ids));
      },
      keepLastOnError(disabled)));
}

}  // namespace quorvex
