#include "root/compose_profiles.h"

#include <QClipboard>
#include <QImage>

#include "account/auth_service.h"
#include "account/login_first.h"
#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "l10n/localized_message.h"
#include "profiles/profile_http.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "root/root_gate.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/profiles/profile_texts.h"
#include "screens/profiles/profiles_page.h"
#include "shell/desktop/file_picker.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_navigator.h"
#include "state/app_controller.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {
namespace {

// A QR image is a photo or a screenshot, never near this size.
constexpr qint64 kMaxQrImageBytes = 16LL * 1024 * 1024;

QCoro::Task<void> refreshStored(ProfileList* list, Profile profile) {
  auto updating = updateProfileFromUrl(std::move(profile));
  Profile fresh = co_await std::move(updating);
  if (list) co_await list->upsertProfileAndPersist(std::move(fresh));
}

QCoro::Task<QString> refreshManagedText(SubscriptionService* subscriptions) {
  auto fetching = fetchManagedConfig(subscriptions);
  const ConfigFetchOutcome outcome = co_await std::move(fetching);
  if (outcome.error) co_return QStringLiteral("刷新失败: ") + *outcome.error;
  switch (outcome.applyState) {
    case ApplyObservation::applied: co_return QStringLiteral("配置已更新");
    case ApplyObservation::notApplied: co_return QStringLiteral("配置已下载，但这次没能应用，请稍后重试");
    case ApplyObservation::indeterminate:
    case ApplyObservation::notObserved: break;
  }
  co_return QStringLiteral("配置已保存，应用状态待确认");
}

QCoro::Task<void> importFile(FilePickerService* picker, ProfileImports* imports) {
  auto picking = picker->pickFile(true, kMaxProfileBodyBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return;
  auto importing = imports->importProfileFromFile(picked->name, picked->content.value_or(QByteArray()));
  co_await std::move(importing);
}

QCoro::Task<void> importQr(FilePickerService* picker, ProfileImports* imports) {
  auto picking = picker->pickFile(true, kMaxQrImageBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return;
  auto importing = imports->importProfileFromQrImage(QImage::fromData(picked->content.value_or(QByteArray())));
  co_await std::move(importing);
}

QCoro::Task<void> importUrl(ProfileImports* imports, QPointer<QWidget> window) {
  auto asking = importProfileFromUrlDialog(imports, window);
  co_await std::move(asking);
}

QCoro::Task<void> exportProfile(FilePickerService* picker, Profile profile) {
  auto reading = exportProfileBytes(profile.id);
  const std::optional<QByteArray> bytes = co_await std::move(reading);
  if (!bytes) throw std::runtime_error(localizedMessage(QStringLiteral("The profile has no stored file"),
                                                        QStringLiteral("profileFileMissing"))
                                           .toStdString());
  auto saving = picker->saveFile(profileDisplayTitle(profile) + QStringLiteral(".yaml"), *bytes);
  co_await std::move(saving);
}

QCoro::Task<std::optional<QByteArray>> pickProfileText(FilePickerService* picker) {
  auto picking = picker->pickFile(true, kMaxProfileBodyBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return std::nullopt;
  co_return picked->content.value_or(QByteArray());
}

QCoro::Task<std::optional<ProfileFileLine>> fileLineOf(qint64 id) {
  auto reading = loadProfileFileInfo(id);
  const std::optional<ProfileFileInfo> info = co_await std::move(reading);
  if (!info) co_return std::nullopt;
  co_return ProfileFileLine{info->size, info->lastModified};
}

void showFailures(QPointer<QWidget> window, QList<std::pair<QString, QString>> rows) {
  QStringList lines;
  for (const auto& [title, message] : rows) lines << title + QStringLiteral(": ") + message;
  auto showing = showTipDialog(window, lines.join(u'\n'), nullptr, localizedMessage("tip", "tip"), false);
  Q_UNUSED(showing);
}

}  // namespace

FilePickerService& installFilePicker(AppContext& context, QWidget* window) {
  auto& picker = context.install<FilePickerService>(std::make_unique<FilePickerService>());
  picker.setWindow(window);
  return picker;
}

ProfilesPagePorts composeProfilesPagePorts(AppContext& context, std::weak_ptr<AppController> controller,
                                           QWidget* window, std::function<void(QWidget*)> pushPage) {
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
  ports.refreshProfile = [ctx](Profile profile) { return refreshStored(connectedProfileList(*ctx), std::move(profile)); };
  ports.applyLater = [controller] {
    if (auto c = controller.lock()) c->applyProfileDebounce();
  };
  ports.refreshManaged = [subscriptions] { return refreshManagedText(subscriptions); };
  ports.importFromQrImage = [picker, imports] { return importQr(picker, imports); };
  ports.importFromFile = [picker, imports] { return importFile(picker, imports); };
  ports.importFromUrl = [imports, host] { return importUrl(imports, host); };
  ports.deleteProfile = [imports](qint64 id) { return imports->deleteProfileAction(id); };
  ports.copyLink = [imports](Profile profile) { return imports->copyProfileLinkAction(profile); };
  ports.exportProfile = [picker](Profile profile) { return exportProfile(picker, std::move(profile)); };
  ports.saveProfile = [ctx](Profile profile) -> QCoro::Task<void> {
    if (ProfileList* list = connectedProfileList(*ctx)) return list->saveProfileAndSelectIfNone(std::move(profile));
    throw std::runtime_error("the profile list is not connected");
  };
  ports.writeProfileFile = [](Profile profile, QByteArray bytes) {
    return writeValidatedProfileFile(std::move(profile), std::move(bytes));
  };
  ports.pickProfileFile = [picker] { return pickProfileText(picker); };
  ports.fileLine = [](qint64 id) { return fileLineOf(id); };
  ports.readProfileText = [](qint64 id) { return readStoredProfileText(id); };
  ports.pushPage = std::move(pushPage);
  ports.writeOrder = databaseProfileOrderWriter(*db);
  ports.showToast = [](QString text) { showToast(text); };
  ports.showUpdateFailures = [host](QList<std::pair<QString, QString>> rows) { showFailures(host, std::move(rows)); };
  context.require<PortAudit>().check(QStringLiteral("ProfilesPagePorts"), ports);
  return ports;
}

std::unique_ptr<ProfilesComposition> composeProfiles(AppContext& context, std::weak_ptr<AppController> controller,
                                                     QWidget* window, std::function<AppShell*()> shell) {
  auto composition = std::make_unique<ProfilesComposition>();
  AppContext* ctx = &context;
  QPointer<QWidget> host(window);
  auto push = [shell](QWidget* page) {
    if (AppShell* current = shell ? shell() : nullptr) current->pushSubPage(page);
  };
  composition->makeProfilesPage = [ctx, controller, host, push]() -> QWidget* {
    auto c = controller.lock();
    if (!c) return nullptr;
    return new ProfilesPage(c->state(), composeProfilesPagePorts(*ctx, controller, host.data(), push));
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
