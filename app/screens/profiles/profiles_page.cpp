/*
 * Shows the profiles as a grid of cards and runs what the user picks on them. Changes of the
 * profile list or the current profile request a rebuild, which replaces the cards and the bar's
 * actions; a card reports a menu key, and runCardAction turns it into a call on the ports. While
 * signed in, the page is limited to the managed profile and offers no adding or sorting. A refresh
 * raises a per-profile flag in the state container, and the card watches that flag to swap its
 * menu for a spinner.
 */
#include "screens/profiles/profiles_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/profiles/profile_edit_sheet.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/profiles/override_page.h"
#include "screens/profiles/profile_texts.h"
#include "state/state_container.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/sheets.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/illustration.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/views/usage_bars.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// Room under the last card so the floating button never covers it.
constexpr int kFloatingActionRoom = 88;

QString importRefusedText() {
  return localizedMessage(
      QStringLiteral("Line configurations are managed by the server automatically; no manual import is needed"),
      QStringLiteral("profileManualImportRefused"));
}
QString notReadyText() {
  return localizedMessage(
      QStringLiteral("This account's configuration is not ready yet; go back to the dashboard and try again"),
      QStringLiteral("profileAccountNotReady"));
}
QString managedLineText() {
  return localizedMessage(QStringLiteral("Managed by the server automatically"), QStringLiteral("profileManagedLine"));
}
// Width one column needs before another is added. A page 900 wide gives (900 - 32) / 280 = 3
// columns; one 300 wide gives 0, which columnsFor raises to 1.
constexpr int kCardMinWidth = 280;

// As many columns as cards of the least width fit beside each other.
int columnsFor(int pageWidth) { return std::max(1, (pageWidth - 32) / kCardMinWidth); }

// A page without the isSignedIn port counts as signed out. The port is asked anew on each call, so
// the answer can change between two steps of one action.
bool signedIn(const ProfilesPagePorts& ports) { return ports.isSignedIn && ports.isSignedIn(); }

std::optional<qint64> managedId(const ProfilesPagePorts& ports) {
  return ports.managedProfileId ? ports.managedProfileId() : std::nullopt;
}

void toast(const ProfilesPagePorts& ports, const QString& text) {
  if (ports.showToast) ports.showToast(text);
}

QString failureText(std::exception_ptr error) { return describeGuardError(error); }

// Runs a card or sheet action; a failure is a toast.
QCoro::Task<void> guarded(ProfilesPagePorts ports, std::function<QCoro::Task<void>()> action) {
  // The action is held by value in this coroutine's frame. A lambda that is itself a coroutine
  // reads its captures through the closure object, so the closure has to live until the awaited
  // task ends. Calling it inside the try also catches what it throws before its first suspension.
  try {
    auto acting = action();
    co_await std::move(acting);
  } catch (...) {
    toast(ports, failureText(std::current_exception()));
  }
}

// The key names the action and is the message key of the label, so renaming one changes both.
// Entries marked urlOnly are left out for a profile without a URL.
struct MenuEntry {
  QString key;
  QString english;
  std::optional<IconName> icon;
  bool urlOnly = false;
  bool danger = false;
};

// The list order is the menu order. "more" has no action of its own: it is the parent under which
// moreEntries are placed.
const QList<MenuEntry>& topEntries() {
  static const QList<MenuEntry> entries{
      {QStringLiteral("edit"), QStringLiteral("Edit"), IconName::edit},
      {QStringLiteral("preview"), QStringLiteral("Preview"), IconName::search},
      {QStringLiteral("sync"), QStringLiteral("Sync"), IconName::refresh, true},
      {QStringLiteral("more"), QStringLiteral("More"), IconName::moreVert},
      {QStringLiteral("delete"), QStringLiteral("Delete"), IconName::remove, false, true},
  };
  return entries;
}

const QList<MenuEntry>& moreEntries() {
  static const QList<MenuEntry> entries{
      {QStringLiteral("override"), QStringLiteral("Override"), IconName::rule},
      {QStringLiteral("copyLink"), QStringLiteral("Copy link"), IconName::copy, true},
      {QStringLiteral("exportFile"), QStringLiteral("Export file"), IconName::globe},
  };
  return entries;
}

}  // namespace

QString profileUpdatingKey(qint64 id) { return QStringLiteral("profile_%1").arg(id); }

