// Photographs the kit: the scheme swatches, the empty states, two gallery
// pages, a toast, the dialogs, a menu and the sheets, in Chinese and
// English, wide (1100×760) and narrow (560×720).
//
//   quorvex_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/localized_message.h"
#include "shot_program.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/sheets.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"

using namespace quorvex;

namespace {

// Runs a table of named shots once for each variant the shot program hands out. A shot builds its
// page in a new window, may then decorate that window, and is saved under its name. Decorations
// open real toasts, dialogs, menus and sheets, so they run only once the window is shown and has
// settled. The dialogs' tasks are kept in main, which outlives every window. Most texts are looked
// up while a page or decoration is being built, not when the table is, so they can follow the
// variant's language.
QString tr(const char* english, const char* key) {
  return localizedMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

// A sub-menu with a disabled last entry.
QList<PopupMenuItemSpec> sortMenu() {
  // The first two entries carry an empty callback so that they count as usable. Only the null
  // callback sets the last one apart.
  return {{tr("Sort by default", "defaultSort"), std::nullopt, [] {}},
          {tr("Sort by delay", "delaySort"), std::nullopt, [] {}},
          {tr("Sort by name", "nameSort"), std::nullopt, nullptr}};
}

// One row of the table. The page function gets the variant's size and returns the window's
// content, while decorate later gets the window itself. A row that ends in {} holds an empty
// std::function, which would throw if called, so the loop tests it first.
struct Shot {
  const char* name;
  std::function<QWidget*(QSize)> page;
  std::function<void(QWidget* window)> decorate;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before any widget is made: Qt widgets need an application object, and main creates no
  // other.
  shots::ShotProgram program(argc, argv);

  // These three lists keep the dialogs' tasks until main returns. Nothing awaits them or reads an
  // answer, because a shot only needs the dialog open. They stand before the table because its
  // lambdas hold references to them.
  std::vector<QCoro::Task<std::optional<bool>>> tips;
  std::vector<QCoro::Task<std::optional<QString>>> inputs;
  std::vector<QCoro::Task<std::optional<KeyValueResult>>> pairs;

  const QList<Shot> shots = {
      {"gallery_swatches", shots::swatchPage, {}},
      {"gallery_empty_states", shots::emptyStatesPage, {}},
      {"gallery_rows", shots::rowsGalleryPage, {}},
      {"gallery_cards", shots::cardsGalleryPage, {}},
      {"gallery_toast", shots::rowsGalleryPage,
       [](QWidget* window) {
         auto* host = new ToastHost(nullptr, window);
         new ToastOverlay(host, window);
         // The message and its action label are literals, not looked-up texts, so they stay
         // Chinese in the English pictures too.
         host->addToast(QStringLiteral("配置已下载，但这次没能应用，请稍后重试"),
                        ToastAction{QStringLiteral("重试"), [] {}}, true);
       }},
      {"gallery_dialog_tip", shots::rowsGalleryPage,
       [&](QWidget* window) {
         // Both the sentence and the word put in for {x} are looked up, so the two change language
         // together.
         tips.push_back(showTipDialog(
             window, localizedMessage("Are you sure you want to delete the current {x}?",
                                      "deleteTip", {tr("Profile", "profile")})));
       }},
      {"gallery_dialog_input", shots::rowsGalleryPage,
       [&](QWidget* window) {
         // The starting value is malformed on purpose and validateOnOpen is set, so the error
         // shows without any typing.
         InputDialogSpec spec{.title = tr("Test url", "testUrl"),
                              .value = QStringLiteral("htp:/generate_204"),
                              .resetValue = QStringLiteral("https://www.gstatic.com/generate_204"),
                              .maxLength = 2048,
                              .validateOnOpen = true};
         spec.validator = [](const QString& t) -> std::optional<QString> {
           if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://")))
             return std::nullopt;
           return localizedMessage("{x} must be a url", "urlTip", {tr("Test url", "testUrl")});
         };
         inputs.push_back(showInputDialog(spec, window));
       }},
      {"gallery_dialog_key_value", shots::rowsGalleryPage,
       [&](QWidget* window) {
         KeyValueDialogSpec spec{
             .title = tr("Add Hosts", "hostsDesc"),
             .keyField = KeyValueFieldSpec{QStringLiteral("nas.lan"), tr("Key", "key"), {}},
             .valueField = {QString(), tr("Value", "value"), {}}};
         pairs.push_back(showKeyValueDialog(spec, window));
         // Gives the dialog time to appear, since findChild on the next line finds only a view
         // that already sits under the window. Confirm then runs with the key "nas.lan" and an
         // empty value.
         shots::settle(50);
         if (auto* view = window->findChild<KeyValueDialogView*>()) view->confirm();
       }},
      {"gallery_menu", shots::rowsGalleryPage,
       [](QWidget* window) {
         // Relies on the rows page having a QToolButton with this object name. Renaming it there
         // breaks both menu shots.
         auto* anchor = window->findChild<QToolButton*>(QStringLiteral("pageMore"));
         const QList<PopupMenuItemSpec> sortChildren = sortMenu();
         // The entries differ on purpose: Sort has children instead of a callback, Export file has
         // neither, and Delete sets the fourth field, which Sort must spell out as false to reach
         // its children.
         openPopupMenu(anchor,
                       {{tr("Edit", "edit"), IconName::edit, [] {}},
                        {tr("Copy link", "copyLink"), IconName::copy, [] {}},
                        {tr("Sort", "sort"), IconName::rule, nullptr, false, sortChildren},
                        {tr("Export file", "exportFile"), IconName::add, nullptr},
                        {tr("Delete", "delete"), IconName::remove, [] {}, true}},
                       QPoint(-180, 34));
       }},
      {"gallery_menu_submenu", shots::rowsGalleryPage,
       [](QWidget* window) {
         auto* anchor = window->findChild<QToolButton*>(QStringLiteral("pageMore"));
         const QList<PopupMenuItemSpec> sortChildren = sortMenu();
         auto* route =
             openPopupMenu(anchor,
                           {{tr("Edit", "edit"), IconName::edit, [] {}},
                            {tr("Sort", "sort"), IconName::rule, nullptr, false, sortChildren}},
                           QPoint(-180, 34));
         auto* panel = route->findChild<PopupMenuPanel*>();
         // Index 1 is Sort, after Edit at 0. An entry added above it in this menu means changing
         // the index.
         panel->openSubMenu(panel->visibleRows()[1]->spec());
       }},
      {"gallery_sheet_bottom", shots::rowsGalleryPage,
       [](QWidget* window) {
         auto* body = new QWidget;
         auto* c = new QVBoxLayout(body);
         // Both rows get "tab" as the second option value, so only the first row's two values
         // match. These titles are looked up by key alone, without an English text.
         for (const char* k : {"tab", "list"})
           c->addWidget(
               new ListItem({.title = localizedMessage(QString::fromLatin1(k))},
                            RadioOption{QString::fromLatin1(k), QStringLiteral("tab"), {}}));
         auto* save = new QPushButton(tr("Save", "save"));
         save->setProperty("kind", QStringLiteral("filled"));
         openSheet(window, SheetType::bottomSheet, tr("Layout", "layout"), body, {save});
       }},
      {"gallery_sheet_side", shots::cardsGalleryPage,
       [](QWidget* window) {
         auto* body = new QWidget;
         auto* c = new QVBoxLayout(body);
         c->addWidget(new ListItem(
             {.title = tr("Icon style", "iconStyle"), .subtitle = tr("Standard", "standard")},
             OptionChoiceEditor{}));
         c->addWidget(new ListItem(
             {.title = tr("Sort", "sort"), .subtitle = tr("Sort by delay", "delaySort")},
             OptionChoiceEditor{}));
         c->addWidget(
             new ListItem({.title = tr("Tab animation", "tabAnimation"),
                           .subtitle = tr("Effective only in mobile view", "tabAnimationDesc")},
                          SwitchToggle{true, [](bool) {}}));
         c->addStretch(1);
         openSheet(window, SheetType::sideSheet, tr("Proxies setting", "proxiesSetting"), body);
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const Shot& shot : shots) {
      // Leaves only this variant's pass. If forEachVariant calls again after a failure, that pass
      // ends here at its first shot, and finish() still runs.
      if (program.failed()) return;
      QWidget* window = shots::makeWindow(variant.size, shot.page(variant.size));
      window->setWindowTitle(QStringLiteral("Quorvex"));
      window->show();
      shots::settle(120);
      if (shot.decorate) shot.decorate(window);
      // Waits once more because decorate has just opened something. Saving at once could catch it
      // before it is laid out and painted.
      shots::settle(350);
      program.save(window, QLatin1String(shot.name), variant);
      // By default close() only hides a widget, so the delete is what frees the window and its
      // children. The short wait then lets leftover events run before the next window is built.
      window->close();
      delete window;
      shots::settle(20);
    }
  });
  return program.finish();
}
