/*
 * Builds the tray menu from a snapshot of account and connection state. The phase, taken from
 * restriction and sign-in state, decides the status text and which entries buildTrayMenu adds;
 * entries are plain data with a key and an action. toTrayItems then turns them into native items,
 * asking the registry for a number per key and binding clicks to the caller's runAction. Ids stay
 * the same between rebuilds only if the same registry is passed each time.
 */
#include "shell/tray/tray_menu.h"

#include <QSet>

#include "l10n/localized_message.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The number keeps separator keys distinct within a menu; toTrayItems would drop a second one with
// the same key.
TrayMenuEntry separator(int number) {
  TrayMenuEntry entry;
  entry.key = {QStringLiteral("sep"), {QString::number(number)}};
  entry.disabled = true;
  entry.isSeparator = true;
  return entry;
}

// Leaving checked unset makes a plain item; true or false makes a checkbox, ticked or not.
TrayMenuEntry item(QString name, QStringList arguments, QString label, TrayAction action,
                   std::optional<bool> checked = std::nullopt) {
  TrayMenuEntry entry;
  entry.key = {std::move(name), std::move(arguments)};
  entry.label = std::move(label);
  entry.action = std::move(action);
  entry.checked = checked;
  return entry;
}

// The value matters to the set actions and the url to openLink; other kinds ignore both.
TrayAction act(TrayAction::Kind kind, bool value = false, QString url = {}) {
  TrayAction action;
  action.kind = kind;
  action.value = value;
  action.url = std::move(url);
  return action;
}

QString restrictionReason(AccountBlockReason reason) {
  switch (reason) {
    case AccountBlockReason::trialExpired: return localizedMessage(QStringLiteral("Trial ended"), QStringLiteral("trayTrialEnded"));
    case AccountBlockReason::planExpired: return localizedMessage(QStringLiteral("Plan expired"), QStringLiteral("trayPlanExpired"));
    case AccountBlockReason::trafficExhausted: return localizedMessage(QStringLiteral("Data used up"), QStringLiteral("trayTrafficExhausted"));
    case AccountBlockReason::disabled: return localizedMessage(QStringLiteral("Account disabled"), QStringLiteral("trayAccountDisabled"));
  }
  return {};
}

const QString kDot = QStringLiteral(" · ");

