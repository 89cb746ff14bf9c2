#pragma once
// The smart-selection manager: its stored switches and last decision are
// kept and shown, but its evaluation loop sleeps in this build, so the
// candidate list stays empty.
//
//   smart.start(prefs);            // after sign-in: "已沉睡（评估循环关闭）"
//   smart.setUserEnabled(true);    // stored at once, told in the events
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/observable_value.h"

namespace quorvex {

class Clock;
class PreferencesStore;

struct SmartSelectionStatus {
  bool active = false;
  bool userEnabled = false;
  bool allowed = false;  // the service's smart_selection_allowed
  bool evaluating = false;
  QString reason = QStringLiteral("尚未初始化");
  std::optional<QDateTime> lastSwitchAt;
  QString lastDecision;
  QStringList candidates;
  bool operator==(const SmartSelectionStatus&) const = default;
};

class SmartSelectionManager {
 public:
  static constexpr int kEvents = 80;

  ObservableValue<SmartSelectionStatus> status;
  ObservableValue<QStringList> candidates;
  bool started = false;

  // Reads the stored state and publishes it asleep.
  void start(PreferencesStore& prefs, Clock& clock);
  // Sign-out: "管理器未启动" with nothing of the account kept.
  void stop();
  // The stored state read again (the service's switch changed).
  void refresh();
  void setUserEnabled(bool value);
  quint64 generation() const { return generation_; }
  // The newest last: "<ISO time> <event>".
  const QStringList& events() const { return events_; }

 private:
  void load();
  void publish();
  void record(const QString& event);

  PreferencesStore* prefs_ = nullptr;
  Clock* clock_ = nullptr;
  bool allowed_ = false;
  bool userEnabled_ = false;
  std::optional<QDateTime> lastSwitchAt_;
  QString lastDecision_;
  quint64 generation_ = 0;
  QStringList events_;
};

}  // namespace quorvex
