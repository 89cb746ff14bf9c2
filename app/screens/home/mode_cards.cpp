/*
 * Two dashboard cards let the user choose the outbound mode and switch the virtual adapter. Their
 * controls write only to the state; listeners and signals then call refresh(), which reads
 * everything again and redraws. The free functions hold what the cards share with other tiles:
 * setOutboundMode() also does the work that follows a change of mode, and tunTileState() works out
 * whether the adapter that the user asked for is really in effect.
 */
#include "screens/home/mode_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "models/profile.h"
#include "screens/home/account_status_view.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/small_items.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

QColor mutedColor() { return Theme::current().scheme().onSurfaceVariant; }

// The background of both cards, called from their paintEvent() and so drawn below the child
// widgets.
void paintCard(QWidget* w) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().scheme().surfaceContainer);
  p.drawRoundedRect(QRectF(w->rect()), radius::lg, radius::lg);
}

// The pixmap is made for the parent's pixel ratio to stay sharp on dense screens; without a parent
// a ratio of 1 is used.
QLabel* iconLabel(IconName name, const QColor& color, int size, QWidget* parent) {
  auto* label = plainLabel(parent);
  label->setPixmap(iconPixmap(name, color, size, parent ? parent->devicePixelRatioF() : 1.0));
  label->setFixedSize(size, size);
  return label;
}

QFont semiBold(TextRole role) {
  QFont f = Theme::current().font(role);
  f.setWeight(QFont::DemiBold);
  return f;
}

}  // namespace

// Works on a copy of the current profile. With no profile, or with the name already set, nothing
// is written.
void setCurrentGroupName(HomeContext& home, const QString& name) {
  std::optional<Profile> profile = home.derived.currentProfileProvider.value();
  if (!profile || profile->currentGroupName == name) return;
  profile->currentGroupName = name;
  // When the port is set it takes over the whole write, and the list is not touched here.
  // Otherwise the copy replaces the entry with the same id; if no entry has that id, the list
  // keeps its content.
  if (home.ports.upsertProfileAndPersist) {
    home.ports.upsertProfileAndPersist(*profile);
    return;
  }
  home.state.profilesProvider.update([&](QList<Profile> list) {
    for (Profile& p : list) {
      if (p.id == profile->id) p = *profile;
    }
    return list;
  });
}

// The mode is stored first, then the group, and the recheck is requested last, when both are in
// place. Only global changes the group, to "GLOBAL"; going back to rule leaves that name in the
// profile.
void setOutboundMode(HomeContext& home, Mode mode) {
  home.state.patchClashConfigProvider.updateOrKeep([mode](ClashConfig config) -> std::optional<ClashConfig> {
    config.mode = mode;
    return config;
  });
  if (mode == Mode::global) setCurrentGroupName(home, QStringLiteral("GLOBAL"));
  if (home.ports.requestIpRecheck) home.ports.requestIpRecheck();
}

// Without a signed-in user the answer is false, so the texts fall back to the warning about slower
// websites.
bool isTrafficMeteredAccount(const HomeSources& sources) {
  return sources.user() && describeHomeAccount(*sources.user()).trafficQuota;
}

// Compares the wish in the config with what the core reports. The order of the checks matters: the
// wish, then the connection, then the adapter, and the authorization last. Example: enabled and
// connected, the adapter not up and tunAuthorized() false gives pendingAuthorization.
TunTileState tunTileState(const HomeContext& home) {
  const StateContainer& s = home.state;
  if (!s.patchClashConfigProvider.value().tun.enable) return TunTileState::off;
  ConnectionInputs in;
  in.coreStatus = s.coreStatusProvider.value();
  in.initialised = s.initProvider.value();
  in.applying = home.sources.configApplying();
  in.startIntent = home.derived.isStartProvider.value();
  in.pending = false;
  in.proxyWriteFailed = home.sources.systemProxyFailed();
  in.recovery = home.sources.recovery();
  in.tunOn = s.realTunEnableProvider.value();
  // Tested before tunOn, so the tile does not say "On" while the connection is not up, whatever
  // the adapter's flag says.
  if (!isConnectedLikePhase(deriveConnectionViewState(in).phase)) return TunTileState::pendingConnection;
  if (in.tunOn) return TunTileState::on;
  // Connected but without the adapter: say whether the core lacks its
  // authorization or had it and still did not take the adapter.
  const bool authorized = !home.ports.tunAuthorized || home.ports.tunAuthorized();
  // Without a tunAuthorized port the core counts as authorized, and the tile then names the
  // adapter as the reason.
  return authorized ? TunTileState::pendingCore : TunTileState::pendingAuthorization;
}

