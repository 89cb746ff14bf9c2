#pragma once
// The user's own rules on this machine: the pause banner, the introduction
// with its count, the internal-network entry, the rules whose format is
// wrong, and the direct, proxy and block sections. Every change schedules
// one forced, silent re-apply 400 ms after the last; leaving the page with
// one pending runs it at once, so no change waits for an unrelated apply.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"
#include "profiles/user_rule_checks.h"
#include "screens/rules/rules_dialogs.h"
#include "screens/rules/user_rule_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/partwise_build.h"

class QLabel;
class QVBoxLayout;

namespace quorvex {

class PageMessageBar;
class RuleSectionView;
struct RuleRowActions;
class SwitchControl;
class Timer;
class UserRuleService;
struct ParsedRuleText;

struct CustomRulesPorts {
  // The forced, silent apply of the selected profile.
  std::function<void()> applyProfile;
  std::function<FindProcessMode()> findProcessMode;
  std::function<void(FindProcessMode)> setFindProcessMode;
  // TUN and the system proxy's bypass list, for the local-range warning.
  std::function<DesktopLanFacts()> desktopLan;
  // A page above this one (bulk add).
  std::function<void(QWidget*)> pushPage;
  std::function<void()> openInternalNetwork;
  QV_PORTS(applyProfile, findProcessMode, setFindProcessMode, desktopLan, pushPage, openInternalNetwork)
};

inline constexpr std::chrono::milliseconds kRulesApplyDelay{400};

// Built ahead of its push, it takes a turn for each card.
class CustomRulesPage : public PageScaffold, public PartwiseBuild {
  Q_OBJECT
 public:
  CustomRulesPage(UserRuleService& service, CustomRulesPorts ports, QWidget* parent = nullptr);
  ~CustomRulesPage() override;

  bool advancedMode() const { return advanced_; }
  void setAdvancedMode(bool on);
  bool applyPending() const { return dirty_; }
  PageMessageBar* messageBar() const { return bar_; }
  RuleSectionView* section(UserRuleTarget target) const;
  RuleSectionView* errorSection() const { return errors_; }
  QLabel* countLine() const { return count_; }
  QWidget* pauseBanner() const { return banner_; }

  // The page's handlers, as its views call them.
  QCoro::Task<> addToTarget(UserRuleTarget target, std::optional<UserRuleMatch> preset = std::nullopt);
  QCoro::Task<> editRule(UserRule rule);
  QCoro::Task<> switchRule(UserRule rule, bool enabled);
  QCoro::Task<> confirmDelete(UserRule rule);
  QCoro::Task<> reorder(UserRuleTarget target, std::vector<int64_t> ids);
  QCoro::Task<> setPaused(bool paused);
  QCoro::Task<> confirmClearAll();
  QCoro::Task<> copyExport();
  QCoro::Task<> showCoreRulePreview();
  QCoro::Task<> showExamples();
  QCoro::Task<> startWizard();
  void bulkAdd(UserRuleTarget defaultTarget);
  // What bulk add hands back.
  QCoro::Task<> addParsed(ParsedRuleText parsed);
  void openMenu();
  void scheduleRulesApply();
  void showMessage(const QString& text);

  // The dialogs the handlers ask; tests answer them.
  std::function<QCoro::Task<bool>(QString warning)> confirmRisk;
  std::function<QCoro::Task<std::optional<bool>>(QString title, QString text, QString confirm)> confirm;
  std::function<QCoro::Task<std::optional<UserRule>>(UserRuleDialogSpec)> ruleDialog;
  // Bulk add's answer to the risk review: true keeps all, false drops the risky lines.
  std::function<QCoro::Task<std::optional<bool>>(std::vector<std::pair<ParsedRuleLine, QString>>)> reviewRisky;
  std::function<QCoro::Task<std::optional<RuleWizardChoice>>()> wizard;

 private:
  void rebuild();
  std::vector<std::function<void()>> rebuildParts();
  RuleRowActions rowActions();
  // The rows alone, when the page's shape (sections shown, error card,
  // empty placeholders) stays; answers false when a rebuild is needed.
  bool refreshRows();
  void rebuildBanner();
  void ensureProcessLookup();
  QCoro::Task<bool> riskAccepted(UserRule candidate);

  UserRuleService& service_;
  CustomRulesPorts ports_;
  bool advanced_ = false;
  bool dirty_ = false;
  std::unique_ptr<Timer> timer_;
  QVBoxLayout* column_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* bannerTitle_ = nullptr;
  QLabel* bannerSubtitle_ = nullptr;
  SwitchControl* bannerSwitch_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorTitle_ = nullptr;
  RuleSectionView* errors_ = nullptr;
  struct Section {
    UserRuleTarget target;
    RuleSectionView* view = nullptr;
    QWidget* empty = nullptr;
  };
  bool builtAdvanced_ = false;
  std::vector<Section> sections_;
  PageMessageBar* bar_ = nullptr;
  std::vector<std::shared_ptr<void>> subscriptions_;
};

}  // namespace quorvex
