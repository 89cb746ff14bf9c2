/*
 * Dashboard tiles write the traffic takeover settings: one class serves three switches, told apart
 * by its kind, and another paints and hit-tests a two-segment mode control. The settings
 * themselves stay in the state container's providers. A click writes to a provider, and listeners
 * on that provider bring the new value back to the switch, to the rows of an open options sheet or
 * to the painted segments. A change made in the sheet therefore shows on the tile, and the other
 * way round. The system proxy tile also watches the run state, because its line tells whether the
 * wish is in effect.
 */
#include "screens/home/items/switch_items.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/home/mode_cards.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/page/sheets.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {


// Serves the tile's heading and the title of its options sheet. There is no default case, so a
// compiler that checks enum switches can report a kind added without a title; the empty string
// after the switch covers values outside the enum.
QString switchTitle(SwitchItemKind kind) {
  switch (kind) {
    case SwitchItemKind::tun: return localizedMessage("TUN", "tun");
    case SwitchItemKind::systemProxy: return localizedMessage("System proxy", "systemProxy");
    case SwitchItemKind::vpn: return QStringLiteral("VPN");
  }
  return {};
}

IconName switchIcon(SwitchItemKind kind) {
  return kind == SwitchItemKind::systemProxy ? IconName::globe : IconName::shield;
}

// The same key and English text are used by tunHelpText() in mode_cards.cpp, so a change of
// wording belongs in both places.
QString tunNotice() {
  return localizedMessage("The virtual adapter handles network traffic through this app's core. The first time you turn it on, or "
           "after an update, confirm in the system's authorization window; the password is checked by the system. "
           "Once authorized, other accounts on this computer can also use administrator rights through this app's "
           "core; on a shared computer, make sure the accounts are trusted.",
           "homeTunPrivilegeNote");
}

// Shared by the tile's switch and the TUN row of the sheet, so both write the same way. The
// callback gets the whole config and changes one field, which leaves the mode and the stack as
// they were; it always returns a config and so never uses the empty result.
void setTunEnable(StateContainer& state, bool on) {
  state.patchClashConfigProvider.updateOrKeep([on](ClashConfig config) -> std::optional<ClashConfig> {
    config.tun.enable = on;
    return config;
  });
}

// A titled list of setting rows with room below the last.
QWidget* paddedList(const QList<QWidget*>& rows) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the list follow the width of the viewport; without it the rows would stay at the list's
  // own size.
  scroll->setWidgetResizable(true);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, space::lg);
  column->setSpacing(0);
  // Adding a row to the layout makes it a child of the list, so the rows are freed with it.
  for (QWidget* row : rows) column->addWidget(row);
  // Takes up spare height, so that two or three rows stay at the top instead of spreading out.
  column->addStretch(1);
  // The layout is filled before this call because QScrollArea expects its content to have one by
  // then. From here on the scroll area owns the list.
  scroll->setWidget(list);
  return scroll;
}

}  // namespace