// The view comes from a callback that may be unset or throw. Either way a default view is
// returned, so the rest of the menu is still built.
TrayStatusView readStatusView(const TrayMenuModel& model) {
  if (!model.statusView) return {};
  try {
    return model.statusView();
  } catch (...) {
    appLog(QStringLiteral("[tray-menu] status view read failed (menu stays legacy): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return {};
  }
}

}  // namespace

QString TrayMenuKey::toText() const {
  // Passing both texts in one arg call keeps a %1 or %2 inside a name from being replaced in turn.
  // Example: TrayMenuKey(start, [set, false]).
  return QStringLiteral("TrayMenuKey(%1, [%2])").arg(name, arguments.join(QStringLiteral(", ")));
}

QString TrayAction::toText() const {
  switch (kind) {
    case Kind::show: return QStringLiteral("show");
    case Kind::exit: return QStringLiteral("exit");
    case Kind::shop: return QStringLiteral("shop");
    case Kind::support: return QStringLiteral("support");
    case Kind::openLink: return QStringLiteral("openLink(%1)").arg(url);
    case Kind::setTun: return QStringLiteral("setTun(%1)").arg(boolText(value));
    case Kind::setStart: return QStringLiteral("setStart(%1)").arg(boolText(value));
    case Kind::setAutoLaunch: return QStringLiteral("setAutoLaunch(%1)").arg(boolText(value));
  }
  return {};
}

// Prints null for an absent action or check state, which keeps an unticked checkbox (false) apart
// from a plain item (null).
QString TrayMenuEntry::toText() const {
  if (isSeparator) return QStringLiteral("TrayMenuEntry(separator %1)").arg(key.toText());
  return QStringLiteral("TrayMenuEntry(%1 key=%2 action=%3 checked=%4 disabled=%5 children=null)")
      .arg(label, key.toText(), action ? action->toText() : QStringLiteral("null"),
           checked ? boolText(*checked) : QStringLiteral("null"), boolText(disabled));
}

// A restriction outranks the sign-in state: with one set, the phase is restricted even while the
// state is unknown or unauthenticated.
TrayMenuPhase trayMenuPhase(const TrayMenuModel& model) {
  if (model.restriction) return TrayMenuPhase::restricted;
  switch (model.authState) {
    case AuthState::unknown: return TrayMenuPhase::notReady;
    case AuthState::authenticated: return TrayMenuPhase::normal;
    case AuthState::unauthenticated: return TrayMenuPhase::loggedOut;
  }
  return TrayMenuPhase::notReady;
}

std::optional<QString> nodeInUse(Mode mode, const QList<Group>& groups,
                                 const OrderedMap<QString, QString>& selectedMap) {
  const std::optional<TrayLineInUse> line = lineInUse(mode, groups, selectedMap, {});
  if (!line) return std::nullopt;
  return line->name;
}

// Follows choices from a starting group until a name that is not a group. With Main choosing Auto
// and Auto choosing Node-1, the walk visits Main and Auto, finds no group called Node-1 and
// returns that name. Returns nothing in direct mode, without groups, or when no starting group
// fits.
std::optional<TrayLineInUse> lineInUse(Mode mode, const QList<Group>& groups,
                                       const OrderedMap<QString, QString>& selectedMap, const LineStandIns& standIns) {
  if (mode == Mode::direct || groups.isEmpty()) return std::nullopt;
  auto findGroup = [&groups](const QString& name) -> const Group* {
    for (const Group& group : groups)
      if (group.name == name) return &group;
    return nullptr;
  };
  const Group* group = nullptr;
  if (mode == Mode::global) group = findGroup(QStringLiteral("GLOBAL"));
  // Also the fallback for global mode when no GLOBAL group exists. Takes the first visible
  // selector in list order, so the order of groups matters; GLOBAL itself is passed over.
  if (!group)
    for (const Group& candidate : groups)
      if (candidate.type == GroupType::Selector && !candidate.hidden.value_or(false) &&
          candidate.name != QLatin1String("GLOBAL")) {
        group = &candidate;
        break;
      }
  std::optional<QString> name;
  QString standInFor;
  QSet<QString> seen;  // a group cycle ends the walk
  // On a cycle A to B to A, the second arrival at A stops the loop and the result is the group
  // name A.
  while (group && !seen.contains(group->name)) {
    seen.insert(group->name);
    // The core's own answer names the line traffic takes; the stored
    // choice only stands in while the core has not answered.
    const QString* selected = selectedMap.find(group->name);
    if (const auto standIn = standIns.constFind(group->name); standIn != standIns.constEnd()) {
      name = standIn->inUse;
      standInFor = standIn->userLine;
    } else if (group->now && !group->now->isEmpty()) {
      name = group->now;
    } else {
      name = selected && !selected->isEmpty() ? std::optional<QString>(*selected) : std::nullopt;
    }
    // A group with no known choice voids the whole result: if Main chooses Auto but Auto's choice
    // is unknown, nothing is returned rather than Auto.
    if (!name) return std::nullopt;
    group = findGroup(*name);
  }
  if (!name) return std::nullopt;
  return TrayLineInUse{*name, standInFor};
}

// Joins the display name, the state and, where known, a detail with dots, for example: Name ·
// Connected · Node-1 (Backup for Node-2).
QString trayStatusLine(const TrayMenuModel& model, const TrayStatusView& view) {
  switch (trayMenuPhase(model)) {
    case TrayMenuPhase::restricted:
      // The view's own text is preferred when it isn't empty. Dereferencing the restriction is
      // valid here because this phase is chosen only when one is set.
      return model.displayName + kDot +
             (view.statusText && !view.statusText->isEmpty() ? *view.statusText
                                                              : restrictionReason(*model.restriction));
    case TrayMenuPhase::notReady: return model.displayName + kDot + localizedMessage(QStringLiteral("Not ready yet"), QStringLiteral("trayNotReady"));
    case TrayMenuPhase::loggedOut:
      // Being signed out doesn't imply being disconnected, so a running connection is mentioned;
      // the menu then offers Disconnect too.
      return model.displayName + kDot + localizedMessage(QStringLiteral("Not signed in"), QStringLiteral("trayNotSignedIn")) +
             (model.isStart ? kDot + localizedMessage(QStringLiteral("Still connected"), QStringLiteral("trayStillConnected")) : QString());
    case TrayMenuPhase::normal: {
      if (!model.isStart) return model.displayName + kDot + localizedMessage(QStringLiteral("Not connected"), QStringLiteral("trayNotConnected"));
      // Checked only once the connection is started, and before the line lookup, so no node name
      // is shown while the core can't be reached.
      if (model.coreUnreachable)
        return model.displayName + kDot + localizedMessage(QStringLiteral("Restoring the connection…"), QStringLiteral("trayRestoring"));
      const std::optional<TrayLineInUse> line = lineInUse(model.mode, model.groups, model.selectedMap, model.standIns);
      QString node = line ? line->name : QString();
      if (!node.isEmpty() && !line->standInFor.isEmpty())
        node += QStringLiteral(" (") +
                localizedMessage(QStringLiteral("Backup for {x}"), QStringLiteral("lineStripStandIn"), {line->standInFor}) +
                QStringLiteral(")");
      return model.displayName + kDot + localizedMessage(QStringLiteral("Connected"), QStringLiteral("trayConnected")) +
             (!node.isEmpty() ? kDot + node : QString());
    }
  }
  return model.displayName;
}

// Entry order is menu order. Keys hold what the click will do, such as set and false, so a changed
// target gets a different key and therefore another id, while a changed label alone keeps its id.
QList<TrayMenuEntry> buildTrayMenu(const TrayMenuModel& model) {
  using K = TrayAction::Kind;
  const TrayStatusView view = readStatusView(model);
  const TrayMenuPhase phase = trayMenuPhase(model);
  QList<TrayMenuEntry> entries;
  TrayMenuEntry status;
  status.key = {QStringLiteral("status"), {}};
  // The same view is used for this text and for the purchase rule below, so the callback is read
  // once per build.
  status.label = trayStatusLine(model, view);
  status.disabled = true;
  entries << status << separator(0);
  entries << item(QStringLiteral("show"), {},
                  phase == TrayMenuPhase::loggedOut ? localizedMessage(QStringLiteral("Sign in…"), QStringLiteral("traySignIn"))
                                                    : localizedMessage(QStringLiteral("Open {x}"), QStringLiteral("trayOpenApp"), {model.displayName}),
                  act(K::show));
  // Prepared once because several phases use it. Outside the normal phase it is the only
  // connection control: a running connection can be stopped there but not started.
  const TrayMenuEntry disconnect =
      item(QStringLiteral("start"), {QStringLiteral("set"), QStringLiteral("false")}, localizedMessage(QStringLiteral("Disconnect"), QStringLiteral("trayDisconnect")),
           act(K::setStart, false));
  switch (phase) {
    case TrayMenuPhase::normal:
      if (!model.isStart) {
        entries << item(QStringLiteral("start"), {QStringLiteral("set"), QStringLiteral("true")},
                        localizedMessage(QStringLiteral("Connect"), QStringLiteral("trayConnect")), act(K::setStart, true));
      } else {
        // The tick shows the current state while key and action carry the opposite one: with TUN
        // on, the item is ticked, its key ends in false, and a click turns TUN off.
        entries << disconnect
                << item(QStringLiteral("tun"), {QStringLiteral("set"), boolText(!model.tunEnable)},
                        localizedMessage(QStringLiteral("Virtual adapter (TUN)"), QStringLiteral("trayTun")), act(K::setTun, !model.tunEnable), model.tunEnable);
      }
      break;
    case TrayMenuPhase::restricted:
      // A disabled account gets no purchase entry, nor does a view whose rule is none.
      if (model.restriction != AccountBlockReason::disabled && view.purchaseRule.kind != TrayPurchaseRuleKind::none)
        entries << item(QStringLiteral("shop"), {}, localizedMessage(QStringLiteral("Renew / Buy…"), QStringLiteral("trayShop")), act(K::shop));
      if (model.isStart) entries << disconnect;
      break;
    case TrayMenuPhase::loggedOut:
    case TrayMenuPhase::notReady:
      if (model.isStart) entries << disconnect;
      break;
  }
  entries << separator(1);
  const bool account = phase == TrayMenuPhase::normal || phase == TrayMenuPhase::restricted;
  // Restricted accounts still count as signed in here and get the user center; the other two
  // phases get the public site.
  const QString url = account ? model.userCenterUrl : model.siteUrl;
  // The address is part of the key, so a new address means a new id.
  entries << item(QStringLiteral("site"), {url}, account ? localizedMessage(QStringLiteral("User center"), QStringLiteral("trayUserCenter")) : localizedMessage(QStringLiteral("Open website"), QStringLiteral("trayOpenSite")),
                  act(K::openLink, false, url));
  entries << item(QStringLiteral("support"), {}, localizedMessage(QStringLiteral("Live support"), QStringLiteral("traySupport")), act(K::support));
  entries << separator(2);
  // Offered in each phase. As with TUN, the tick is the present state and the action its opposite.
  entries << item(QStringLiteral("autolaunch"), {QStringLiteral("set"), boolText(!model.autoLaunch)},
                  localizedMessage(QStringLiteral("Launch at login"), QStringLiteral("trayAutoLaunch")), act(K::setAutoLaunch, !model.autoLaunch), model.autoLaunch);
  entries << separator(3);
  entries << item(QStringLiteral("exit"), {}, localizedMessage(QStringLiteral("Quit"), QStringLiteral("trayQuit")), act(K::exit));
  return entries;
}

// Needs only the display name, not a model. Its keys equal those of the full menu, so with the
// same registry Open and Quit keep their ids when the two menus are swapped.
QList<TrayMenuEntry> fallbackTrayMenu(const QString& displayName) {
  return {item(QStringLiteral("show"), {}, localizedMessage(QStringLiteral("Open {x}"), QStringLiteral("trayOpenApp"), {displayName}), act(TrayAction::Kind::show)),
          separator(0), item(QStringLiteral("exit"), {}, localizedMessage(QStringLiteral("Quit"), QStringLiteral("trayQuit")), act(TrayAction::Kind::exit))};
}

// Hands out rising ids and keeps them for the registry's lifetime; ids of entries gone from the
// menu are not reused.
std::optional<int> TrayMenuIdRegistry::idFor(const TrayMenuKey& key) {
  // Looked up before the limit check, so known keys keep working after the range is used up.
  if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
  if (next_ > kLastId) {
    // The flag limits the warning to the first omitted key; otherwise each rebuild could log it
    // again.
    if (!exhausted_) {
      exhausted_ = true;
      appLog(QStringLiteral("[tray-menu] id registry exhausted (allocated=%1); new items will be omitted until "
                            "restart. first-omitted=%2")
                 .arg(allocated())
                 .arg(key.toText()),
             LogLevel::warning);
    }
    return std::nullopt;
  }
  ids_.emplace(key, next_);
  return next_++;
}

// Converts in order, leaving out entries that can't have an id of their own, so the result may be
// shorter than the input.
QList<TrayMenuItem> toTrayItems(const QList<TrayMenuEntry>& entries, TrayMenuIdRegistry& registry,
                                const std::function<void(const TrayAction&)>& runAction) {
  QList<TrayMenuItem> items;
  QList<TrayMenuKey> used;
  for (const TrayMenuEntry& entry : entries) {
    // Equal keys would share an id and their clicks couldn't be told apart. The first entry stays.
    if (used.contains(entry.key)) {
      appLog(QStringLiteral("[tray-menu] duplicate key omitted: %1 (%2)").arg(entry.key.toText(), entry.label),
             LogLevel::warning);
      continue;
    }
    used << entry.key;
    const std::optional<int> id = registry.idFor(entry.key);
    // Skipped without a message, as the registry has already logged its exhaustion.
    if (!id) continue;
    TrayMenuItem item;
    item.id = *id;
    item.label = entry.label;
    item.disabled = entry.disabled;
    if (entry.isSeparator) {
      item.type = TrayMenuItem::Type::separator;
      item.disabled = true;
    } else {
      // The presence of the check state picks the type, not its value: false still gives a
      // checkbox.
      item.type = entry.checked ? TrayMenuItem::Type::checkbox : TrayMenuItem::Type::normal;
      item.checked = entry.checked.value_or(false);
      if (entry.action)
        item.onClick = [runAction, action = *entry.action] {
          if (runAction) runAction(action);
        };
    }
    items << item;
  }
  return items;
}

}  // namespace quorvex
