#pragma once
// The rules pages in the running client: the custom rules page with its
// ports (the forced, silent apply, process lookup, the local-range facts)
// and the page of added rules, each opened on the navigator it is given.
//
//   rules_ = composeRules(context, controller_, [this](QWidget* p) { shell_->pushSubPage(p); });
//   toolsPorts.openCustomRules = rules_->openCustomRules;
#include <functional>
#include <memory>

class QWidget;

namespace quorvex {

class AppContext;
class AppController;

struct RulesComposition {
  std::function<void()> openCustomRules;
  std::function<void()> openAddedRules;
};

std::unique_ptr<RulesComposition> composeRules(AppContext& context, std::weak_ptr<AppController> controller,
                                               std::function<void(QWidget*)> pushPage);

}  // namespace quorvex