// Off has no text; TunTile::refresh() takes the empty result as the sign to hide both the dot and
// the label.
std::optional<QString> tunStatusText(TunTileState state) {
  switch (state) {
    case TunTileState::off: return std::nullopt;
    case TunTileState::pendingConnection: return localizedMessage(QStringLiteral("Waiting for connection"), QStringLiteral("homeTunPendingConnection"));
    case TunTileState::pendingAuthorization: return localizedMessage(QStringLiteral("Not in effect: the core is not authorized yet"), QStringLiteral("homeTunPendingAuthorization"));
    case TunTileState::pendingCore: return localizedMessage(QStringLiteral("Not in effect: the core did not take the adapter"), QStringLiteral("homeTunPendingCore"));
    case TunTileState::on: return localizedMessage(QStringLiteral("On"), QStringLiteral("homeTunOn"));
  }
  return std::nullopt;
}

QString ruleModeDescription() {
  return localizedMessage(QStringLiteral("Smart routing: domestic sites direct, overseas ones through the proxy (recommended for everyday use)"), QStringLiteral("homeRuleModeDescription"));
}

QString globalModeDescription() {
  return localizedMessage(QStringLiteral("All traffic will go through the proxy. Make sure no software that may leak information, such as WeChat, Douyin, Xunlei, cloud drives or domestic antivirus, is running on this device. Not recommended unless you understand the current risk; the virtual adapter (TUN) below is the better choice."), QStringLiteral("homeGlobalModeDescription"));
}

// Accounts with a traffic quota are warned about data usage, the others about slower domestic
// websites. tunHelpText() makes the same distinction.
QString tunSubtitle(bool metered) {
  return metered ? localizedMessage(QStringLiteral("Takes over all apps' traffic; may increase data usage"), QStringLiteral("homeTunSubtitleMetered"))
                 : localizedMessage(QStringLiteral("Takes over all apps' traffic; may slow down domestic websites"), QStringLiteral("homeTunSubtitle"));
}

// Two paragraphs: when to use the adapter, which depends on the account, and the note on
// authorization, which does not. The note shares its key with tunNotice() in switch_items.cpp.
QString tunHelpText(bool metered) {
  const QString first =
      metered ? localizedMessage(QStringLiteral("Turn this on when the terminal, coding assistants, code editors, games or other apps can't get through the proxy; once on, it takes over all of the system's network traffic and may increase data usage."), QStringLiteral("homeTunHelpMetered"))
              : localizedMessage(QStringLiteral("Turn this on when the terminal, coding assistants, code editors, games or other apps can't get through the proxy; once on, it takes over all of the system's network traffic and may slow down domestic websites."), QStringLiteral("homeTunHelp"));
  return first + u'\n' +
         localizedMessage(QStringLiteral("The virtual adapter handles network traffic through this app's core. The first time you turn it on, or after an update, confirm in the system's authorization window; the password is checked by the system. Once authorized, other accounts on this computer can also use administrator rights through this app's core; on a shared computer, make sure the accounts are trusted."), QStringLiteral("homeTunPrivilegeNote"));
}

// ---- mode card --------------------------------------------------------

class ModeSegment : public QWidget {
 public:
  // Takes over the given label, which may be a plain QLabel or a widget with labels inside. The
  // icon stays blank until setSelected() is called, so the card's first refresh() is part of the
  // setup.
  ModeSegment(IconName icon, QWidget* label, std::function<void()> onPress, QWidget* parent)
      : QWidget(parent), onPress_(std::move(onPress)) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::md, space::sm, space::md, space::sm);
    row->setSpacing(space::tight);
    row->addStretch(1);
    icon_ = icon;
    iconLabel_ = plainLabel(this);
    // A fixed size keeps the label in place when the icon changes to the check mark.
    iconLabel_->setFixedSize(18, 18);
    row->addWidget(iconLabel_);
    label->setParent(this);
    row->addWidget(label);
    row->addStretch(1);
    label_ = label;
    setMinimumHeight(40);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    const ColorScheme& s = Theme::current().scheme();
    const QColor fg = s.onSurface;
    // The check mark replaces the segment's own icon, so the choice can be told without relying on
    // colour.
    iconLabel_->setPixmap(iconPixmap(selected ? IconName::check : icon_, fg, 18, devicePixelRatioF()));
    // The badge is left out, as it has colours of its own.
    for (QLabel* l : label_->findChildren<QLabel*>()) {
      if (l->objectName() != QLatin1String(kRecommendedBadgeName)) l->setStyleSheet(QStringLiteral("color: %1;").arg(fg.name()));
    }
    // findChildren() does not return the widget it is called on, so a label that is itself a
    // QLabel is coloured here.
    if (auto* own = qobject_cast<QLabel*>(label_)) own->setStyleSheet(QStringLiteral("color: %1;").arg(fg.name()));
    update();
  }
  bool selected() const { return selected_; }
  void press() { onPress_(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& s = Theme::current().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(s.outline, 1));
    p.setBrush(selected_ ? s.secondaryContainer : Qt::transparent);
    // A pen 1 pixel wide is centred on the path; the inset of half a pixel puts the outline on
    // whole pixels and inside the widget. A radius of half the height makes the ends round.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The mouse stays with the pressed widget, so this event also arrives after dragging away;
    // such a release is ignored.
    if (rect().contains(event->position().toPoint())) onPress_();
  }

 private:
  IconName icon_;
  QLabel* iconLabel_;
  QWidget* label_;
  bool selected_ = false;
  std::function<void()> onPress_;
};

