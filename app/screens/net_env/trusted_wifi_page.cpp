/*
 * Builds the page where the user marks Wi‑Fi names as trusted, and the card that reports a system
 * proxy pause on such a network. The trusted list lives in excludeSSIDsProvider: adding and
 * removing write it there, and listeners redraw the cards from the providers, so no handler edits
 * a row itself. The network shown comes from the sampler's snapshot, kept in shown_, and must
 * agree with a fresh peek before its name is stored. While a read is in flight, busy_ turns
 * further actions away. Reads are coroutines that may outlive the page, so they test a QPointer
 * after an await before touching it. The status card watches nothing and repaints when setInputs
 * is called.
 */
#include "screens/net_env/trusted_wifi_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "net_env/trusted_wifi_sampler.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

QString txt(const char* english, const char* key, const QStringList& arguments = {}) {
  return localizedMessage(english, key, arguments);
}

QLabel* cardTitle(const QString& text) {
  auto* label = plainLabel(text);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  return label;
}

// The textRole property carries no colour itself; it is there for a style sheet to select on.
// rebuildCurrent switches the same property on and off for the network line.
QLabel* mutedText(const QString& text) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setFont(Theme::current().font(TextRole::bodySmall));
  label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

SharedCard* card(QWidget* page) {
  auto* c = new SharedCard(nullptr, {}, page);
  c->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  c->column()->setSpacing(space::sm);
  return c;
}

// A name in one line, cut with an ellipsis; the whole name in the tooltip.
void setElided(QLabel* label, const QString& text, int width) {
  // The cut is measured with the font the label has now, so set the font before calling this. The
  // width is a fixed number of pixels, not the label's own, so a later resize does not cut the
  // name again.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
  label->setToolTip(plainToolTip(text));
}

}  // namespace

// Turns the sampler's reason code into a line for the user. A code not listed here is put into the
// last text as it stands, so a new one still shows up, though without a wording of its own.
QString describeSampleReason(const QString& reason) {
  if (reason == QLatin1String("not_sampled")) return txt("Not read yet; click Refresh", "twReasonNotSampled");
  if (reason == QLatin1String("ssid_null"))
    return txt("Not on Wi‑Fi, or the system gives no network name", "twReasonNull");
  if (reason == QLatin1String("ssid_timeout")) return txt("The read timed out; refresh later", "twReasonTimeout");
  if (reason == QLatin1String("ssid_stale_inflight")) return txt("Reading; refresh later", "twReasonInflight");
  return txt("Cannot read the network name ({x})", "twReasonOther", {reason});
}

// The tests go from the earliest missing condition to the last, and the first that fails decides;
// later flags are then not looked at. With isCurrent and started true and suspended false, the
// answer is "no pause" whatever unconfirmed says. Only the last case sets the warning flag, which
// rebuildCurrent turns into the warning colour.
TrustedStatusLabel trustedStatusLabel(bool isCurrent, bool started, bool suspended, bool unconfirmed) {
  if (!isCurrent) return {txt("Trusted, confirming", "twStatusConfirming")};
  if (!started) return {txt("Trusted, applies once connected", "twStatusNotStarted")};
  if (!suspended) return {txt("Trusted, no pause under current conditions", "twStatusNoPause")};
  if (!unconfirmed) return {txt("System proxy turn-off requested", "twStatusPaused")};
  return {txt("System proxy state unconfirmed", "twStatusUnconfirmed"), true};
}

// Returns the text to show when the name may not be added, or nullopt when it may. The duplicate
// test comes before the size test, so a name already in a full list is reported as a duplicate.
// Case counts: with "Home" in the list, "home" is still accepted.
std::optional<QString> trustedAddRefusal(const QStringList& list, const QString& name) {
  if (name.isEmpty()) return txt("Enter the Wi‑Fi name", "twEnterName");
  if (list.contains(name, Qt::CaseSensitive)) return txt("This network is already trusted", "twAlreadyTrusted");
  if (list.size() >= kTrustedWifiMax) return txt("At most 16 trusted networks", "twListFull");
  return std::nullopt;
}

