#pragma once
// The rules pages in the running client: the custom rules page with its
// ports (the forced, silent apply, process lookup, the local-range facts)
// and the page of added rules, each opened on the navigator it is given.
//
//   rules_ = composeRules(context, controller_, [this](QWidget* p) { shell_->pushSubPage(p); });
//   toolsPorts.openCustomRules = rules_->openCustomRules;
#include <functional>
#include <QtGlobal>
#include <memory>

class QWidget;

namespace quorvex {

class AppContext;
class AppController;

class RuleStates;
struct CoordinatorState;

struct RulesComposition {
  RulesComposition();
  ~RulesComposition();
  std::function<void()> openCustomRules;
  // The global added rules.
  std::function<void()> openAddedRules;
  // One profile's added rules, with its switches of the global ones.
  std::function<void(qint64 profileId)> openProfileAddedRules;
  // The actions panel of a start that ended on a refused configuration
  // (the failure page shows it under the error).
  std::function<QWidget*(const CoordinatorState& failed)> configFailurePanel;
  // The same view, for a page that shows it as one of its sections.
  std::function<QWidget*(qint64 profileId)> makeProfileAddedRules;
  // Feeds the rule holders the pages show.
  std::unique_ptr<RuleStates> states;
};

// `subPageParent` names where `pushPage` will put the custom rules page, so
// it is built there (none: built on its own).
std::unique_ptr<RulesComposition> composeRules(AppContext& context, std::weak_ptr<AppController> controller,
                                               std::function<void(QWidget*)> pushPage,
                                               std::function<QWidget*()> subPageParent = {});

}  // namespace quorvex