// Walks the entries by the same rules as profileCardMenu, so a change to one belongs in the other.
// Without a URL the result is edit, preview, more, more/override, more/exportFile, delete; with
// one, sync and more/copyLink join in their places.
QStringList profileCardMenuKeys(const Profile& profile) {
  QStringList keys;
  const bool hasUrl = !profile.url.isEmpty();
  for (const MenuEntry& entry : topEntries()) {
    if (entry.urlOnly && !hasUrl) continue;
    keys << entry.key;
    if (entry.key == QStringLiteral("more"))
      for (const MenuEntry& child : moreEntries())
        if (!child.urlOnly || hasUrl) keys << QStringLiteral("more/") + child.key;
  }
  return keys;
}

QList<PopupMenuItemSpec> profileCardMenu(const Profile& profile, std::function<void(QString key)> run) {
  const bool hasUrl = !profile.url.isEmpty();
  QList<PopupMenuItemSpec> items;
  for (const MenuEntry& entry : topEntries()) {
    if (entry.urlOnly && !hasUrl) continue;
    PopupMenuItemSpec spec;
    spec.label = localizedMessage(entry.english, entry.key);
    spec.icon = entry.icon;
    spec.danger = entry.danger;
    if (entry.key == QStringLiteral("more")) {
      for (const MenuEntry& child : moreEntries()) {
        if (child.urlOnly && !hasUrl) continue;
        const QString key = QStringLiteral("more/") + child.key;
        // The label is looked up by the child's bare key, while the action gets the prefixed one,
        // because runCardAction compares against keys such as more/copyLink.
        spec.children.append({localizedMessage(child.english, child.key), child.icon, [run, key] { run(key); }});
      }
    } else {
      spec.onTap = [run, key = entry.key] { run(key); };
    }
    items.append(spec);
  }
  return items;
}

QCoro::Task<void> refreshOneProfile(StateContainer* state, ProfilesPagePorts ports, Profile profile) {
  // The flag belongs to the profile's id, not to a card, so a card built in the middle of a
  // refresh finds it raised. After the await it is looked up again instead of keeping this
  // reference across the suspension.
  StateHolder<bool>& flag = state->isUpdatingProvider.member(profileUpdatingKey(profile.id));
  if (signedIn(ports)) {
    const std::optional<qint64> managed = managedId(ports);
    // While signed in, a profile other than the managed one is not refreshed; the call ends
    // without an error and leaves the flag lowered.
    if (!managed || *managed != profile.id) {
      flag.set(false);
      co_return;
    }
  }
  flag.set(true);
  try {
    auto refreshing = ports.refreshProfile(profile);
    co_await std::move(refreshing);
  } catch (...) {
    // The flag must fall on failure too, or the card would keep spinning. The error goes on to the
    // caller: guarded shows it as a toast, refreshAll collects it.
    state->isUpdatingProvider.member(profileUpdatingKey(profile.id)).set(false);
    throw;
  }
  state->isUpdatingProvider.member(profileUpdatingKey(profile.id)).set(false);
  // The current profile is read after the refresh, so a switch made in the meantime counts, and
  // refreshing a profile not in use applies nothing.
  if (state->currentProfileIdProvider.value() == profile.id && ports.applyLater) ports.applyLater();
}

// ---------------------------------------------------------------------------