TrustedWifiPage::TrustedWifiPage(StateContainer& state, DerivedState& derived, TrustedWifiReads& sampler,
                                 QWidget* parent)
    : PageScaffold(txt("Trusted Wi‑Fi", "acctTrustedWifi"), new QScrollArea, parent),
      state_(state),
      derived_(derived),
      sampler_(sampler) {
  // Must come before the first rebuildAll at the end of the constructor, which draws the network
  // card from shown_.
  takeSnapshot(state.trustedWifiSnapshotProvider.value());
  setObjectName(QStringLiteral("trustedWifiPage"));
  setShowBack(true);
  // The cast relies on the body being the QScrollArea handed to PageScaffold in the initialiser
  // list; change both together.
  auto* scroll = static_cast<QScrollArea*>(PageScaffold::body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QVBoxLayout* column = scrollingColumn(scroll, QMargins(space::lg, space::md, space::lg, space::lg), space::md);
  QWidget* body = column->parentWidget();

  // 1. What the pause does.
  auto* explainer = card(body);
  explainer->column()->addWidget(cardTitle(txt("Pause the system proxy while on a trusted Wi‑Fi", "acctTrustedWifiDesc")));
  explainer->column()->addWidget(mutedText(txt(
      "On a Wi‑Fi you marked as trusted, this app asks to turn the system proxy off, so programs that follow the "
      "system proxy go online directly; it comes back once you leave that network.",
      "twExplain")));
  // Each pair is the English text and its translation key, in the order txt takes them.
  const char* points[][2] = {
      {"Only in system proxy mode; with the virtual adapter (TUN) on there is no pause.", "twPoint1"},
      {"Only on Wi‑Fi; a wired-only connection never pauses.", "twPoint2"},
      {"The Wi‑Fi name is read from NetworkManager, or from its nmcli tool; where neither answers, the network shows "
       "as not on Wi‑Fi.",
       "twPoint3"},
      {"On Linux without NetworkManager, recognition may take up to half a minute.", "twPoint4"},
      {"It usually takes effect about a minute after connecting and ends within half a minute after leaving; frequent "
       "switching may take longer.",
       "twPoint5"},
      {"Matched by Wi‑Fi name (case-sensitive): networks with the same name count as one, and a hotspot can fake a "
       "name, so mark only networks you trust.",
       "twPoint6"},
      {"The trusted list stays on this computer and is not uploaded; cloud backups or uploaded diagnostic logs may "
       "contain Wi‑Fi names.",
       "twPoint7"},
      {"On this computer the pause turns off the desktop's system proxy setting (GNOME or KDE) that this app wrote.",
       "twPoint8"},
  };
  for (const auto& point : points)
    explainer->column()->addWidget(mutedText(QStringLiteral("•  ") + txt(point[0], point[1])));
  column->addWidget(explainer);

  // 2. The current network.
  auto* current = card(body);
  current->setObjectName(QStringLiteral("trustedWifiCurrentCard"));
  current->column()->addWidget(cardTitle(txt("Current network", "twCurrentTitle")));
  auto* line = new QHBoxLayout;
  line->setSpacing(space::sm);
  networkIcon_ = plainLabel();
  line->addWidget(networkIcon_);
  networkText_ = plainLabel();
  networkText_->setObjectName(QStringLiteral("trustedWifiCurrentName"));
  networkText_->setWordWrap(true);
  line->addWidget(networkText_, 1);
  networkStatus_ = plainLabel();
  networkStatus_->setObjectName(QStringLiteral("trustedWifiCurrentStatus"));
  networkStatus_->setFont(Theme::current().font(TextRole::labelMedium));
  line->addWidget(networkStatus_);
  current->column()->addLayout(line);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(space::sm);
  // The button handlers hold this weak pointer rather than the bare page, and do nothing once it
  // has gone null.
  QPointer<TrustedWifiPage> self(this);
  // One button serves both directions. The handler looks the name up in the list at the time of
  // the click instead of trusting the label, then either removes it at once or starts the
  // coroutine that reads the network again before adding.
  action_ = tonalButton(txt("Mark the current network as trusted", "twTrustCurrent"),
                        QStringLiteral("trusted-wifi-trust-current"), [self] {
                          if (!self || self->busy_) return;
                          const std::optional<QString> name = self->shown_.ssid;
                          if (name && self->state_.excludeSSIDsProvider.value().contains(*name))
                            self->removeTrustedName(*name);
                          else
                            SharedTask<>::start(self->addCurrentNetwork());
                        });
  actions->addWidget(action_);
  refresh_ = outlinedButton(txt("Refresh", "twRefresh"), QStringLiteral("trusted-wifi-refresh"), [self] {
    if (self && !self->busy_) SharedTask<>::start(self->refreshNetwork());
  });
  refresh_->setIcon(icon(IconName::refresh, Theme::current().scheme().primary, 18));
  actions->addWidget(refresh_);
  actions->addStretch(1);
  current->column()->addLayout(actions);
  column->addWidget(current);

  // 3. A name by hand.
  auto* manual = card(body);
  manual->column()->addWidget(cardTitle(txt("Add manually", "twManualTitle")));
  manual->column()->addWidget(mutedText(txt("Wi‑Fi name", "twNameCaption")));
  auto* inputLine = new QHBoxLayout;
  inputLine->setSpacing(space::sm);
  input_ = new QLineEdit;
  input_->setObjectName(QStringLiteral("trusted-wifi-manual-input"));
  input_->setMaxLength(kTrustedWifiNameMax);
  connect(input_, &QLineEdit::returnPressed, this, [this] { manualAdd(); });
  inputLine->addWidget(input_, 1);
  add_ = filledButton(txt("Add", "twAdd"), QStringLiteral("trusted-wifi-manual-add"), [self] {
    if (self) self->manualAdd();
  });
  inputLine->addWidget(add_);
  manual->column()->addLayout(inputLine);
  auto* help = mutedText(txt("Must match the Wi‑Fi name exactly (case-sensitive); add it by hand when the name cannot be "
                            "read; after connecting it takes about a minute to confirm",
                            "twManualHelp"));
  // Caps the wrapped help at three lines plus two pixels: with a line spacing of 16 that is 3 * 16
  // + 2 = 50. A longer translation would be clipped, not grow the card.
  help->setMaximumHeight(help->fontMetrics().lineSpacing() * 3 + 2);
  manual->column()->addWidget(help);
  column->addWidget(manual);

  // 4. The list.
  auto* list = card(body);
  listTitle_ = cardTitle(QString());
  listTitle_->setObjectName(QStringLiteral("trustedWifiListTitle"));
  list->column()->addWidget(listTitle_);
  listBody_ = new QWidget;
  listBox_ = new QVBoxLayout(listBody_);
  listBox_->setContentsMargins(0, 0, 0, 0);
  listBox_->setSpacing(space::xs);
  list->column()->addWidget(listBody_);
  column->addWidget(list);
  column->addStretch(1);
  bar_ = new PageMessageBar(this);

  // The network card is redrawn first and the list second. The new rows therefore miss the
  // enabling pass at the end of rebuildCurrent, which is why rebuildList sets the state of each
  // delete button itself.
  auto rebuildAll = [self] {
    if (!self) return;
    self->rebuildCurrent();
    self->rebuildList();
  };
  // The first five values affect the trusted mark, its status text or the rows, so they redraw
  // both cards. A new snapshot redraws the network card alone, because the list reads nothing from
  // shown_; takeSnapshot has to run before that redraw.
  watches_ << state_.excludeSSIDsProvider.listen([rebuildAll](const auto&, const auto&) { rebuildAll(); })
           << state_.currentSSIDProvider.listen([rebuildAll](const auto&, const auto&) { rebuildAll(); })
           << state_.systemProxyUnconfirmedProvider.listen([rebuildAll](const auto&, const auto&) { rebuildAll(); })
           << derived_.suspendProvider.listen([rebuildAll](const auto&, const auto&) { rebuildAll(); })
           << derived_.isStartProvider.listen([rebuildAll](const auto&, const auto&) { rebuildAll(); })
           << state_.trustedWifiSnapshotProvider.listen(
                  [self](const TrustedWifiSamplerSnapshot&, const TrustedWifiSamplerSnapshot& next) {
                    if (!self) return;
                    self->takeSnapshot(next);
                    self->rebuildCurrent();
                  });
  // Fills both cards for the first time; the listeners above take care of later changes.
  rebuildAll();
}

TrustedWifiPage::~TrustedWifiPage() = default;

// Copies the snapshot into shown_. The flag ok needs both the ok status and a name, which is what
// lets rebuildCurrent and addCurrentNetwork dereference shown_.ssid after testing ok alone. The
// reason falls back to "ssid_null" when the snapshot has none, and is displayed only while ok is
// false.
void TrustedWifiPage::takeSnapshot(const TrustedWifiSamplerSnapshot& snapshot) {
  shown_.ok = snapshot.status == TrustedWifiSamplerStatus::ok && snapshot.ssid;
  shown_.ssid = snapshot.ssid;
  shown_.id = snapshot.id;
  shown_.reason = snapshot.reason.value_or(QStringLiteral("ssid_null"));
}

void TrustedWifiPage::log(const QString& text) const { appLog(QStringLiteral("[trusted-wifi-page]") + text); }

void TrustedWifiPage::say(const QString& text) { bar_->showMessage(text); }

// isVisible is also false while the page itself is not on screen, so the text is then empty even
// if a message was set.
QString TrustedWifiPage::messageText() const { return bar_->isVisible() ? bar_->text() : QString(); }

// A tooltip is present only when the label holds a network name, perhaps cut short; the full name
// is then taken from shown_. Without one the label holds a reason text, which is returned as it
// is.
QString TrustedWifiPage::currentNetworkText() const { return networkText_->toolTip().isEmpty() ? networkText_->text() : shown_.ssid.value_or(QString()); }

// isHidden asks whether the label itself was hidden, unlike isVisible, so the status can be read
// even before the page is shown.
QString TrustedWifiPage::currentStatusText() const { return networkStatus_->isHidden() ? QString() : networkStatus_->text(); }

// Flips the flag and leaves it to rebuildCurrent to enable or disable the controls. Set busy_
// through here, or the buttons will not match it.
void TrustedWifiPage::setBusy(bool busy) {
  busy_ = busy;
  rebuildCurrent();
}

// Redraws the network line, its status and the action button from shown_ and the providers, then
// sets the enabled state of the controls on the whole page. It first resets what an earlier state
// may have left: icon, status and tooltip.
void TrustedWifiPage::rebuildCurrent() {
  const ColorScheme& scheme = Theme::current().scheme();
  const QStringList list = state_.excludeSSIDsProvider.value();
  const bool ok = shown_.ok;
  networkIcon_->setVisible(ok);
  networkStatus_->setVisible(false);
  // currentNetworkText takes a tooltip as the sign that a name is shown, so an old one must not
  // survive into the reason text.
  networkText_->setToolTip(QString());
  bool trusted = false;
  if (!ok) {
    networkText_->setText(describeSampleReason(shown_.reason));
    networkText_->setProperty("textRole", QStringLiteral("muted"));
  } else {
    const QString name = *shown_.ssid;
    networkText_->setProperty("textRole", QVariant());
    networkIcon_->setPixmap(iconPixmap(IconName::globe, scheme.primary, 20, devicePixelRatioF()));
    setElided(networkText_, name, 260);
    trusted = list.contains(name);
    if (trusted) {
      const TrustedStatusLabel label =
          trustedStatusLabel(state_.currentSSIDProvider.value() == name, derived_.isStartProvider.value(),
                             derived_.suspendProvider.value(), state_.systemProxyUnconfirmedProvider.value());
      networkStatus_->setText(label.text);
      const QColor tone = label.warning ? Theme::current().status().warning.color : scheme.primary;
      networkStatus_->setStyleSheet(QStringLiteral("color:%1;").arg(tone.name()));
      networkStatus_->setVisible(true);
    }
  }
  // Qt does not restyle a widget when a dynamic property changes, so the label is polished again
  // for the new textRole to show.
  networkText_->style()->polish(networkText_);
  if (trusted) {
    action_->setText(txt("Remove the trusted mark", "twUntrustCurrent"));
    action_->setObjectName(QStringLiteral("trusted-wifi-untrust-current"));
  } else {
    action_->setText(txt("Mark the current network as trusted", "twTrustCurrent"));
    // The object name follows the role of the button, so a lookup by name finds it only under the
    // name of its present role.
    action_->setObjectName(QStringLiteral("trusted-wifi-trust-current"));
  }
  // Without a name that was read there is nothing to mark, so the action stays off even when the
  // page is idle. Refresh and Add do not depend on a name.
  action_->setEnabled(ok && !busy_);
  refresh_->setEnabled(!busy_);
  add_->setEnabled(!busy_);
  refresh_->setIcon(busy_ ? QIcon() : icon(IconName::refresh, scheme.primary, 18));
  for (QToolButton* b : listBody_ ? listBody_->findChildren<QToolButton*>() : QList<QToolButton*>()) b->setEnabled(!busy_);
}

// Rebuilds the rows from scratch on each call: it updates the count in the title, empties the
// layout, then adds one row per trusted name or a single line for an empty list.
void TrustedWifiPage::rebuildList() {
  const QStringList list = state_.excludeSSIDsProvider.value();
  listTitle_->setText(txt("Trusted networks ({x}/{y})", "twListTitle",
                         {QString::number(list.size()), QString::number(kTrustedWifiMax)}));
  while (QLayoutItem* item = listBox_->takeAt(0)) {
    // A rebuild can be set off by the delete button of one of these rows, so the widget is left to
    // the event loop to delete, after the click handler has returned. The layout item is not part
    // of that call and is freed at once.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (list.isEmpty()) {
    listBox_->addWidget(mutedText(txt("No trusted networks yet", "twListEmpty")));
    return;
  }
  const ColorScheme& scheme = Theme::current().scheme();
  const std::optional<QString> currentName = state_.currentSSIDProvider.value();
  QPointer<TrustedWifiPage> self(this);
  for (const QString& name : list) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("trusted-wifi-row-") + name);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, space::xs, 0, space::xs);
    box->setSpacing(space::sm);
    // An empty optional equals no string, so no row is marked as current while there is no current
    // name.
    const bool here = currentName == name;
    auto* mark = plainLabel();
    mark->setPixmap(iconPixmap(IconName::globe, here ? scheme.primary : scheme.onSurfaceVariant, 20, devicePixelRatioF()));
    box->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = plainLabel();
    setElided(title, name, 300);
    texts->addWidget(title);
    if (here) texts->addWidget(mutedText(txt("Current network", "twHereSubtitle")));
    box->addLayout(texts, 1);
    // The name is captured by value because the handler runs long after this loop and its local
    // list are gone.
    QToolButton* remove = iconButton(IconName::remove, txt("Delete", "twDelete"), [self, name] {
      if (self && !self->busy_) self->removeTrustedName(name);
    });
    remove->setObjectName(QStringLiteral("trusted-wifi-delete-") + name);
    remove->setEnabled(!busy_);
    box->addWidget(remove);
    listBox_->addWidget(row);
  }
}

