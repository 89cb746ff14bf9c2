#include "screens/proxies/node_choice.h"

#include <QListView>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <algorithm>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/proxies/proxy_node_delegate.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "screens/proxies/state_access.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

// With "A" fixed in a Fallback group, a tap on "A" gives the empty name and a tap on "B" gives
// "B". Other group types get the tapped name back even when it is already fixed.
QString choiceForTap(const Group& group, const std::optional<QString>& fixed, const QString& node) {
  const bool automatic = group.type == GroupType::URLTest || group.type == GroupType::Fallback;
  return automatic && fixed && *fixed == node ? QString() : node;
}

// The group, node and ports come by value because the coroutine frame must own them across
// suspension; references could dangle once the caller returns.
QCoro::Task<std::optional<QString>> chooseGroupNode(StateContainer* state, DerivedState* derived,
                                                    ProxiesPorts ports, Group group, QString node) {
  if (!ports.changeProxy) co_return std::nullopt;
  const QString choice = choiceForTap(group, derived->getProxyNameProvider.member(group.name).value(), node);
  bool taken = false;
  try {
    QCoro::Task<bool> asking = ports.changeProxy(ChangeProxyParams{group.name, choice, std::nullopt});
    taken = co_await std::move(asking);
  } catch (const std::exception& error) {
    // `taken` is still false here, so a throwing request ends the same way as a refusal, with the
    // reason logged.
    appLog(QStringLiteral("[proxies] change proxy failed: %1").arg(QString::fromUtf8(error.what())), LogLevel::warning);
  }
  if (!taken) co_return std::nullopt;
  const QString name = group.name;
  // The core routes through the choice from now on; the groups say so at
  // once instead of at their next read from the core.
  if (!choice.isEmpty())
    state->groupsProvider.updateOrKeep([&name, &choice](QList<Group> groups) -> std::optional<QList<Group>> {
      // An empty choice names no node, so it never reaches this update. None is returned when the
      // group is absent or already holds the name, which leaves nothing to change.
      for (Group& held : groups)
        if (held.name == name && held.now != choice) {
          held.now = choice;
          return groups;
        }
      return std::nullopt;
    });
  // The line selection may have stored the choice already.
  const std::optional<qint64> id = state->currentProfileIdProvider.value();
  // A release counts as stored when the map has no entry for the group, a choice when the entry
  // equals it. With "B" chosen and "B" already held, the save is skipped and "B" is returned.
  for (const Profile& profile : state->profilesProvider.value())
    if (id && profile.id == *id &&
        (choice.isEmpty() ? !profile.selectedMap.contains(name)
                          : profile.selectedMap.contains(name) && profile.selectedMap.value(name) == choice))
      co_return choice;
  // The result is not consulted: the core has already taken the choice, so its name is returned
  // even without a current profile.
  QCoro::Task<bool> saving = changeCurrentProfile(state, std::move(ports), [name, choice](Profile& profile) {
    if (choice.isEmpty())
      profile.selectedMap.remove(name);
    else
      profile.selectedMap.insert(name, choice);
  });
  co_await std::move(saving);
  co_return choice;
}

QCoro::Task<bool> changeCurrentProfile(StateContainer* state, ProxiesPorts ports,
                                       std::function<void(Profile&)> change) {
  const std::optional<qint64> id = state->currentProfileIdProvider.value();
  // `change` works on this copy, so the state's list stays untouched until the profile is stored.
  std::optional<Profile> changed;
  for (const Profile& profile : state->profilesProvider.value())
    if (id && profile.id == *id) changed = profile;
  if (!changed) co_return false;
  change(*changed);
  if (ports.saveProfile) {
    QCoro::Task<> saving = ports.saveProfile(*changed);
    co_await std::move(saving);
  } else {
    // The list is copied, the entry with the same id replaced, and the whole list set once.
    QList<Profile> profiles = state->profilesProvider.value();
    for (Profile& profile : profiles)
      if (profile.id == changed->id) profile = *changed;
    state->profilesProvider.set(std::move(profiles));
  }
  co_return true;
}