ProfileCard::ProfileCard(StateContainer& state, Profile profile, bool selected, bool signedInNow, bool managed,
                         std::function<void(QString key)> onAction, std::function<void()> onSelect,
                         QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)), onAction_(std::move(onAction)) {
  setObjectName(QStringLiteral("profileCard"));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::lg, space::md, space::sm, space::md);
  column->setSpacing(space::tight);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  auto* title = plainLabel(profileDisplayTitle(profile_));
  title->setObjectName(QStringLiteral("profileTitle"));
  title->setWordWrap(true);
  title->setFont(Theme::current().font(TextRole::titleMedium));
  // Room for two lines of the wrapped title: a line spacing of 20 gives a limit of 42.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
  head->addWidget(title, 1);
  // A managed card gets neither menu nor spinner; the null checks in showBusy, openMenu and
  // showsProgress cover that case.
  if (!managed) {
    QPointer<ProfileCard> self(this);
    auto* menu = compactIconButton(IconName::moreVert, localizedMessage("More", "more"), [self] {
      if (self) self->openMenu();
    });
    menu->setObjectName(QStringLiteral("profileMenu"));
    menuButton_ = menu;
    auto* spinner = new RotatingIcon(IconName::refresh, 24);
    spinner->setObjectName(QStringLiteral("profileBusy"));
    spinner->setFixedSize(40, 40);
    spinner_ = spinner;
    head->addWidget(menu);
    head->addWidget(spinner);
    StateHolder<bool>& busy = state.isUpdatingProvider.member(profileUpdatingKey(profile_.id));
    // The present value is shown before listening for changes, so a card created during a refresh
    // starts with its spinner.
    showBusy(busy.value());
    busyWatch_ = busy.listen([self](const bool&, const bool& now) {
      if (self) self->showBusy(now);
    });
  }
  column->addLayout(head);
  if (!profile_.url.isEmpty()) {
    // Usage needs a positive total to be measured against; an info with total 0 shows no bar.
    if (const std::optional<SubscriptionInfo>& info = profile_.subscriptionInfo; info && info->total > 0) {
      auto* usage = new SubscriptionUsageBar(SubscriptionUsage{info->upload, info->download, info->total, info->expire});
      usage->setObjectName(QStringLiteral("profileUsage"));
      column->addWidget(usage);
    }
  } else if (signedInNow && managed) {
    // Reached only without a URL: a managed profile that has one takes the branch above and shows
    // its usage instead of this line.
    auto* line = plainLabel(managedLineText());
    line->setObjectName(QStringLiteral("profileManaged"));
    column->addWidget(line);
  }
  // The age is worked out once, when the card is built, and moves on with the next rebuild. A
  // profile never updated keeps the label with an empty text.
  auto* updated = plainLabel(profile_.lastUpdateDate ? profileAgeText(*profile_.lastUpdateDate, appClock().now())
                                                     : QString());
  updated->setObjectName(QStringLiteral("profileUpdated"));
  updated->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(updated);
  column->addStretch();

  auto* card = new SelectableCard(body, SelectableCard::Kind::filled, selected, std::move(onSelect));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
}

// isHidden looks at the spinner's own state, so the answer also holds while the page itself is not
// on screen, where isVisible would be false.
bool ProfileCard::showsProgress() const { return spinner_ && !spinner_->isHidden(); }

void ProfileCard::showBusy(bool busy) {
  // Button and spinner trade places in the header, so exactly one of them is unhidden after this
  // call.
  if (!menuButton_ || !spinner_) return;
  menuButton_->setVisible(!busy);
  spinner_->setVisible(busy);
  // The cast relies on the constructor having stored a RotatingIcon in spinner_; a different
  // widget there needs a change here.
  static_cast<RotatingIcon*>(spinner_)->setSpinning(busy);
}

void ProfileCard::openMenu() {
  if (!menuButton_) return;
  // The menu gets a copy of the callback instead of a pointer to the card, because a rebuild can
  // delete the card while its menu is open.
  std::function<void(QString)> run = onAction_;
  openPopupMenu(menuButton_, profileCardMenu(profile_, [run](QString key) {
                  if (run) run(key);
                }));
}

// ---------------------------------------------------------------------------

ProfilesPage::ProfilesPage(StateContainer& state, ProfilesPagePorts ports, QWidget* parent)
    : QWidget(parent), state_(state), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("profilesPage"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  grid_ = new QWidget;
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(space::lg, space::sm, space::lg, kFloatingActionRoom);
  gridLayout_->setSpacing(space::lg);
  scroll->setWidget(grid_);
  scaffold_ = new PageScaffold(localizedMessage("Profiles", "profiles"), scroll);
  scaffold_->setSearchEnabled(false);
  scaffold_->setShowBack(true);
  scaffold_->watchScrolling(scroll);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);

  QPointer<ProfilesPage> self(this);
  // Shared by the listeners of the list and of the current profile. They request a rebuild instead
  // of doing it themselves, and the guarded pointer turns a late call into nothing once the page
  // is gone.
  auto queue = [self] {
    if (self) self->rebuildLater_.request();
  };
  watches_.append(state_.profilesProvider.listen([queue](const QList<Profile>&, const QList<Profile>&) { queue(); }));
  watches_.append(state_.currentProfileIdProvider.listen(
      [queue](const std::optional<qint64>&, const std::optional<qint64>&) { queue(); }));
  StateHolder<bool>& loading = state_.loadingProvider.member(LoadingTag::profiles);
  watches_.append(loading.listen([self](const bool&, const bool& now) {
    if (self) self->scaffold_->setLoading(now);
  }));
  // The listener reports changes, so a load already running when the page opens has to be read
  // here.
  scaffold_->setLoading(loading.value());
  rebuild();
}