// Shared by the manual entry and the current network path. On refusal it tells the user why,
// leaves the list as it was and returns false, so the caller need not report it again. The name is
// stored exactly as given; trimming is up to the caller. The log gets the new count, 4 after
// adding to a list of 3, but not the name.
bool TrustedWifiPage::addTrustedName(const QString& name) {
  const QStringList list = state_.excludeSSIDsProvider.value();
  if (const std::optional<QString> refusal = trustedAddRefusal(list, name)) {
    say(*refusal);
    return false;
  }
  state_.excludeSSIDsProvider.set(list + QStringList{name});
  log(QStringLiteral(" entry added (count=%1)").arg(list.size() + 1));
  return true;
}

// Takes out every exact match and writes the list back. A name that is not in it leaves the
// contents unchanged. busy_ is not tested here; both click handlers do that before they call.
void TrustedWifiPage::removeTrustedName(const QString& name) {
  QStringList list = state_.excludeSSIDsProvider.value();
  list.removeAll(name);
  state_.excludeSSIDsProvider.set(list);
  log(QStringLiteral(" entry removed"));
}

void TrustedWifiPage::manualAdd() {
  // Return in the input field reaches this method even while the Add button is disabled, so the
  // flag has to be tested here as well.
  if (busy_) return;
  // Input of blanks alone trims to an empty name and is refused with the prompt to enter one.
  // After a refusal the text stays in the field for the user to correct.
  if (addTrustedName(input_->text().trimmed())) {
    input_->clear();
    say(txt("Added; it applies once you connect to that network and it is confirmed (about a minute)", "twManualAdded"));
  }
}

