// Photographs the install-config question and the URL dialog over the
// sign-in page (where a signed-out user meets them), in Chinese and English,
// wide (1100×760) and narrow (560×720).
//
//   quorvex_profiles_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "profiles/profile_imports.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/signin/login_page.h"
#include "shot_program.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

struct Shot {
  const char* name;
  std::function<void(QWidget* window, ProfileImports* imports)> open;
};

InputDialogView* urlDialog(QWidget* window) {
  const QList<DialogRoute*> routes = DialogRoute::openRoutes(window);
  return routes.isEmpty() ? nullptr : routes.last()->findChild<InputDialogView*>();
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  ProfileImports* imports = &context.service<ProfileImports>();

  const QList<Shot> shots = {
      {"install_config_dialog",
       [](QWidget* window, ProfileImports* imports) {
         auto asking = handleInstallConfigLink(
             QStringLiteral("https://sub.example.com/api/v1/client/"
                            "subscribe?token=7f3c9a1e5b2d4c6f8a0e&flag=meta"),
             imports, false, window);
         Q_UNUSED(asking);
       }},
      {"import_url_dialog",
       [](QWidget* window, ProfileImports* imports) {
         auto asking = importProfileFromUrlDialog(imports, window);
         Q_UNUSED(asking);
       }},
      {"import_url_dialog_refused",
       [](QWidget* window, ProfileImports* imports) {
         auto asking = importProfileFromUrlDialog(imports, window);
         Q_UNUSED(asking);
         shots::settle();
         if (InputDialogView* view = urlDialog(window)) {
           view->field()->setText(QStringLiteral("sub.example.com/subscribe"));
           view->submit();
         }
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    const QSize size = variant.size;
    for (const Shot& shot : shots) {
      QWidget* window = shots::makeWindow(size, new LoginPage([] {}, {}));
      context.service<DialogHostService>().setWindow(window);
      window->show();
      shots::settle(120);
      shot.open(window, imports);
      shots::settle(350);
      program.save(window, QLatin1String(shot.name), variant);
      shots::disposeWindow(window);
    }
  });
  return program.finish();
}
