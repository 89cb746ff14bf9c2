#pragma once
// The settings and tools screens joined to the running client: the tools
// page and the resources page for their navigation labels, the account
// screens' ports, the ports dialog, and the dashboard's invite and bypass
// entries.
#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <memory>

#include "models/enums/settings_enums.h"

namespace quorvex {

class AppContext;
class AppController;
struct AppResumePorts;
struct HomePorts;

// What the root lends the settings screens.
struct SettingsRootHooks {
  std::function<void(QWidget*)> pushSubPage;
  std::function<QCoro::Task<>()> handleExit;
  // A navigation label's own page (the troubleshooting tools open these).
  std::function<QWidget*(PageLabel)> pageFor;
  // The global hotkeys, none before they are built.
  std::function<class GlobalHotkeys*()> hotkeys;
  // The pages other compositions own, opened from the tools and advanced rows.
  std::function<void()> openProfiles;
  std::function<void()> openCustomRules;
  std::function<void()> openAddedRules;
  std::function<void()> openScripts;
  std::function<void()> openProxyChain;
  // The user centre through the status card's guarded opener (one launch at
  // a time, on the service's web host).
  std::function<void()> openUserCentre;
};

// Fills the account screens' ports and the ports dialog's factory.
void composeSettings(AppContext& context, AppController& controller, SettingsRootHooks hooks);

// The page of `tools` or `resources`, inside `parent`; none for any other
// label.
QWidget* settingsPageFor(AppContext& context, AppController& controller, PageLabel label,
                         const SettingsRootHooks& hooks, QWidget* parent = nullptr);

// The attach step's per-application bypass seam over the controller's state.
std::function<QCoro::Task<>(std::shared_ptr<bool> cancelled)> appBypassSeam(AppController& controller);

// On resume the TUN switch is handed to the running core again when it and
// the core's adapter disagree (after a sleep, say); in agreement nothing is sent.
void composeSettingsResume(AppContext& context, std::weak_ptr<AppController> controller, AppResumePorts& ports);

// The dashboard's invite page and bypass list editor.
void joinSettingsHome(AppContext& context, AppController& controller, HomePorts& ports, SettingsRootHooks hooks);

}  // namespace quorvex