ProxyModeCard::ProxyModeCard(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::roomy, space::lg, space::roomy);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(space::sm);
  header->addWidget(iconLabel(IconName::rule, Theme::current().scheme().primary, 18, this));
  auto* title = plainLabel(localizedMessage(QStringLiteral("Proxy mode"), QStringLiteral("homeModeTitle")), this);
  QFont f = semiBold(TextRole::titleSmall);
  title->setFont(f);
  header->addWidget(title, 1);
  column->addLayout(header);
  column->addSpacing(space::snug);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  // Both segments call choose() and do not mark themselves; the marking follows from the stored
  // mode in refresh().
  rule_ = new ModeSegment(IconName::rule, ruleModeLabel(), [this] { choose(Mode::rule); }, this);
  global_ = new ModeSegment(IconName::globe, plainLabel(localizedMessage(QStringLiteral("Global mode"), QStringLiteral("homeModeGlobal"))), [this] { choose(Mode::global); },
                            this);
  segments->addWidget(rule_, 1);
  segments->addWidget(global_, 1);
  column->addLayout(segments);
  column->addSpacing(space::tight);
  description_ = plainLabel(this);
  description_->setWordWrap(true);
  description_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(description_);
  // The TUN switch writes to the same provider, so the modes are compared and other changes pass
  // by.
  watch_ = home_.state.patchClashConfigProvider.listen([this](const ClashConfig& a, const ClashConfig& b) {
    if (a.mode != b.mode) refresh();
  });
  refresh();
}

// The stored mode is checked as well because shown_ can differ from it: with direct stored, shown_
// is rule, and a tap on rule must still write.
void ProxyModeCard::choose(Mode mode) {
  if (mode == shown_ && home_.state.patchClashConfigProvider.value().mode == mode) return;
  setOutboundMode(home_, mode);
}

void ProxyModeCard::refresh() {
  const Mode stored = home_.state.patchClashConfigProvider.value().mode;
  // Direct is shown as rule, which is also the mode it is about to be turned to.
  shown_ = stored == Mode::global ? Mode::global : Mode::rule;
  if (stored == Mode::direct) {
    // The dashboard never offers direct: turn it to rule after this frame.
    QPointer<ProxyModeCard> self(this);
    // The write waits for the event loop because refresh() can be running inside this provider's
    // own notification. The mode is read again then, so a choice made in the meantime is not
    // overwritten.
    QTimer::singleShot(0, this, [self] {
      if (self && self->home_.state.patchClashConfigProvider.value().mode == Mode::direct) {
        setOutboundMode(self->home_, Mode::rule);
      }
    });
  }
  rule_->setSelected(shown_ == Mode::rule);
  global_->setSelected(shown_ == Mode::global);
  if (shown_ == Mode::rule) {
    description_->setText(ruleModeDescription());
    description_->setStyleSheet(QStringLiteral("color: %1;").arg(mutedColor().name()));
  } else {
    // Global gets the warning colour. Both branches set text and colour, so neither remains from
    // the other mode.
    description_->setText(globalModeDescription());
    description_->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::current().status().warning.onContainer.name()));
  }
}

void ProxyModeCard::paintEvent(QPaintEvent*) { paintCard(this); }

// ---- TUN tile ---------------------------------------------------------

