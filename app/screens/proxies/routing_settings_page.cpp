/*
 * Lists the groups that offer a choice of their own, each with the line it uses now, and opens a
 * ProxyGroupPage for the one tapped. The constructor listens to the groups, the stored choices and
 * the core configuration; a change in any of them queues one rebuild, which discards the page's
 * content and creates it again from current state. The free functions above the class do the
 * filtering and wording, so rebuild mainly assembles widgets.
 */
#include "screens/proxies/routing_settings_page.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/proxies/proxy_group_page.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// The entry at index 0 is passed over whatever it is, and groups with fewer than two members offer
// nothing to choose. Sizes 5, 1, 3 leave just the third group; an empty list or a single entry
// gives an empty result.
QList<Group> routingGroups(const QList<Group>& current) {
  QList<Group> out;
  for (qsizetype i = 1; i < current.size(); ++i)
    if (current[i].all.size() > 1) out << current[i];
  return out;
}

std::optional<QString> mainGroupName(const QList<Group>& groups) {
  for (const Group& g : groups)
    if (!g.hidden.value_or(false) && g.name != QLatin1String("GLOBAL")) return g.name;
  return std::nullopt;
}

// The stored choice beats the group's reported one, but only while it is still a member. With now
// = A and members A and B, a stored B gives B, while a stored C is ignored and A remains. If the
// result is the main group, the text says that it follows, worded differently in rule mode.
QString routingChoiceText(const Group& routing, const QList<Group>& groups, const OrderedMap<QString, QString>& selected,
                          const std::optional<QString>& mainGroup, Mode mode) {
  // The entry of the same name in groups replaces the one passed in; without a match the given
  // group is used as it stands.
  Group group = routing;
  for (const Group& g : groups)
    if (g.name == routing.name) group = g;
  QString choice = group.now.value_or(QString());
  if (selected.contains(group.name)) {
    const QString stored = selected.value(group.name);
    for (const Proxy& member : group.all)
      if (member.name == stored) choice = stored;
  }
  if (mainGroup && choice == *mainGroup) {
    if (mode == Mode::rule) return localizedMessage(QStringLiteral("Follows the Proxies page"), QStringLiteral("routingFollowLines"));
    return localizedMessage(QStringLiteral("Follows {x}"), QStringLiteral("routingFollows"), {*mainGroup});
  }
  if (choice.isEmpty()) return localizedMessage(QStringLiteral("No choice yet"), QStringLiteral("routingNoChoice"));
  return choice;
}

RoutingSettingsPage::RoutingSettingsPage(StateContainer& state, DerivedState& derived, ProxiesPorts ports,
                                         std::function<void(QWidget*)> pushPage, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Routing"), QStringLiteral("routingSettings")), new QWidget, parent),
      state_(state),
      derived_(derived),
      ports_(std::move(ports)),
      push_(std::move(pushPage)) {
  setObjectName(QStringLiteral("routingSettingsPage"));
  setSearchEnabled(false);
  setShowBack(true);
  // rebuild() casts the body's layout to QVBoxLayout, so this one must be in place before the
  // first call.
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  QPointer<RoutingSettingsPage> self(this);
  // Several changes before control returns to the event loop lead to one rebuild, because queued_
  // blocks further timers. The flag is cleared before rebuild() so that a change arriving during
  // it can queue another. The guarded pointer covers the page being destroyed in the meantime.
  auto queue = [self](const auto&, const auto&) {
    if (!self || self->queued_) return;
    self->queued_ = true;
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      self->queued_ = false;
      self->rebuild();
    });
  };
  watches_ << derived_.currentGroupsStateProvider.listen(queue) << state_.groupsProvider.listen(queue)
           << derived_.selectedMapProvider.listen(queue) << state_.patchClashConfigProvider.listen(queue);
  // Called directly rather than queued, so the page has content as soon as it is constructed.
  rebuild();
}

RoutingSettingsPage::~RoutingSettingsPage() = default;

void RoutingSettingsPage::rebuild() {
  auto* frame = static_cast<QVBoxLayout*>(body()->layout());
  // takeAt hands over the layout item but leaves its widget a child of the body, so each needs its
  // own disposal. deleteLater puts off destroying the widget until control is back in the event
  // loop. As the scroll area is replaced too, the list starts at the top after a rebuild.
  while (QLayoutItem* item = frame->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The rows come from the current groups state, while groupsProvider below supplies the entries
  // for the choice texts and the main group's name.
  const QList<Group> routing = routingGroups(derived_.readCurrentGroupsState());
  if (routing.isEmpty()) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    column->setSpacing(space::sm);
    column->addStretch(1);
    auto* empty = plainLabel(localizedMessage(QStringLiteral("No group to set"), QStringLiteral("routingNoGroups")));
    empty->setObjectName(QStringLiteral("routingEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(empty);
    // Why: no group has reached the page yet, or every other group holds a
    // single line and the main group is chosen on the Proxies page.
    const std::optional<QString> main = mainGroupName(state_.groupsProvider.value());
    auto* why = plainLabel(
        main ? localizedMessage(QStringLiteral("Lines are chosen in “{x}” on the Proxies page. The profile's other groups "
                                               "hold one line each, so there is nothing to choose here."),
                                QStringLiteral("routingNoGroupsWhy"), {*main})
             : localizedMessage(QStringLiteral("The groups appear here once the profile has reached the core."),
                                QStringLiteral("routingNoGroupsYet")));
    why->setObjectName(QStringLiteral("routingEmptyWhy"));
    why->setAlignment(Qt::AlignCenter);
    why->setWordWrap(true);
    why->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(why);
    column->addStretch(1);
    frame->addWidget(box);
    return;
  }
  const QList<Group> groups = state_.groupsProvider.value();
  const auto selected = derived_.selectedMapProvider.value();
  const Mode mode = state_.patchClashConfigProvider.value().mode;
  const std::optional<QString> main = mainGroupName(groups);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, space::xl);
  column->setSpacing(0);
  auto* intro = plainLabel(
      mode == Mode::global
          ? localizedMessage(QStringLiteral("In global mode all traffic takes the choice of the Proxies page; these "
                                            "settings apply only when a group is chosen there."),
                             QStringLiteral("routingIntroGlobal"))
          : localizedMessage(QStringLiteral("Pick a line for one kind of app here. Usually choosing on the Proxies page "
                                            "is enough."),
                             QStringLiteral("routingIntro")));
  intro->setObjectName(QStringLiteral("routingIntro"));
  intro->setWordWrap(true);
  intro->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  intro->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(intro);
  QPointer<RoutingSettingsPage> self(this);
  for (const Group& group : routing) {
    // The name is copied for the action, which runs long after this loop and its group list are
    // gone. The page is looked up through the guarded pointer at that time, and an empty push_
    // makes the tap do nothing.
    const QString name = group.name;
    auto* item = new ListItem({.title = name, .subtitle = routingChoiceText(group, groups, selected, main, mode)},
                              OpenPageAction{[self, name](auto) {
                                               if (!self || !self->push_) return;
                                               // The new page is created without a parent, so push_
                                               // receives the only pointer to it and has to take
                                               // charge of it.
                                               self->push_(new ProxyGroupPage(name, self->state_, self->derived_,
                                                                              self->ports_));
                                             },
                                             {}});
    item->setObjectName(QStringLiteral("routing_group_") + name);
    item->subtitleLabel()->setWordWrap(false);
    column->addWidget(item);
  }
  // Keeps the rows together at the top when they do not fill the viewport.
  column->addStretch(1);
  scroll->setWidget(content);
  frame->addWidget(scroll);
}

}  // namespace quorvex