// Asks the sampler for a new reading. The result only decides whether a message is shown; the card
// itself changes through the snapshot listener.
QCoro::Task<> TrustedWifiPage::refreshNetwork() {
  if (busy_) co_return;
  QPointer<TrustedWifiPage> self(this);
  setBusy(true);
  try {
    const bool sampled = co_await sampler_.sample(SampleTrigger::manual);
    if (self && !sampled) say(txt("Reading or not available right now; try again later", "twRefreshBusy"));
  } catch (...) {
    // Uses the free log function with the prefix written out, not the member log, because the page
    // may already be gone here.
    appLog(QStringLiteral("[trusted-wifi-page] refresh failed: ") + describeException(std::current_exception()));
    if (self) say(txt("Refresh failed; try again later", "twRefreshFailed"));
  }
  // Reached after success and after a caught exception alike, so a failed read does not leave the
  // page disabled.
  if (self) self->setBusy(false);
}

// Marks the network on screen as trusted, but only after a fresh peek agrees with it. The outcomes
// are tried in order: sampler busy, no name read, network changed since the peek, peek different
// from what was shown, and last the commit. Each way out tells the user something, and all but the
// early returns end by clearing busy_.
QCoro::Task<> TrustedWifiPage::addCurrentNetwork() {
  if (busy_) co_return;
  // A copy, because the snapshot listener may replace shown_ during the await. The peek has to be
  // compared with what was on screen when the user clicked.
  const Shown shown = shown_;
  if (!shown.ok) {
    say(txt("No Wi‑Fi name has been read", "twNoNameRead"));
    co_return;
  }
  QPointer<TrustedWifiPage> self(this);
  setBusy(true);
  // Starts a reading that nobody waits for, to bring the card up to date after an abort. It holds
  // the sampler and not the page, so it may go on after the page closes. The pointer is passed as
  // a parameter because parameters are copied into the coroutine frame, while captures would die
  // with the temporary lambda at the first suspension. It catches its own exceptions, as no caller
  // is there to do so.
  auto sampleAgain = [sampler = &sampler_]() {
    SharedTask<>::start([](TrustedWifiReads* sampler) -> QCoro::Task<> {
      try {
        co_await sampler->sample(SampleTrigger::manual);
      } catch (...) {
        appLog(QStringLiteral("[trusted-wifi-page] refresh after abort failed: ") +
               describeException(std::current_exception()));
      }
    }(sampler));
  };
  try {
    const SsidPeekResult peek = co_await sampler_.peek();
    // sampler_ is a member reached through the page, so even the generation reads below have to
    // wait for this test.
    if (!self) co_return;
    const QString reason = peek.reason.value_or(QString());
    // Read after the peek has finished, to be compared with the values the peek carries. If the
    // peek holds epoch 7 and the sampler is now at 8, its name is out of date and is not stored.
    const quint64 epoch = sampler_.epoch();
    const quint64 network = sampler_.networkGeneration();
    if (peek.busy) {
      log(QStringLiteral(" add-current aborted: sampler busy (") + reason + u')');
      say(txt("Reading the network name; try again later", "twPeekBusy"));
    } else if (!peek.ssid) {
      log(QStringLiteral(" add-current aborted: fresh read unavailable (") + reason + u')');
      say(txt("Could not read the current network: {x}", "twPeekUnavailable", {describeSampleReason(reason)}));
    } else if (peek.epoch != epoch || peek.networkGeneration != network) {
      log(QStringLiteral(" add-current aborted: network changed during the read (peek net=%1 epoch=%2)")
              .arg(peek.networkGeneration)
              .arg(peek.epoch));
      say(txt("The network just changed; check the current network and try again", "twNetworkMoved"));
      // Runs while the page is still busy; it goes straight to the sampler, since refreshNetwork
      // would return at once on busy_.
      sampleAgain();
    } else if (*peek.ssid != *shown.ssid || peek.snapshotId != shown.id) {
      log(QStringLiteral(" add-current aborted: network moved (shown id=%1 peek id=%2 same=%3)")
              .arg(shown.id)
              .arg(peek.snapshotId)
              .arg(*peek.ssid == *shown.ssid ? QStringLiteral("true") : QStringLiteral("false")));
      say(txt("The network just changed; check the current network and try again", "twNetworkMoved"));
      // A newer snapshot counts as a move even under the same name: shown id 12 against peek id 13
      // aborts, and the log then says same=true.
      sampleAgain();
    } else if (addTrustedName(*peek.ssid)) {
      // The name must be in the list before the peek is published, and the suspend state is read
      // only after both steps, so that it can take them into account. If addTrustedName refuses,
      // none of this runs and its own message stands.
      const bool published = sampler_.publishConfirmed(peek);
      const bool running = derived_.isStartProvider.value();
      const bool suspended = published && running && derived_.suspendProvider.value();
      log(QStringLiteral(" add-current committed, published=%1 coreRunning=%2 suspended=%3")
              .arg(published ? "true" : "false", running ? "true" : "false", suspended ? "true" : "false"));
      // Names the first condition still missing, in the order published, running, suspended.
      // Published and running without suspension gives the "no pause" text.
      if (!published)
        say(txt("Marked as trusted; applies once the connection is confirmed (about a minute)", "twCommittedPending"));
      else if (!running)
        say(txt("Marked as trusted; applies by the conditions once connected", "twCommittedStopped"));
      else if (!suspended)
        say(txt("Marked as trusted; no pause under current conditions (needs system proxy mode with the virtual "
               "adapter off)",
               "twCommittedNoPause"));
      else
        say(txt("Marked as trusted; system proxy turn-off requested", "twCommittedPaused"));
    }
  } catch (...) {
    appLog(QStringLiteral("[trusted-wifi-page] add-current failed: ") + describeException(std::current_exception()));
    if (self) say(txt("Something went wrong; try again", "twAddFailed"));
  }
  if (self) self->setBusy(false);
}