namespace {

QCoro::Task<> runChoice(QPointer<QObject> owner, StateContainer* state, DerivedState* derived, ProxiesPorts ports,
                        Group group, QString node, std::function<void(const QString&, const QString&)> chosen) {
  QCoro::Task<std::optional<QString>> choosing =
      chooseGroupNode(state, derived, std::move(ports), group, std::move(node));
  const std::optional<QString> choice = co_await std::move(choosing);
  // The owner may be destroyed during the wait, and `chosen` may refer to it, so the pointer is
  // checked after resuming. The choice itself stands either way.
  if (!owner || !choice) co_return;
  chosen(group.name, *choice);
}

}  // namespace

void chooseNodeOfPage(QObject* owner, StateContainer* state, DerivedState* derived, ProxiesPorts ports,
                      const std::optional<Group>& group, const QString& node,
                      std::function<void(const QString& group, const QString& choice)> chosen) {
  if (!group || node.isEmpty()) return;
  if (!isSelectableGroup(group->type)) {
    showToast(localizedMessage("The current proxy group cannot be selected.", "notSelectedTip"));
    return;
  }
  // The task is dropped on purpose of a plain void call: a QCoro task starts at once and runs on
  // without its handle. The group is copied, so the caller's optional may change meanwhile.
  runChoice(QPointer<QObject>(owner), state, derived, std::move(ports), *group, node, std::move(chosen));
}

// Both marks are set on every path, so none of the previous group's marks remain in the model.
void markGroupNodes(ProxyNodeModel* model, DerivedState& derived, const std::optional<Group>& group,
                    const LineStandIns& standIns) {
  if (!group) {
    model->setSelected(std::nullopt);
    model->setMarked(std::nullopt);
    return;
  }
  const auto standIn = standIns.constFind(group->name);
  if (standIn != standIns.constEnd()) {
    model->setSelected(standIn->inUse);
    model->setMarked(standIn->userLine);
    return;
  }
  model->setSelected(derived.getSelectedProxyNameProvider.member(group->name).value());
  model->setMarked(derived.getProxyNameProvider.member(group->name).value());
}

QString standInNote(const LineStandIns& standIns, const QString& group) {
  const auto standIn = standIns.constFind(group);
  if (standIn == standIns.constEnd()) return {};
  return localizedMessage("Backup for {x}", "lineStripStandIn", {standIn->userLine});
}

QString groupLineText(DerivedState& derived, const QString& group, const LineStandIns& standIns) {
  const auto standIn = standIns.constFind(group);
  if (standIn != standIns.constEnd()) return standIn->inUse + QStringLiteral(" · ") + standInNote(standIns, group);
  return derived.getSelectedProxyNameProvider.member(group).value().value_or(QString());
}

QStringList shownNodeNames(const ProxyNodeModel& model) {
  QStringList names;
  for (const Proxy& node : model.nodes()) names << node.name;
  return names;
}

void scrollToNode(QListView* grid, const ProxyNodeDelegate& delegate, const QList<Proxy>& nodes,
                  const QString& selected) {
  TextHeightCache heights(Theme::current());
  // The column count comes from the grid's dynamic `columns` property, which has to be set
  // beforehand; an unset one reads as 0.
  const double offset = selectedProxyScrollOffset(nodes, selected, grid->property("columns").toInt(),
                                                  proxyCardHeight(delegate.cardType(), heights));
  QScrollBar* bar = grid->verticalScrollBar();
  auto* animation = new QPropertyAnimation(bar, "value", grid);
  animation->setDuration(300);
  animation->setEasingCurve(QEasingCurve::InCubic);
  // The target is kept inside the bar's range: an offset of 500 with a maximum of 400 ends at 400,
  // not 516. No start value is set, so the motion begins at the current position.
  animation->setEndValue(std::clamp(int(offset + 16), 0, bar->maximum()));
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace quorvex
