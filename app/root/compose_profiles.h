#pragma once
// The profiles area in the running client: the one file chooser over the
// main window, and the profiles page pushed on the tools tab, reached from
// the imports ("show the profiles page") and from the tools page's row.
//
//   installFilePicker(context, &window);               // before any page asks for it
//   profiles_ = composeProfiles(context, controller_, window_, [this] { return shell_.data(); },
//                               [this](qint64 id) { return rules_->makeProfileAddedRules(id); });
//   ports.showProfilesPage = profiles_->openProfiles;
#include <QWidget>
#include <functional>
#include <memory>

namespace quorvex {

class AppContext;
class AppController;
class AppShell;
class FilePickerService;
class ScriptStore;
class StateContainer;
struct ProfilesPagePorts;

// The process's file chooser on the session bus; its Qt dialog stands over
// `window`.
FilePickerService& installFilePicker(AppContext& context, QWidget* window);

struct ProfilesComposition {
  ProfilesComposition();
  ~ProfilesComposition();
  // Closes the routes over the shell, switches to the tools tab and pushes
  // the profiles page there.
  std::function<void()> openProfiles;
  // The page itself, for a caller that pushes it on its own navigator.
  std::function<QWidget*()> makeProfilesPage;
  // The scripts page (the advanced settings' row) and a profile's override
  // page, pushed on the shell.
  std::function<void()> openScripts;
  std::function<void(qint64 profileId)> openOverride;
  // The override scripts' rows and files; feeds the scripts state.
  std::unique_ptr<ScriptStore> scripts;
};

// The page's ports joined to the imports, the profile list, the file
// chooser, the subscription service and the controller's apply.
ProfilesPagePorts composeProfilesPagePorts(AppContext& context, std::weak_ptr<AppController> controller,
                                           QWidget* window, std::function<void(QWidget*)> pushPage,
                                           std::function<void(qint64)> openOverride);

// `addedRules` gives a profile's added-rules view, the override page's
// standard section (the rules composition's).
std::unique_ptr<ProfilesComposition> composeProfiles(AppContext& context, std::weak_ptr<AppController> controller,
                                                     QWidget* window, std::function<AppShell*()> shell,
                                                     std::function<QWidget*(qint64)> addedRules);

}  // namespace quorvex
