#pragma once
// The profiles page: one card per profile in a grid, the add sheet with its
// three ways in, the refresh of every profile (one batch at a time) and the
// sort sheet. Signed in, the service manages the line configuration: only
// the managed profile shows, its card has no menu, and the refresh fetches
// the account's subscription.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "models/profile.h"
#include "profiles/profile_imports.h"
#include "screens/profiles/profile_order_sheet.h"
#include "state/state_holder.h"
#include "ui_common/views/coalesced_call.h"

class QGridLayout;

namespace quorvex {

class PageScaffold;
class StateContainer;
struct PopupMenuItemSpec;

struct ProfilesPagePorts {
  std::function<bool()> isSignedIn;
  std::function<std::optional<qint64>()> managedProfileId;
  // Downloads the profile again and stores it (the list and its row);
  // throws the refresh's error.
  std::function<QCoro::Task<void>(Profile)> refreshProfile;
  // Applies the selected profile again after a pause.
  std::function<void()> applyLater;
  // The signed-in refresh: the account's subscription; the toast to show.
  std::function<QCoro::Task<QString>()> refreshManaged;
  std::function<QCoro::Task<void>()> importFromQrImage;
  std::function<QCoro::Task<void>()> importFromFile;
  std::function<QCoro::Task<void>()> importFromUrl;
  std::function<QCoro::Task<bool>(qint64 id)> deleteProfile;
  std::function<bool(Profile)> copyLink;
  // Asks where and writes the profile's stored text there.
  std::function<QCoro::Task<void>(Profile)> exportProfile;
  // Upsert, row, and current when none is.
  std::function<QCoro::Task<void>(Profile)> saveProfile;
  // Checks the bytes with the core and stores them as the profile's text.
  std::function<QCoro::Task<Profile>(Profile, QByteArray)> writeProfileFile;
  // A replacement text chosen by the user, bounded; none when cancelled.
  std::function<QCoro::Task<std::optional<QByteArray>>()> pickProfileFile;
  std::function<QCoro::Task<std::optional<ProfileFileInfo>>(qint64 id)> fileLine;
  // The profile's stored text; none when it has none.
  std::function<QCoro::Task<std::optional<QByteArray>>(qint64 id)> readProfileText;
  // Shows a page above the current one (the editor); it pops itself.
  std::function<void(QWidget* page)> pushPage;
  ProfileOrderWriter writeOrder;
  std::function<void(QString)> showToast;
  // The failures of a batch refresh: (title, message) rows.
  std::function<void(QList<std::pair<QString, QString>>)> showUpdateFailures;
  // The configuration an apply would build for the profile, as YAML; throws.
  std::function<QCoro::Task<QString>(qint64 id)> previewText;
  // Pushes the profile's override page.
  std::function<void(qint64 id)> openOverride;
  // Reads profile text with the one YAML reader before it is stored: the
  // reader's message when it refuses the text.
  std::function<QCoro::Task<std::optional<QString>>(QByteArray)> checkProfileText;
  QV_PORTS(isSignedIn, managedProfileId, refreshProfile, applyLater, refreshManaged, importFromQrImage,
           importFromFile, importFromUrl, deleteProfile, copyLink, exportProfile, saveProfile, writeProfileFile,
           pickProfileFile, fileLine, readProfileText, pushPage, writeOrder, showToast, showUpdateFailures,
           previewText, openOverride, checkProfileText)
};

// "profile_" followed by the id: the card's updating flag.
QString profileUpdatingKey(qint64 id);

// The entries of a card's menu; none for the managed profile. The labels
// are localized; `actions` runs an entry by its key.
QList<PopupMenuItemSpec> profileCardMenu(const Profile& profile, std::function<void(QString key)> run);
// The keys of the menu's entries, sub-menu entries as "more/<key>".
QStringList profileCardMenuKeys(const Profile& profile);

// Refreshes one profile with its updating flag shown; a signed-in account
// refreshes only its managed profile. The flag is cleared in every case and
// an error is passed on.
QCoro::Task<void> refreshOneProfile(StateContainer* state, ProfilesPagePorts ports, Profile profile);

class ProfileCard : public QWidget {
  Q_OBJECT
 public:
  ProfileCard(StateContainer& state, Profile profile, bool selected, bool signedIn, bool managed,
              std::function<void(QString key)> onAction, std::function<void()> onSelect,
              QWidget* parent = nullptr);
  const Profile& profile() const { return profile_; }
  bool hasMenu() const { return menuButton_ != nullptr; }
  QWidget* menuButton() const { return menuButton_; }
  bool showsProgress() const;
  void openMenu();

 private:
  void showBusy(bool busy);
  Profile profile_;
  std::function<void(QString)> onAction_;
  QWidget* menuButton_ = nullptr;
  QWidget* spinner_ = nullptr;
  ListenHandle busyWatch_;
};

class ProfilesPage : public QWidget {
  Q_OBJECT
 public:
  ProfilesPage(StateContainer& state, ProfilesPagePorts ports, QWidget* parent = nullptr);

  PageScaffold* scaffold() const { return scaffold_; }
  QList<ProfileCard*> cards() const;
  ProfileCard* cardFor(qint64 id) const;
  // The ids shown: signed out every profile, signed in only the managed one.
  QList<qint64> visibleIds() const;
  // The bar's actions by name ("sync", "sort"), none when not shown.
  QWidget* action(const QString& name) const;
  bool hasAddButton() const;

  // The bar's refresh: every URL profile at once (signed out; a second call
  // while one runs does nothing) or the account's subscription.
  QCoro::Task<void> refreshAll();
  bool batchRunning() const { return *batchRunning_; }
  // A card's menu entry by key ("edit", "sync", "more/exportFile", …).
  void runCardAction(qint64 id, const QString& key);
  void openAddSheet();
  void refreshView();

 signals:
  // The edit sheet of a profile was opened (for the tests).
  void editOpened(QWidget* sheet);

 private:
  void rebuild();
  void openEdit(const Profile& profile);

  StateContainer& state_;
  ProfilesPagePorts ports_;
  PageScaffold* scaffold_;
  QWidget* grid_;
  QGridLayout* gridLayout_;
  QHash<QString, QPointer<QWidget>> actions_;
  QPointer<QWidget> fab_;
  std::shared_ptr<bool> batchRunning_ = std::make_shared<bool>(false);
  QList<ListenHandle> watches_;
  CoalescedCall rebuildLater_{this, [this] { rebuild(); }};
  int columns_ = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quorvex