// ---- status card ------------------------------------------------------------

TrustedNetworkStatusCard::TrustedNetworkStatusCard(std::function<void()> openTrustedWifi,
                                                   std::function<void()> openDiagnosis, QWidget* parent)
    : QWidget(parent), openDiagnosis_(std::move(openDiagnosis)) {
  // Lays out the fixed parts once; texts, colours and icon are left to setInputs, called at the
  // end so that the card is never shown blank.
  setObjectName(QStringLiteral("trustedNetworkStatusCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(space::lg, space::sm, space::lg, space::sm);
  frame_ = new QWidget;
  // The style sheet in setInputs selects the frame by this name, which keeps the fill and rounded
  // corners off the labels and buttons inside. Change both together.
  frame_->setObjectName(QStringLiteral("trustedNetworkStatusFrame"));
  // Has the plain widget paint the background that the style sheet gives it.
  frame_->setAttribute(Qt::WA_StyledBackground);
  outer->addWidget(frame_);
  auto* column = new QVBoxLayout(frame_);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::sm);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::sm);
  icon_ = plainLabel();
  head->addWidget(icon_, 0, Qt::AlignTop);
  headline_ = plainLabel();
  headline_->setObjectName(QStringLiteral("trustedNetworkHeadline"));
  headline_->setWordWrap(true);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  headline_->setFont(f);
  head->addWidget(headline_, 1);
  column->addLayout(head);
  body_ = mutedText(QString());
  body_->setObjectName(QStringLiteral("trustedNetworkBody"));
  column->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(space::sm);
  manage_ = tonalButton(txt("Manage trusted networks", "twManage"), QStringLiteral("trustedNetworkManage"),
                        [open = std::move(openTrustedWifi)] {
                          if (open) open();
                        });
  buttons->addWidget(manage_);
  // Without a callback the button is not created, so setInputs has to test the pointer before
  // using it. The handler may use the card directly, since the button is its descendant and does
  // not outlive it.
  if (openDiagnosis_) {
    diagnosis_ = outlinedButton(txt("View diagnosis", "twViewDiagnosis"), QStringLiteral("trustedNetworkDiagnosis"),
                                [this] { openDiagnosis_(); });
    buttons->addWidget(diagnosis_);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  setInputs(QString(), false);
}

// Repaints the whole card from the two values, so it can be called again at any time. For "Home"
// and false the English headline reads: Matched trusted network “Home”; system proxy turn-off
// requested. An empty name selects the label without a name.
void TrustedNetworkStatusCard::setInputs(const QString& name, bool unconfirmed) {
  const QString label = name.isEmpty() ? txt("Trusted network", "twCardLabel")
                                       : txt("trusted network “{x}”", "twCardLabelNamed", {name});
  headline_->setText(unconfirmed ? txt("Matched {x}, but the system proxy state is unconfirmed", "twCardHeadUnconfirmed", {label})
                                 : txt("Matched {x}; system proxy turn-off requested", "twCardHead", {label}));
  body_->setText(unconfirmed
                     ? txt("The system has not confirmed that the proxy was cleared. Click the button above to stop the "
                          "connection (stopping clears the system proxy again), check the proxy in the system "
                          "settings, or upload the diagnostic log to support.",
                          "twCardBodyUnconfirmed")
                     : txt("Once turned off, programs that follow the system proxy go online directly; the proxy comes "
                          "back once you leave this network. With the virtual adapter (TUN) on there is no pause.",
                          "twCardBody"));
  const ColorScheme& scheme = Theme::current().scheme();
  const StatusColor& warn = Theme::current().status().warning;
  const QColor fill = scheme.surfaceContainer;
  const QColor ink = unconfirmed ? warn.color : scheme.primary;
  frame_->setStyleSheet(QStringLiteral("#trustedNetworkStatusFrame{background:%1;border-radius:%2px;}")
                            .arg(fill.name())
                            .arg(radius::lg));
  icon_->setPixmap(iconPixmap(unconfirmed ? IconName::warning : IconName::shield, ink, 20, devicePixelRatioF()));
  // The empty style sheet takes the warning colour off again when the state goes back to
  // confirmed.
  headline_->setStyleSheet(unconfirmed ? QStringLiteral("color:%1;").arg(ink.name()) : QString());
  // The way to the diagnosis is offered only while the proxy state is unconfirmed.
  if (diagnosis_) diagnosis_->setVisible(unconfirmed);
}

QString TrustedNetworkStatusCard::headline() const { return headline_->text(); }
QString TrustedNetworkStatusCard::body() const { return body_->text(); }

}  // namespace quorvex
