// Photographs the desktop shell: wide (1100×760) and narrow (560×720), a
// sub-page beside the rail, the safe-exit screen and the settings-recovery
// banner, in Chinese and English.
//
//   quorvex_shell_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "models/profile.h"
#include "shell/exit/safe_exit_page.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_host.h"
#include "shell/navigation/page_navigator.h"
#include "shell/navigation/settings_recovery_notice.h"
#include "shell_shot_pages.h"
#include "shot_program.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// One picture: name starts its file name, and decorate brings the shown shell into the wanted
// state just before the picture is taken.
struct Shot {
  const char* name;
  std::function<void(MainWindow&, AppShell&, StateContainer&)> decorate;
};

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  const QString& out = program.out();

  const QList<Shot> shots = {
      {"shell", [](MainWindow&, AppShell&, StateContainer&) {}},
      {"shell_tools",
       [](MainWindow&, AppShell& shell, StateContainer&) { shell.toPage(PageLabel::tools); }},
      {"shell_subpage",
       [](MainWindow&, AppShell& shell, StateContainer&) {
         shell.toPage(PageLabel::tools);
         // Lets the tab change run first, so the sub-page is pushed once tools is the current
         // page.
         shots::settle(50);
         shell.pushSubPage(shots::shellSubPage());
       }},
      {"shell_recovery_banner",
       [](MainWindow&, AppShell&, StateContainer&) {
         AppContext::current().service<SettingsRecoveryNotice>().report(
             {{QStringLiteral("networkProps"), true}});
       }},
      {"safe_exit", [](MainWindow& window, AppShell&,
                       StateContainer&) { window.rootNavigator()->push(new SafeExitPage, false); }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    const QSize size = variant.size;
    for (const Shot& shot : shots) {
      // The recovery notice lives in the application context, not in the window. Without this
      // removal the report made for shell_recovery_banner would still be there for safe_exit and
      // for the next variant.
      AppContext::current().remove<SettingsRecoveryNotice>();
      // Each shot gets its own state, derived state and window. Locals are destroyed in reverse
      // order, so the window goes before the two state objects that were handed to its shell.
      StateContainer state;
      state.profilesProvider.set({Profile{}});
      DerivedState derived(state);
      MainWindow window;
      ShellPorts ports;
      // The factory is stored in the shell's ports and called when the shell wants a page, so it
      // carries its own copy of the size.
      ports.pageFactory = [size = size](PageLabel page, QWidget*) {
        return shots::shellPage(memberName(page), size);
      };
      ports.updateBadge = [] { return true; };
      auto* shell = new AppShell(state, derived, std::move(ports));
      window.rootNavigator()->setRoot(shell);
      window.resize(size);
      window.show();
      shots::settle(100);
      shot.decorate(window, *shell, state);
      shots::settle();
      // A narrow page change fades in: shoot the settled page.
      for (int i = 0; i < 200 && shell->pageHost()->jumpActive(); ++i) {
        // The sleep lets clock time pass for the fade while settle handles the events. The loop is
        // bounded at 200 rounds, about one second of sleep, after which the picture is taken even
        // if the jump is still active.
        QThread::msleep(5);
        shots::settle();
      }
      // The shell's names put the size before the language.
      const QString file = QStringLiteral("%1/%2_%3_%4.png")
                               .arg(out, QString::fromLatin1(shot.name), variant.label,
                                    QString::fromLatin1(variant.lang));
      // Uses saveFile because save would build the name through shotFile, with the language first:
      // here the dark wide tools page becomes shell_tools_wide_dark_en.png, there it would be
      // shell_tools_en_wide_dark.png.
      program.saveFile(&window, file);
    }
  });
  return program.finish();
}