// The base class is initialised before kind_, so the title and icon are taken from the parameter.
// The body then builds the row, subscribes by kind and last sets the first state.
SwitchItem::SwitchItem(SwitchItemKind kind, HomeContext& home, QWidget* parent)
    // A tap on the tile (its "Options" hint included) opens its options; the switch only flips.
    : DashboardItemFrame(1, Title{switchTitle(kind), switchIcon(kind)}, [this] { openOptions(); }, parent),
      kind_(kind),
      home_(home) {
  setObjectName(kind == SwitchItemKind::tun           ? QStringLiteral("tunButtonItem")
                : kind == SwitchItemKind::systemProxy ? QStringLiteral("systemProxyButtonItem")
                                                      : QStringLiteral("vpnButtonItem"));
  setCursor(Qt::PointingHandCursor);
  const int pad = int(std::lround(dashboardItemPadding()));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(pad, space::sm, space::sm, space::xs);
  row->setSpacing(space::sm);
  options_ = plainLabel(localizedMessage("Options", "options"));
  options_->setObjectName(QStringLiteral("itemOptions"));
  options_->setFont(withLargerFontSize(Theme::current().font(TextRole::bodyMedium), -2));
  options_->setStyleSheet(
      QStringLiteral("color:%1;").arg(dimColor(Theme::current().scheme().onSurface).name(QColor::HexArgb)));
  options_->setMinimumWidth(0);
  // The label's preferred width is ignored, so a long text such as "Not set on the desktop now"
  // has to fit the room beside the switch and cannot widen the tile.
  options_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(options_, 1);
  switch_ = new SwitchControl;
  // The system proxy switch takes the smaller tap target.
  if (kind_ == SwitchItemKind::systemProxy) switch_->setFixedSize(44, 28);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  body()->addStretch(1);
  body()->addLayout(row);
  // clicked comes from a user's action and not from setChecked(), so the listeners below can set
  // the switch without causing another write.
  connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { write(on); });

  // The listeners hold a guarded pointer, which turns null when the tile is destroyed; a callback
  // after that does nothing.
  QPointer<SwitchItem> self(this);
  switch (kind_) {
    case SwitchItemKind::tun:
      // The provider carries the whole config, so the old and new flags are compared: a change of
      // mode or stack leaves the switch alone.
      watch_ = home_.state.patchClashConfigProvider.listen([self](const ClashConfig& a, const ClashConfig& b) {
        if (self && a.tun.enable != b.tun.enable) self->switch_->setChecked(self->value());
      });
      break;
    case SwitchItemKind::systemProxy:
      // The wish moves both the switch and the line beside it. The three subscriptions that follow
      // touch only the line, since they tell whether the wish is in effect.
      watch_ = home_.state.networkSettingProvider.listen([self](const NetworkProps& a, const NetworkProps& b) {
        if (self && a.systemProxy != b.systemProxy) {
          self->switch_->setChecked(self->value());
          self->refreshOptionsText();
        }
      });
      runningWatch_ = home_.derived.isStartProvider.listen([self](const bool&, const bool&) {
        if (self) self->refreshOptionsText();
      });
      recoveryWatch_ = home_.state.startupRecoveryStateProvider.listen(
          [self](const CoreRecoveryUiState&, const CoreRecoveryUiState&) {
            if (self) self->refreshOptionsText();
          });
      // systemProxyFailed() is read from the sources, which report changes by a Qt signal. With
      // the tile as receiver, Qt drops this connection when the tile goes, so no guard is needed.
      connect(&home_.sources, &HomeSources::flagsChanged, this, &SwitchItem::refreshOptionsText);
      break;
    case SwitchItemKind::vpn:
      watch_ = home_.state.vpnSettingProvider.listen([self](const VpnProps& a, const VpnProps& b) {
        if (self && a.enable != b.enable) self->switch_->setChecked(self->value());
      });
      break;
  }
  // The first display uses the same reads as later updates, so the two cannot differ.
  switch_->setChecked(value());
  refreshOptionsText();
}

// The plain hint is used for TUN, for VPN and for a system proxy that is switched off. With the
// system proxy on, no failed write and recovery idle, a running proxy gives "Set on the desktop";
// once it stops, the line turns to "Not set on the desktop now" while the switch stays on.
QString SwitchItem::optionsText() const {
  if (kind_ != SwitchItemKind::systemProxy || !value()) return localizedMessage("Options", "options");
  // Held only while the proxy runs, the last write was verified and no
  // recovery has the core down.
  const bool held = home_.derived.isStartProvider.value() && !home_.sources.systemProxyFailed() &&
                    home_.state.startupRecoveryStateProvider.value() == CoreRecoveryUiState::idle;
  return held ? localizedMessage("Set on the desktop", "homeSystemProxyHeld")
              : localizedMessage("Not set on the desktop now", "homeSystemProxyNotHeld");
}

void SwitchItem::refreshOptionsText() { options_->setText(optionsText()); }

