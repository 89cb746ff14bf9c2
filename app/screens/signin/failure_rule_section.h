#pragma once
// The actions panel of the core start failure page, shown when the core
// refused the configuration: repair the DNS override or the refused hosts
// entries, pause all custom rules, check the machine's added rules, contact
// support, or see and copy the full error. Which of them it offers follows
// the refused configuration. Every action first checks that the page still
// shows the failure it was pressed for, and that account and line have not
// moved since.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "config_build/core_config_error.h"
#include "config_build/dns_repair.h"
#include "models/clash_config.h"
#include "screens/signin/local_rules_maintenance_view.h"

class QLabel;
class QPushButton;

namespace quorvex {

// One refused configuration as the failure page shows it.
struct LocalRuleFailureEntry {
  // The start status's version when the failure was shown.
  quint64 generation = 0;
  LocalRuleFailure failure;
  QString fullError;
  CoreConfigError error;
  bool operator==(const LocalRuleFailureEntry&) const = default;
};

// The entry of a refused configuration: `headline` is the failure page's
// headline for it, which opens the full error text.
LocalRuleFailureEntry failureEntryOf(const CoreConfigError& error, quint64 version, const QString& headline);

struct FailureRuleSectionPorts {
  // The failure state still has this entry, with its generation, as the current one.
  std::function<bool(const LocalRuleFailureEntry&)> isCurrentEntry;
  // The failure the page was opened for is still the current failure.
  std::function<bool()> failureStillValid;
  std::function<std::optional<qint64>()> currentProfileId;
  // Pauses every custom rule until the next start; true when it was saved.
  std::function<QCoro::Task<bool>(std::function<bool()> isCurrent)> pauseCustomRules;
  // Opens the customer-service chat; true when it opened.
  std::function<QCoro::Task<bool>()> openSupport;
  // Opens the device's rule check (showLocalRulesMaintenance over the database).
  std::function<QCoro::Task<>(LocalRuleFailureContext, QPointer<QWidget>)> openMaintenance;
  // The apply's authentication generation is the current one and the
  // sign-in is active (pause), or not invalidated (check and copy).
  std::function<bool(int64_t authOwner)> authActive;
  std::function<bool(int64_t authOwner)> authCurrent;
  // The settings the DNS repair reads and changes, and their save.
  std::function<bool()> overrideDns;
  std::function<ClashConfig()> coreOverrides;
  std::function<void(bool)> setOverrideDns;
  std::function<void(ClashConfig)> setCoreOverrides;
  std::function<QCoro::Task<bool>()> saveSettings;
  // Calls `changed` whenever the override switch or the overrides change,
  // for as long as the answer is held.
  std::function<std::shared_ptr<void>(std::function<void()> changed)> watchDnsSettings;
  QV_PORTS(isCurrentEntry, failureStillValid, currentProfileId, pauseCustomRules, openSupport, openMaintenance,
           authActive, authCurrent, overrideDns, coreOverrides, setOverrideDns, setCoreOverrides, saveSettings,
           watchDnsSettings)
};

class FailureRuleSection : public QWidget {
  Q_OBJECT
 public:
  FailureRuleSection(LocalRuleFailureEntry entry, FailureRuleSectionPorts ports, QWidget* parent = nullptr);

  // The page moved on to another failure.
  void setEntry(LocalRuleFailureEntry entry);
  const LocalRuleFailureEntry& entry() const { return entry_; }
  bool busy() const { return busy_; }
  QString statusText() const;

  // pause: "暂停全部自定义规则"; otherwise the check of the added rules.
  static QCoro::Task<> runMaintenance(QPointer<FailureRuleSection> section, bool pause);
  static QCoro::Task<> openSupport(QPointer<FailureRuleSection> section);
  // The DNS repair button: confirm, change, save; with a repair pending it
  // only saves again.
  static QCoro::Task<> repairDns(QPointer<FailureRuleSection> section);
  const std::optional<DnsRepair>& pendingRepair() const { return pending_; }
  // The labels of the buttons shown, top to bottom.
  QStringList shownActions() const;
  // The dialog "完整配置错误" with its copy button.
  static QCoro::Task<> showFullError(QPointer<FailureRuleSection> section);
  // The copy button of that dialog; the dialog's status line is `status`.
  void copyErrorDetails(QLabel* status);

 signals:
  void changed();

 private:
  enum class AuthRule { none, active, current };
  std::function<bool()> currencyCheck(const LocalRuleFailureEntry& entry, AuthRule auth = AuthRule::none) const;
  std::optional<DnsRepair> computedRepair() const;
  // Which buttons show, and the DNS button's label.
  void refreshButtons();
  void setBusy(bool busy);
  void tell(const QString& text);

  LocalRuleFailureEntry entry_;
  FailureRuleSectionPorts ports_;
  bool busy_ = false;
  QLabel* status_ = nullptr;
  QList<QPushButton*> buttons_;
  QPushButton* dnsButton_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* checkButton_ = nullptr;
  QPushButton* supportButton_ = nullptr;
  std::optional<DnsRepair> pending_;
  std::shared_ptr<void> settingsWatch_;
};

}  // namespace quorvex