class StatusDot : public QWidget {
 public:
  // The size is fixed, so the layout gives the dot the same room in every colour.
  explicit StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(6, 6);
    setObjectName(QStringLiteral("tun-status-dot"));
  }
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// Builds the row, then subscribes to everything the tile's state depends on. The dot, the status
// and the icon have no content until the refresh() at the end.
TunTile::TunTile(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space::lg, space::md, space::md, space::md);
  row->setSpacing(space::md);
  icon_ = plainLabel(this);
  icon_->setFixedSize(18, 18);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(space::xxs);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(0);
  auto* title = plainLabel(localizedMessage(QStringLiteral("Virtual adapter (TUN)"), QStringLiteral("homeTunTitle")), this);
  title->setFont(semiBold(TextRole::titleSmall));
  titleRow->addWidget(title);
  titleRow->addSpacing(space::xs);
  QColor helpColor = mutedColor();
  helpColor.setAlphaF(0.7f);
  help_ = iconLabel(IconName::help, helpColor, 14, this);
  titleRow->addWidget(help_);
  titleRow->addSpacing(space::snug);
  dot_ = new StatusDot(this);
  titleRow->addWidget(dot_, 0, Qt::AlignVCenter);
  titleRow->addSpacing(space::xs);
  status_ = plainLabel(this);
  status_->setFont(semiBold(TextRole::labelMedium));
  titleRow->addWidget(status_);
  titleRow->addStretch(1);
  column->addLayout(titleRow);
  subtitle_ = plainLabel(this);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(Theme::current().font(TextRole::bodySmall));
  subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(mutedColor().name()));
  column->addWidget(subtitle_);
  row->addLayout(column, 1);
  switch_ = new SwitchControl(this);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  // Only the wish is stored here. The tile is redrawn by the listener on the config below, the
  // same way as for a change made elsewhere.
  connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
    home_.state.patchClashConfigProvider.updateOrKeep([on](ClashConfig config) -> std::optional<ClashConfig> {
      config.tun.enable = on;
      return config;
    });
  });

  // The old and new values are ignored because refresh() reads all inputs again. The subscriptions
  // below must cover what tunTileState() reads: an input added there without one here would leave
  // the tile out of date until some other change.
  auto redraw = [this](const auto&, const auto&) { refresh(); };
  const StateContainer& s = home_.state;
  watches_ << s.patchClashConfigProvider.listen(redraw) << s.realTunEnableProvider.listen(redraw)
           << s.coreStatusProvider.listen(redraw) << s.initProvider.listen(redraw)
           << home_.derived.isStartProvider.listen(redraw);
  connect(&home_.sources, &HomeSources::flagsChanged, this, &TunTile::refresh);
  connect(&home_.sources, &HomeSources::recoveryChanged, this, &TunTile::refresh);
  // The user does not affect the adapter's state, only whether the texts speak of data usage or of
  // slower websites.
  connect(&home_.sources, &HomeSources::userChanged, this, &TunTile::refresh);
  refresh();
}

// Reads the state once and derives the icon, dot, status text and switch from it, so they agree
// with each other.
void TunTile::refresh() {
  state_ = tunTileState(home_);
  const bool metered = isTrafficMeteredAccount(home_.sources);
  // Only an adapter in effect gets the success colour; the pending states look as muted as off and
  // differ by their text.
  const QColor color = state_ == TunTileState::on ? Theme::current().status().success.onContainer : mutedColor();
  icon_->setPixmap(iconPixmap(IconName::shield, color, 18, devicePixelRatioF()));
  const auto text = tunStatusText(state_);
  dot_->setVisible(text.has_value());
  status_->setVisible(text.has_value());
  // The constructor creates dot_ as a StatusDot, which is what this cast relies on.
  static_cast<StatusDot*>(dot_)->setColor(color);
  status_->setText(text.value_or(QString()));
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  subtitle_->setText(tunSubtitle(metered));
  help_->setToolTip(wrappedToolTip(tunHelpText(metered)));
  // The switch follows the wish and not the effect. Enabled without a connection, it is on while
  // the status reads "Waiting for connection".
  const bool enabled = home_.state.patchClashConfigProvider.value().tun.enable;
  switch_->setChecked(enabled);
  // The success colour is passed only while the adapter is in effect; otherwise an invalid QColor
  // replaces it, so the track does not keep the colour after the adapter stops.
  switch_->setTrackColor(state_ == TunTileState::on ? Theme::current().status().success.color : QColor());
  switch_->update();
}

QWidget* TunTile::helpIcon() const { return help_; }

void TunTile::paintEvent(QPaintEvent*) { paintCard(this); }

}  // namespace quorvex