// Each kind has its flag in a different provider. The constructor, the listeners and write() all
// read it here, so a new kind needs its case in this method as well as in write().
bool SwitchItem::value() const {
  switch (kind_) {
    case SwitchItemKind::tun: return home_.state.patchClashConfigProvider.value().tun.enable;
    case SwitchItemKind::systemProxy: return home_.state.networkSettingProvider.value().systemProxy;
    case SwitchItemKind::vpn: return home_.state.vpnSettingProvider.value().enable;
  }
  return false;
}

// Changes one field of the stored settings and leaves the rest of the copy untouched.
void SwitchItem::write(bool on) {
  switch (kind_) {
    case SwitchItemKind::tun:
      setTunEnable(home_.state, on);
      break;
    case SwitchItemKind::systemProxy:
      home_.state.networkSettingProvider.update([on](NetworkProps props) {
        props.systemProxy = on;
        return props;
      });
      break;
    case SwitchItemKind::vpn:
      home_.state.vpnSettingProvider.update([on](VpnProps props) {
        props.enable = on;
        return props;
      });
      break;
  }
  // The button has already flipped itself by the time clicked arrives. Reading the state again
  // makes it show what is stored, even if the provider kept another value.
  switch_->setChecked(value());
}

// The layout is read at the moment of opening and the body is built anew each time, so a sheet
// starts from the current settings.
SheetRoute* SwitchItem::openOptions() {
  const SheetType type = home_.derived.isMobileViewProvider.value() ? SheetType::bottomSheet : SheetType::sideSheet;
  return openSheet(this, type, switchTitle(kind_), buildOptions());
}

