#include "root/compose_profiles.h"

#include <QClipboard>

#include "account/auth_service.h"
#include "account/login_first.h"
#include "apply/apply_pipeline.h"
#include "apply/config_preview.h"
#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "l10n/localized_message.h"
#include "profiles/profile_http.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_page_flows.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "profiles/script_store.h"
#include "profiles/subscription_service.h"
#include "root/root_gate.h"
#include "screens/profiles/override_page.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/profiles/profile_texts.h"
#include "screens/profiles/profiles_page.h"
#include "screens/profiles/scripts_page.h"
#include "platform/app_paths.h"
#include "platform/file_chooser.h"
#include "secure_storage/time_ordered_id.h"
#include "shell/desktop/file_picker.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_navigator.h"
#include "state/app_controller.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/toast_host.h"

#include <QTimer>

namespace quorvex {
namespace {

QCoro::Task<void> importUrl(ProfileImports* imports, QPointer<QWidget> window) {
  auto asking = importProfileFromUrlDialog(imports, window);
  co_await std::move(asking);
}

// The one profile download: its user agent, time limit, redirect bound and
// body cap; a status outside 2xx is its error.
QCoro::Task<QByteArray> fetchEditorText(QString url) {
  auto getting = getFileResponseForUrl(std::move(url));
  const UrlResponse response = co_await std::move(getting);
  co_return response.body;
}

QCoro::Task<QString> supportFolder() {
  const SharedTask<QString> locating = AppPaths::instance().supportDirPath();
  co_return co_await locating;
}

QCoro::Task<QString> previewOf(AppContext* ctx, qint64 id) {
  auto building = buildPreviewConfigText(&ctx->service<ApplyPipeline>().neighbours(), id);
  co_return co_await std::move(building);
}

void showFailures(QPointer<QWidget> window, QList<std::pair<QString, QString>> rows) {
  QStringList lines;
  for (const auto& [title, message] : rows) lines << title + QStringLiteral(": ") + message;
  auto showing = showTipDialog(window, lines.join(u'\n'), nullptr, localizedMessage("Notice", "tip"), false);
  Q_UNUSED(showing);
}

}  // namespace

FilePickerService& installFilePicker(AppContext& context, QWidget* window) {
  auto& picker = context.install<FilePickerService>(std::make_unique<FilePickerService>());
  picker.setWindow(window);
  return picker;
}

ProfilesPagePorts composeProfilesPagePorts(AppContext& context, std::weak_ptr<AppController> controller,
                                           QWidget* window, std::function<void(QWidget*)> pushPage,
                                           std::function<void(qint64)> openOverride) {
  AuthService* auth = &context.service<AuthService>();
  SubscriptionService* subscriptions = &context.service<SubscriptionService>();
  ProfileImports* imports = &context.service<ProfileImports>();
  FilePickerService* picker = &context.require<FilePickerService>();
  AppDatabase* db = &context.service<AppDatabase>();
  AppContext* ctx = &context;
  QPointer<QWidget> host(window);
  ProfilesPagePorts ports;
  ports.isSignedIn = [auth] { return auth->authState() == AuthState::authenticated; };
  ports.managedProfileId = [subscriptions] { return subscriptions->profileId(); };
  ports.refreshProfile = [ctx](Profile profile) {
    return refreshStoredProfile(connectedProfileList(*ctx), std::move(profile));
  };
  ports.applyLater = [controller] {
    if (auto c = controller.lock()) c->applyProfileDebounce();
  };
  ports.refreshManaged = [subscriptions] { return refreshManagedProfile(subscriptions); };
  ports.importFromQrImage = [picker, imports] { return importChosenQrImage(picker, imports); };
  ports.importFromFile = [picker, imports] { return importChosenProfileFile(picker, imports); };
  ports.importFromUrl = [imports, host] { return importUrl(imports, host); };
  ports.deleteProfile = [imports](qint64 id) { return imports->deleteProfileAction(id); };
  ports.copyLink = [imports](Profile profile) { return imports->copyProfileLinkAction(profile); };
  ports.exportProfile = [picker](Profile profile) {
    return exportProfileToChosenFile(picker, profile.id, profileDisplayTitle(profile) + QStringLiteral(".yaml"));
  };
  ports.saveProfile = [ctx](Profile profile) -> QCoro::Task<void> {
    if (ProfileList* list = connectedProfileList(*ctx)) return list->saveProfileAndSelectIfNone(std::move(profile));
    throw std::runtime_error("the profile list is not connected");
  };
  ports.writeProfileFile = [](Profile profile, QByteArray bytes) {
    return writeValidatedProfileFile(std::move(profile), std::move(bytes));
  };
  ports.pickProfileFile = [picker] { return pickFileBytes(picker, kMaxProfileBodyBytes); };
  ports.fileLine = [](qint64 id) { return loadProfileFileInfo(id); };
  ports.readProfileText = [](qint64 id) { return readStoredProfileText(id); };
  ports.pushPage = std::move(pushPage);
  ports.writeOrder = [db](QList<Profile> changed) { return writeProfileOrders(db, std::move(changed)); };
  ports.showToast = [](QString text) { showToast(text); };
  ports.showUpdateFailures = [host](QList<std::pair<QString, QString>> rows) { showFailures(host, std::move(rows)); };
  ports.previewText = [ctx](qint64 id) { return previewOf(ctx, id); };
  ports.openOverride = std::move(openOverride);
  ports.checkProfileText = [](QByteArray bytes) { return profileTextReadError(std::move(bytes)); };
  context.require<PortAudit>().check(QStringLiteral("ProfilesPagePorts"), ports);
  return ports;
}

ProfilesComposition::ProfilesComposition() = default;
ProfilesComposition::~ProfilesComposition() = default;

std::unique_ptr<ProfilesComposition> composeProfiles(AppContext& context, std::weak_ptr<AppController> controller,
                                                     QWidget* window, std::function<AppShell*()> shell,
                                                     std::function<QWidget*(qint64)> addedRules) {
  auto composition = std::make_unique<ProfilesComposition>();
  AppContext* ctx = &context;
  QPointer<QWidget> host(window);
  auto push = [shell](QWidget* page) {
    if (AppShell* current = shell ? shell() : nullptr) current->pushSubPage(page);
  };
  auto strong = controller.lock();
  if (strong) {
    composition->scripts = std::make_unique<ScriptStore>(strong->state(), context.service<AppDatabase>(), supportFolder);
    composition->scripts->watch();
  }
  ScriptStore* scripts = composition->scripts.get();
  FilePickerService* picker = &context.require<FilePickerService>();
  composition->openScripts = [ctx, controller, scripts, picker, push] {
    auto c = controller.lock();
    if (!c || !scripts) return;
    ScriptsPagePorts ports;
    ports.pushPage = push;
    ports.pickFile = [picker] { return pickFileBytes(picker, kMaxScriptBytes); };
    ports.fetchUrl = [](QString url) { return fetchEditorText(std::move(url)); };
    ports.newId = [] { return nextTimeOrderedId(); };
    ports.showToast = [](QString text) { showToast(text); };
    ctx->service<PortAudit>().check(QStringLiteral("ScriptsPagePorts"), ports);
    push(new ScriptsPage(c->state(), *scripts, std::move(ports)));
  };
  auto openScripts = composition->openScripts;
  composition->openOverride = [ctx, controller, push, openScripts, addedRules](qint64 id) {
    auto c = controller.lock();
    if (!c) return;
    OverridePagePorts ports;
    ports.storeProfile = [ctx](Profile profile) -> QCoro::Task<void> {
      if (ProfileList* list = connectedProfileList(*ctx)) return list->upsertProfileAndPersist(std::move(profile));
      throw std::runtime_error("the profile list is not connected");
    };
    ports.standardSection = [addedRules](qint64 profileId) -> QWidget* {
      QWidget* section = addedRules ? addedRules(profileId) : nullptr;
      // Shown inside the page: no second way back.
      if (auto* frame = qobject_cast<PageScaffold*>(section)) frame->setShowBack(false);
      if (section) section->setMinimumHeight(420);
      return section;
    };
    ports.openScripts = openScripts;
    ports.previewText = [ctx](qint64 profileId) { return previewOf(ctx, profileId); };
    ports.pushPage = push;
    ports.applyAfterLeave = [controller] {
      // After the next frame: the page that goes is drawn away first.
      QTimer::singleShot(0, [controller] {
        if (auto alive = controller.lock()) {
          auto applying = alive->applyProfile({});
          Q_UNUSED(applying);
        }
      });
    };
    ports.showToast = [](QString text) { showToast(text); };
    ctx->require<PortAudit>().check(QStringLiteral("OverridePagePorts"), ports);
    push(new OverridePage(c->state(), id, std::move(ports)));
  };
  auto openOverride = composition->openOverride;
  composition->makeProfilesPage = [ctx, controller, host, push, openOverride]() -> QWidget* {
    auto c = controller.lock();
    if (!c) return nullptr;
    return new ProfilesPage(c->state(), composeProfilesPagePorts(*ctx, controller, host.data(), push, openOverride));
  };
  auto make = composition->makeProfilesPage;
  composition->openProfiles = [make, shell, host] {
    AppShell* current = shell ? shell() : nullptr;
    if (!current) return;
    if (auto* main = qobject_cast<MainWindow*>(host.data()))
      if (main->rootNavigator()->canPop()) main->rootNavigator()->popUntilRoot();
    current->toPage(PageLabel::tools);
    if (QWidget* page = make()) current->pushSubPage(page);
  };
  return composition;
}

}  // namespace quorvex
