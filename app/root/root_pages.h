#pragma once
// The page each navigation label shows in the running client.
#include <functional>
#include <memory>

#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"

class QWidget;

namespace quorvex {

class AppContext;
class AppController;
class ConnectionsSampler;
struct HomeContext;

// What the pages share with the root.
class AccountRefresh;
class AppLifecycleHandler;

struct RootPageDeps {
  // The connections and requests pages' one sampler.
  std::shared_ptr<ConnectionsSampler> sampler;
  HomeContext* home = nullptr;
  // A sub-page of the current page (the shell's navigator).
  std::function<void(QWidget*)> pushSubPage;
  // The shop's visible refresh: the account refresh and the foreground.
  AccountRefresh* accountRefresh = nullptr;
  AppLifecycleHandler* lifecycle = nullptr;
  QV_PORTS(pushSubPage, accountRefresh, lifecycle)
};

// Built inside `parent`; none for a label without a page yet (the shell
// shows its empty page).
QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     const RootPageDeps& deps, QWidget* parent = nullptr);

}  // namespace quorvex