// Signed out, this is the whole list in its stored sequence. Signed in, it is the managed profile
// alone, or nothing while no managed id is known or its profile is not in the list.
QList<qint64> ProfilesPage::visibleIds() const {
  QList<qint64> ids;
  const bool in = signedIn(ports_);
  const std::optional<qint64> managed = managedId(ports_);
  for (const Profile& profile : state_.profilesProvider.value()) {
    if (in && (!managed || *managed != profile.id)) continue;
    ids << profile.id;
  }
  return ids;
}

// The sign-in and the managed id come from ports that are read during a rebuild and not listened
// to, so a change in them needs this call to become visible.
void ProfilesPage::refreshView() { rebuild(); }

void ProfilesPage::rebuild() {
  // takeAt hands over the layout item, which is deleted here, but the widget stays a child of
  // grid_ and has to be removed separately. deleteLater lets a card finish its own callback if the
  // rebuild was started from it.
  while (QLayoutItem* item = gridLayout_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const bool in = signedIn(ports_);
  const std::optional<qint64> managed = managedId(ports_);
  const QList<qint64> ids = visibleIds();
  QPointer<ProfilesPage> self(this);

  // The bar's actions and the floating button follow the sign-in.
  actions_.clear();
  QList<QWidget*> bar;
  // An empty page has nothing to sync or sort, so both buttons wait for a visible profile; sorting
  // is further limited to the signed-out page.
  if (!ids.isEmpty() && (!in || managed)) {
    QToolButton* sync = compactIconButton(IconName::refresh, localizedMessage("Sync", "sync"), [self] {
      if (self) self->refreshAll();
    });
    sync->setObjectName(QStringLiteral("profilesSync"));
    actions_.insert(QStringLiteral("sync"), sync);
    bar << sync;
  }
  if (!ids.isEmpty() && !in) {
    QToolButton* sort = compactIconButton(IconName::rule, localizedMessage("Profiles sort", "profilesSort"), [self] {
      if (self) openProfileOrderSheet(self, self->state_, self->ports_.writeOrder);
    });
    sort->setObjectName(QStringLiteral("profilesSort"));
    actions_.insert(QStringLiteral("sort"), sort);
    bar << sort;
  }
  scaffold_->setActions(bar);
  // The add button outlives rebuilds and is made only when missing. Signing in removes it and
  // clears fab_, so the next rebuild after signing out makes a new one.
  if (!in && !fab_) {
    QPushButton* add = filledButton(localizedMessage("Add Profile", "addProfile"), QStringLiteral("profilesAdd"), [self] {
      if (self) self->openAddSheet();
    });
    add->setIcon(icon(IconName::add, Theme::current().scheme().onPrimary, 20));
    fab_ = add;
    scaffold_->setFloatingAction(add);
  } else if (in && fab_) {
    scaffold_->setFloatingAction(nullptr);
    fab_ = nullptr;
  }

  if (ids.isEmpty()) {
    // An empty page means two things: signed out, the user has no profiles yet; signed in, the
    // account's managed profile is not there yet.
    auto* empty = new EmptyStatePlaceholder(
        in ? notReadyText() : localizedMessage("No profile yet. Please add one", "nullProfileDesc"),
        EmptyIllustration::profile);
    empty->setObjectName(QStringLiteral("profilesEmpty"));
    empty->setMinimumHeight(320);
    gridLayout_->addWidget(empty, 0, 0);
    return;
  }
  // Kept in columns_ so that resizeEvent can tell whether a new width changes the number of
  // columns.
  columns_ = columnsFor(width());
  int index = 0;
  const std::optional<qint64> current = state_.currentProfileIdProvider.value();
  for (const Profile& profile : state_.profilesProvider.value()) {
    if (!ids.contains(profile.id)) continue;
    // The callbacks keep the id, not the profile, so that runCardAction works with the profile as
    // it is at the time of the tap.
    const qint64 id = profile.id;
    const bool isManaged = in && managed && *managed == id;
    auto* card = new ProfileCard(
        state_, profile, current == id, in, isManaged,
        [self, id](QString key) {
          if (self) self->runCardAction(id, key);
        },
        [self, id] {
          if (self) self->state_.currentProfileIdProvider.set(id);
        });
    card->setProperty("profileId", id);
    // Cards fill row by row: with 3 columns, index 4 goes to row 1, column 1.
    gridLayout_->addWidget(card, index / columns_, index % columns_);
    ++index;
  }
  // Stretches left from a wider or longer grid are cleared first.
  for (int c = 0; c < gridLayout_->columnCount(); ++c) gridLayout_->setColumnStretch(c, c < columns_ ? 1 : 0);
  for (int r = 0; r < gridLayout_->rowCount(); ++r) gridLayout_->setRowStretch(r, 0);
  // Rounds up to the first row below the cards, which then takes the spare height and keeps the
  // cards at the top. For 7 cards in 3 columns that is (7 + 2) / 3 = row 3, after rows 0 to 2.
  gridLayout_->setRowStretch((index + columns_ - 1) / columns_, 1);
}

void ProfilesPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Cards stretch with their columns, so a resize that keeps the column count needs no new cards.
  if (columnsFor(width()) != columns_) rebuild();
}