// Builds the rows for this kind and ties their subscriptions to the returned widget. The row
// callbacks hold the state container by reference and a copy of the ports, never the tile, so the
// container must outlive the sheet.
QWidget* SwitchItem::buildOptions() {
  StateContainer& state = home_.state;
  QList<QWidget*> rows;
  auto* holder = new QWidget;  // owns the rows' subscriptions
  // Shared because the lambda connected to destroyed at the end keeps the list after this function
  // returns; a plain local list would end here, along with the handles in it.
  auto watches = std::make_shared<QList<ListenHandle>>();

  // Makes one row with a switch. The provider passed in must be the one that read looks at,
  // otherwise the row would not follow changes made elsewhere.
  auto switchRow = [&](QString title, std::optional<QString> subtitle, std::function<bool()> read,
                       std::function<void(bool)> write, auto& provider) {
    auto* row = new ListItem(ListItem::Spec{.title = std::move(title), .subtitle = std::move(subtitle)});
    // Replaces the whole toggle with one holding the value just read. It runs on every change of
    // the provider, so the TUN row is also refreshed when only the stack changes.
    auto refresh = [row, read, write] { row->setAction(SwitchToggle{read(), write}); };
    refresh();
    // refresh holds a bare pointer to the row, so this guard has to be tested before refresh is
    // called.
    QPointer<ListItem> guard(row);
    *watches << provider.listen([guard, refresh](const auto&, const auto&) {
      if (guard) refresh();
    });
    rows << row;
  };
  // Used by the TUN and the VPN sheets. Both edit the same stack field of the clash config, so a
  // choice made in one appears in the other.
  auto stackRow = [&] {
    auto* row = new ListItem(ListItem::Spec{.title = localizedMessage("Stack mode", "stackMode")});
    auto refresh = [row, &state] {
      const TunStack current = state.patchClashConfigProvider.value().tun.stack;
      row->subtitleLabel()->setText(memberName(current));
      // The row is made without a subtitle, so its label is filled and shown here.
      row->subtitleLabel()->show();
      row->setAction(OptionChoiceEditor{
          .label = localizedMessage("Stack mode", "stackMode"),
          .options = {QVariant::fromValue(TunStack::gvisor), QVariant::fromValue(TunStack::system),
                      QVariant::fromValue(TunStack::mixed)},
          .value = QVariant::fromValue(current),
          .textOf = [](const QVariant& v) { return memberName(v.value<TunStack>()); },
          .onChanged =
              [&state](std::optional<QVariant> chosen) {
                // An empty choice leaves the stored stack as it is.
                if (!chosen) return;
                const TunStack stack = chosen->value<TunStack>();
                state.patchClashConfigProvider.updateOrKeep([stack](ClashConfig c) -> std::optional<ClashConfig> {
                  c.tun.stack = stack;
                  return c;
                });
              }});
    };
    refresh();
    // The TUN switch in the same sheet writes to this provider too; comparing the stack keeps such
    // a change from replacing the editor.
    QPointer<ListItem> guard(row);
    *watches << state.patchClashConfigProvider.listen([guard, refresh](const ClashConfig& a, const ClashConfig& b) {
      if (guard && a.tun.stack != b.tun.stack) refresh();
    });
    rows << row;
  };

  switch (kind_) {
    case SwitchItemKind::tun:
      switchRow(localizedMessage("TUN", "tun"), tunNotice(), [&state] { return state.patchClashConfigProvider.value().tun.enable; },
                [&state](bool on) { setTunEnable(state, on); }, state.patchClashConfigProvider);
      stackRow();
      break;
    case SwitchItemKind::systemProxy: {
      switchRow(localizedMessage("System proxy", "systemProxy"), localizedMessage("Attach HTTP proxy to VpnService", "systemProxyDesc"),
                [&state] { return state.networkSettingProvider.value().systemProxy; },
                [&state](bool on) {
                  state.networkSettingProvider.update([on](NetworkProps p) {
                    p.systemProxy = on;
                    return p;
                  });
                },
                state.networkSettingProvider);
      // This row shows no stored value and so needs no subscription. It copies the ports, and a
      // tap does nothing when openBypassDomains is not set.
      auto* bypass = new ListItem(ListItem::Spec{
          .title = localizedMessage("Bypass domain", "bypassDomain"),
          .subtitle = localizedMessage("System proxy only; direct access for NAS, routers, and LAN services", "bypassDomainDesc"),
          .onTap = [ports = home_.ports] {
            if (ports.openBypassDomains) ports.openBypassDomains();
          }});
      rows << bypass;
      break;
    }
    case SwitchItemKind::vpn:
      switchRow(QStringLiteral("VPN"), localizedMessage("Auto routes all system traffic through VpnService", "vpnEnableDesc"),
                [&state] { return state.vpnSettingProvider.value().enable; },
                [&state](bool on) {
                  state.vpnSettingProvider.update([on](VpnProps p) {
                    p.enable = on;
                    return p;
                  });
                },
                state.vpnSettingProvider);
      // This flag belongs to the VPN settings and is separate from the one in the network settings
      // that the system proxy tile shows; writing one does not write the other.
      switchRow(localizedMessage("System proxy", "systemProxy"), localizedMessage("Attach HTTP proxy to VpnService", "systemProxyDesc"),
                [&state] { return state.vpnSettingProvider.value().systemProxy; },
                [&state](bool on) {
                  state.vpnSettingProvider.update([on](VpnProps p) {
                    p.systemProxy = on;
                    return p;
                  });
                },
                state.vpnSettingProvider);
      stackRow();
      break;
  }
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(paddedList(rows));
  holder->setObjectName(QStringLiteral("switchItemOptions"));
  // The subscriptions end with the sheet body.
  connect(holder, &QObject::destroyed, holder, [watches] { watches->clear(); });
  // Gives 2 for TUN, 2 for the system proxy and 3 for VPN.
  holder->setProperty("rowCount", int(rows.size()));
  return holder;
}

// ---- segmented mode ------------------------------------------------------

namespace {
// Order from left to right. Painting and hit testing use the same index into this array, and both
// loops as well as segmentRect() count on exactly two entries.
constexpr Mode kSegments[] = {Mode::rule, Mode::global};
}

// The frame gets no title and no tap action, since the segments handle the mouse themselves.
// Painting reads the mode from the state, so a change of mode needs only a repaint.
SegmentedModeItem::SegmentedModeItem(HomeContext& home, QWidget* parent)
    : DashboardItemFrame(1, std::nullopt, {}, parent), home_(home) {
  setObjectName(QStringLiteral("outboundModeV2Item"));
  QPointer<SegmentedModeItem> self(this);
  watch_ = home_.state.patchClashConfigProvider.listen([self](const ClashConfig& a, const ClashConfig& b) {
    if (self && a.mode != b.mode) self->update();
  });
}

