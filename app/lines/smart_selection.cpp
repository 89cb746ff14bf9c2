/*
 * Keeps the smart-selection switches and last decision in step between the preferences and a
 * published status. start() and refresh() pass through load(), which fills the private members,
 * and publish(), which turns them into one status snapshot. setUserEnabled() changes the member
 * first, then stores, records and publishes it. No candidate is evaluated here.
 */
#include "lines/smart_selection.h"

#include <nlohmann/json.hpp>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

const QString kAllowed = QStringLiteral("client_smart_selection_allowed");
const QString kUserEnabled = QStringLiteral("client_smart_selection_user_enabled");
const QString kState = QStringLiteral("client_smart_selection_state");
// The stored decision is ours, but bounded all the same.
constexpr int kDecisionLimit = 500;

}  // namespace

// Both objects are held by address, so they must outlive the manager's last use of them.
void SmartSelectionManager::start(PreferencesStore& prefs, Clock& clock) {
  prefs_ = &prefs;
  clock_ = &clock;
  // Set before publish(), which picks the reason text by it.
  started = true;
  load();
  publish();
}

void SmartSelectionManager::stop() {
  started = false;
  // Raised here and on switching off, but not on switching on, so a number taken earlier no longer
  // matches.
  ++generation_;
  allowed_ = userEnabled_ = false;
  lastSwitchAt_.reset();
  lastDecision_.clear();
  events_.clear();
  publish();
}

void SmartSelectionManager::refresh() {
  if (!prefs_) return;
  load();
  publish();
}

void SmartSelectionManager::setUserEnabled(bool value) {
  userEnabled_ = value;
  if (!value) ++generation_;
  if (prefs_) {
    // The write is not awaited: the new value is published whatever becomes of it.
    auto storing = prefs_->setBool(kUserEnabled, value);
    Q_UNUSED(storing);
  }
  record(value ? QStringLiteral("user_enabled") : QStringLiteral("user_disabled"));
  publish();
}

void SmartSelectionManager::load() {
  try {
    allowed_ = prefs_->getBool(kAllowed).value_or(false);
    userEnabled_ = prefs_->getBool(kUserEnabled).value_or(false);
    lastSwitchAt_.reset();
    lastDecision_.clear();
    if (const std::optional<QString> text = prefs_->getString(kState)) {
      // With exceptions off, broken text gives a discarded value, which fails is_object() and
      // leaves both fields empty.
      const nlohmann::json state = nlohmann::json::parse(text->toStdString(), nullptr, false);
      if (state.is_object()) {
        const auto at = state.find("last_switch_at");
        // Zero and negative times count as no switch; fractions are cut, so 1700000000.9 becomes
        // 1700000000.
        if (at != state.end() && at->is_number() && at->get<double>() > 0)
          lastSwitchAt_ = QDateTime::fromSecsSinceEpoch(qint64(at->get<double>()));
        const auto decision = state.find("last_decision");
        if (decision != state.end() && decision->is_string())
          lastDecision_ = QString::fromStdString(decision->get<std::string>()).left(kDecisionLimit);
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[smart-selection] state load failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    // A failed read counts as both switches off.
    allowed_ = userEnabled_ = false;
  }
}

void SmartSelectionManager::publish() {
  SmartSelectionStatus next;
  next.userEnabled = userEnabled_;
  next.allowed = allowed_;
  next.reason = started ? QStringLiteral("已沉睡（评估循环关闭）") : QStringLiteral("管理器未启动");
  next.lastSwitchAt = lastSwitchAt_;
  next.lastDecision = lastDecision_;
  // An equal snapshot is not set again.
  if (!(status.value() == next)) status.set(std::move(next));
}

void SmartSelectionManager::record(const QString& event) {
  // Before start() there is no clock, so the system time stands in.
  const QDateTime now = clock_ ? clock_->now() : QDateTime::currentDateTime();
  const QString line = now.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + event;
  events_.append(line);
  while (events_.size() > kEvents) events_.removeFirst();
  appLog(QStringLiteral("[smart-selection] ") + line);
}

}  // namespace quorvex