QList<ProfileCard*> ProfilesPage::cards() const {
  QList<ProfileCard*> out;
  // Goes through the layout and not through the children of grid_, where cards waiting for
  // deleteLater can still be found. The cast skips the empty-state placeholder.
  for (int i = 0; i < gridLayout_->count(); ++i)
    if (auto* card = qobject_cast<ProfileCard*>(gridLayout_->itemAt(i)->widget())) out << card;
  return out;
}

ProfileCard* ProfilesPage::cardFor(qint64 id) const {
  for (ProfileCard* card : cards())
    if (card->profile().id == id) return card;
  return nullptr;
}

// An unknown name, a button not offered at the moment and one already deleted all give null.
QWidget* ProfilesPage::action(const QString& name) const { return actions_.value(name).data(); }

bool ProfilesPage::hasAddButton() const { return fab_ != nullptr; }

QCoro::Task<void> ProfilesPage::refreshAll() {
  // The ports are copied and the page is guarded, since the page may be closed while the refresh
  // runs.
  ProfilesPagePorts ports = ports_;
  QPointer<ProfilesPage> self(this);
  if (signedIn(ports)) {
    if (!ports.refreshManaged) co_return;
    // Signed in, one port call replaces the batch, and its text is shown as a toast if the page
    // still exists. A failure here goes to the caller.
    auto refreshing = ports.refreshManaged();
    const QString text = co_await std::move(refreshing);
    if (self) toast(ports, text);
    co_return;
  }
  // The flag is shared by pointer so it can be lowered after the await even when the page is gone.
  // A second tap during a batch ends at once.
  std::shared_ptr<bool> running = batchRunning_;
  if (*running) co_return;
  *running = true;
  StateContainer* state = &state_;
  // The batch works on copies of the profiles with a URL; profiles without one have nothing to
  // fetch.
  QList<Profile> urls;
  for (const Profile& profile : state->profilesProvider.value())
    if (!profile.url.isEmpty()) urls << profile;
  // All at once; each failure is collected, none stops the others.
  auto failures = std::make_shared<QList<std::pair<QString, QString>>>();
  // Set to the full count before the first start, because a refresh may end without suspending;
  // counting up in the loop could reach zero again while others are still to start.
  auto left = std::make_shared<int>(urls.size());
  Completer<bool> done;
  // With nothing to refresh no countdown would ever complete the wait below.
  if (urls.isEmpty()) done.complete(true);
  for (const Profile& profile : urls) {
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda at its first
    // suspension.
    [](StateContainer* s, ProfilesPagePorts p, Profile one, std::shared_ptr<QList<std::pair<QString, QString>>> rows,
       std::shared_ptr<int> remaining, Completer<bool> finished) -> QCoro::Task<void> {
      try {
        auto refreshing = refreshOneProfile(s, p, one);
        co_await std::move(refreshing);
      } catch (...) {
        const QString message = failureText(std::current_exception());
        appLog(QStringLiteral("[profiles] batch update failed: ") + message, LogLevel::warning);
        rows->append({profileDisplayTitle(one), message});
      }
      // Stands after the try so that a failed refresh counts down as well; the last one to end,
      // whichever it is, releases the wait.
      if (--*remaining == 0) finished.complete(true);
    }(state, ports, profile, failures, left, done);
  }
  auto finishing = done.task();
  co_await std::move(finishing);
  *running = false;
  // The failures are reported once for the whole batch, in the sequence in which they occurred,
  // and without needing the page.
  if (!failures->isEmpty() && ports.showUpdateFailures) ports.showUpdateFailures(*failures);
}