std::optional<Mode> SegmentedModeItem::selected() const {
  const Mode mode = home_.state.patchClashConfigProvider.value().mode;
  if (mode == Mode::direct) return std::nullopt;
  return mode;
}

// Looks at the stored mode and not at selected(), so direct still has a colour of its own for the
// strip, though no segment is filled.
QColor SegmentedModeItem::modeColor() const {
  const Theme& theme = Theme::current();
  switch (home_.state.patchClashConfigProvider.value().mode) {
    case Mode::rule: return theme.scheme().primaryContainer;
    case Mode::global: return darken3PrimaryContainer(theme);
    case Mode::direct: return theme.scheme().tertiaryContainer;
  }
  return theme.scheme().primaryContainer;
}

// Goes through the shared function, so the group change for global and the address recheck happen
// here too. A tap on the selected segment runs it again.
void SegmentedModeItem::choose(Mode mode) { setOutboundMode(home_, mode); }

// Leaves 12 pixels at each edge and room for the strip below. At 201 by 100 with a strip of 8, the
// control is 177 wide and 68 high: the left segment starts at 12 and is 88 wide, the right one
// starts at 100 and is 89 wide. The odd pixel goes to the right, so there is no gap.
QRect SegmentedModeItem::segmentRect(int index) const {
  const int stripHeight = int(std::lround(Theme::current().scaledSize(8)));
  const QRect control = rect().adjusted(12, 12, -12, -12 - stripHeight);
  const int half = control.width() / 2;
  return index == 0 ? QRect(control.left(), control.top(), half, control.height())
                    : QRect(control.left() + half, control.top(), control.width() - half, control.height());
}

// The place of release decides, wherever the press began. A release in the margin or on the strip
// changes nothing.
void SegmentedModeItem::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  for (int i = 0; i < 2; ++i) {
    if (segmentRect(i).contains(at)) {
      choose(kSegments[i]);
      return;
    }
  }
}

// Painted from back to front: frame, track, selected fill, label, strip. Moving the fill after the
// label would hide the text.
void SegmentedModeItem::paintEvent(QPaintEvent* event) {
  DashboardItemFrame::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::current();
  const ColorScheme& s = theme.scheme();
  const QColor colour = modeColor();
  const QRect track = segmentRect(0).united(segmentRect(1));
  p.setPen(Qt::NoPen);
  p.setBrush(s.surface);
  p.drawRoundedRect(QRectF(track), radius::md, radius::md);
  const std::optional<Mode> current = selected();
  QFont font = withLargerFontSize(theme.font(TextRole::bodyMedium), 1);
  p.setFont(font);
  for (int i = 0; i < 2; ++i) {
    const QRect seg = segmentRect(i);
    // An empty optional equals no mode, so with direct stored neither segment is filled.
    const bool on = current == kSegments[i];
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      // The inset of 2 pixels leaves a rim of the track visible around the fill.
      p.drawRoundedRect(QRectF(seg).adjusted(2, 2, -2, -2), 10, 10);
    }
    const QColor text = !on ? s.onSurface : s.onPrimaryContainer;
    // drawText() uses the pen, which was switched off for the filled shapes; without this line the
    // labels would not appear.
    p.setPen(text);
    const QString label = kSegments[i] == Mode::rule ? localizedMessage("Rule", "rule") : localizedMessage("Global", "global");
    p.drawText(seg.adjusted(4, 4, -4, -4), Qt::AlignCenter, label);
  }
  // Must be rounded as in segmentRect(), which reserves this height. The strip then starts 4
  // pixels below the segments and ends 8 above the tile's edge.
  const int stripHeight = int(std::lround(theme.scaledSize(8)));
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(colour, 128));
  p.drawRoundedRect(QRectF(16, height() - 8 - stripHeight, width() - 32, stripHeight), stripHeight / 2.0,
                    stripHeight / 2.0);
}

}  // namespace quorvex