void ProfilesPage::runCardAction(qint64 id, const QString& key) {
  std::optional<Profile> found;
  for (const Profile& profile : state_.profilesProvider.value())
    if (profile.id == id) found = profile;
  // The profile may have been deleted since the card was drawn; the action is then dropped.
  if (!found) return;
  const Profile profile = *found;
  // Copies for the coroutines below, which can go on after the page has closed. The keys compared
  // here are those handed out by profileCardMenu, and an unknown one does nothing.
  ProfilesPagePorts ports = ports_;
  StateContainer* state = &state_;
  if (key == QStringLiteral("edit")) {
    openEdit(profile);
  } else if (key == QStringLiteral("sync")) {
    guarded(ports, [state, ports, profile] { return refreshOneProfile(state, ports, profile); });
  } else if (key == QStringLiteral("delete")) {
    guarded(ports, [ports, id]() -> QCoro::Task<void> {
      if (!ports.deleteProfile) co_return;
      auto deleting = ports.deleteProfile(id);
      co_await std::move(deleting);
    });
  } else if (key == QStringLiteral("preview")) {
    openConfigPreview(profile, ports.previewText, ports.pushPage, ports.showToast);
  } else if (key == QStringLiteral("more/override")) {
    if (ports.openOverride) ports.openOverride(id);
  } else if (key == QStringLiteral("more/copyLink")) {
    if (ports.copyLink) ports.copyLink(profile);
  } else if (key == QStringLiteral("more/exportFile")) {
    guarded(ports, [ports, profile]() -> QCoro::Task<void> {
      if (!ports.exportProfile) co_return;
      auto exporting = ports.exportProfile(profile);
      co_await std::move(exporting);
    });
  }
}

void ProfilesPage::openEdit(const Profile& profile) {
  QWidget* sheet = openProfileEditSheet(this, profile, ports_);
  emit editOpened(sheet);
}

void ProfilesPage::openAddSheet() {
  if (signedIn(ports_)) {
    toast(ports_, importRefusedText());
    return;
  }
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("addProfileSheet"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, space::lg);
  column->setSpacing(0);
  QPointer<SheetRoute> route;
  // The rows need the route to close it, but the route exists only after openSheet has taken the
  // finished list. They share this holder, which is filled last; its guarded pointer is null again
  // once the route is gone.
  auto routeHolder = std::make_shared<QPointer<SheetRoute>>();
  ProfilesPagePorts ports = ports_;
  struct Entry {
    QString key, title, subtitleKey, subtitle;
    IconName iconName;
    std::function<QCoro::Task<void>()> run;
  };
  const QList<Entry> entries{
      {QStringLiteral("qrcode"), QStringLiteral("QR code"), QStringLiteral("qrcodeDesc"),
       QStringLiteral("Scan QR code to obtain profile"), IconName::search, ports.importFromQrImage},
      {QStringLiteral("file"), QStringLiteral("File"), QStringLiteral("fileDesc"), QStringLiteral("Directly upload profile"),
       IconName::add, ports.importFromFile},
      {QStringLiteral("url"), QStringLiteral("URL"), QStringLiteral("urlDesc"), QStringLiteral("Obtain profile through URL"),
       IconName::globe, ports.importFromUrl},
  };
  for (const Entry& entry : entries) {
    ListItem::Spec spec;
    spec.title = localizedMessage(entry.title, entry.key);
    spec.subtitle = localizedMessage(entry.subtitle, entry.subtitleKey);
    auto* lead = plainLabel();
    lead->setPixmap(iconPixmap(entry.iconName, Theme::current().scheme().onSurfaceVariant, 24, devicePixelRatioF()));
    spec.leading = lead;
    std::function<QCoro::Task<void>()> run = entry.run;
    spec.onTap = [routeHolder, ports, run] {
      // The sheet closes before the import starts, so that what the import opens does not lie over
      // it.
      if (*routeHolder) (*routeHolder)->closeSheet();
      // Asked again at the tap, since the sign-in may have changed while the sheet was open.
      if (signedIn(ports)) {
        toast(ports, importRefusedText());
        return;
      }
      // An import whose port is not set closes the sheet and does nothing more; a failing one ends
      // as a toast.
      if (run) guarded(ports, run);
    };
    auto* row = new ListItem(spec);
    row->setObjectName(QStringLiteral("addEntry_") + entry.key);
    column->addWidget(row);
  }
  *routeHolder = openSheet(this, SheetType::bottomSheet,
                           addProfileTitle(), list);
}

}  // namespace quorvex
