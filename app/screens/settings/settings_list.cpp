/*
 * Builds the widgets of the settings lists: rows go into sections, and sections into one scrolling
 * column. Some rows are fixed once built, while others follow the stored settings by listening to
 * five holders and reading their value again on a change. Such a row writes through a callback and
 * does not update itself; the changed holder calls its listener, which refreshes the row. The
 * listener handles live in a list tied to the row's destroyed signal, so listening ends with the
 * row.
 */
#include "screens/settings/settings_list.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "state/state_container.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"

namespace quorvex {

namespace {

// Takes no space in the column; it is still a widget that can be found by its object name.
QFrame* flatDivider() {
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("settingsDivider"));
  divider->setFixedHeight(0);
  return divider;
}

// Every holder a switch row may write; the row reads its value again on a
// change of any of them (a cheap read, and the rows stay plain values).
QList<ListenHandle> followSwitchHolders(StateContainer& state, std::function<void()> onChange) {
  // Generic parameters let one lambda serve five holders with different value types. Both values
  // are ignored because the row reads what it needs itself. The caller must keep the returned
  // handles for as long as it wants to listen.
  auto any = [onChange](const auto&, const auto&) { onChange(); };
  return {state.appSettingProvider.listen(any), state.patchClashConfigProvider.listen(any),
          state.networkSettingProvider.listen(any), state.vpnSettingProvider.listen(any),
          state.overrideDnsProvider.listen(any)};
}

}  // namespace

// The layout makes the rows children of the section, which then owns them. Dividers go between
// rows only: three rows give two dividers. A caller must expect nullptr for an empty list of rows.
QWidget* settingsSection(const std::optional<QString>& title, const QList<QWidget*>& rows, bool first) {
  if (rows.isEmpty()) return nullptr;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("settingsSection"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, first ? 0 : space::sm, 0, 0);
  column->setSpacing(0);
  if (title) {
    QWidget* heading = sectionTitle(*title);
    heading->setObjectName(QStringLiteral("settingsSectionTitle"));
    column->addWidget(heading);
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (i > 0) column->addWidget(flatDivider());
    column->addWidget(rows[i]);
  }
  return section;
}

QScrollArea* settingsList(const QString& objectName, const QList<QWidget*>& sections) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(objectName);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, space::xl);
  column->setSpacing(0);
  // Set while empty: a filled one would be polished and its texts laid out
  // at the list's first, narrow width, then styled and laid out again once
  // the list is in its page.
  scroll->setWidget(content);
  // Must be in place before any section is added, since addSettingsSections inserts in front of
  // the last item. It also keeps a short list at the top.
  column->addStretch(1);
  addSettingsSections(scroll, sections);
  return scroll;
}

// Works only on a list from settingsList, whose content has a QVBoxLayout ending in a stretch. In
// a fresh list the count is 1, so two sections land at 0 and 1 and the stretch moves to 2. A null
// section is skipped without using up a position, so results of settingsSection can be passed on
// unchecked.
void addSettingsSections(QScrollArea* list, const QList<QWidget*>& sections) {
  auto* column = static_cast<QVBoxLayout*>(list->widget()->layout());
  // Before the closing stretch.
  int at = column->count() - 1;
  for (QWidget* section : sections)
    if (section) column->insertWidget(at++, section);
}

// takeAt hands over the layout item, which is deleted here at once, while its widget is only
// scheduled for deletion. Only widgets placed directly in the layout are handled this way; rows
// nested in a section go along with the section that owns them.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

ListItem* entryRow(const QString& title, const std::optional<QString>& subtitle, std::optional<IconName> icon,
                   std::function<void()> open) {
  ListItem::Spec spec{.title = title, .subtitle = subtitle, .leading = icon ? rowIcon(*icon) : nullptr};
  OpenPageAction action;
  // The result callback that comes with the action is not used, and an empty `open` makes the tap
  // do nothing.
  action.open = [open](std::function<void(QVariant)>) {
    if (open) open();
  };
  return new ListItem(std::move(spec), std::move(action));
}

// The row starts without an action; the first sync gives it a toggle with the stored value, and
// later ones replace the toggle when that value differs. A subtitle passed in wins over the row's
// own description.
ListItem* watchedSwitchRow(StateContainer& state, const SettingsSwitchRow& row, std::optional<QString> subtitle,
                           QWidget* trailing) {
  if (!subtitle && row.descriptionKey) subtitle = localizedMessage(*row.descriptionKey, *row.descriptionKey);
  // A title that is a fixed word ("IPv6", "Geoip") is shown as it stands.
  const bool fixedWord = row.titleKey == row.title.toLower();
  // For example, the title "IPv6" with the key "ipv6" counts as a fixed word and is not looked up.
  auto* item = new ListItem({.title = fixedWord ? row.title : localizedMessage(row.title, row.titleKey),
                             .subtitle = subtitle,
                             .trailing = trailing});
  item->setObjectName(QStringLiteral("switch-") + row.section + QLatin1Char('-') + row.titleKey);
  auto onChanged = row.onChanged;
  const QString name = row.holder;
  auto write = [onChanged, name](bool value) {
    // The task and the holder's name are passed as parameters, not captured: parameters are kept
    // in the coroutine's frame, while the lambda object is gone after this statement, when the
    // write may still be waiting.
    auto writing = onChanged(value);
    // The handler is a plain store; what it throws is logged, not lost.
    [](QCoro::Task<> task, QString holder) -> QCoro::Task<> {
      try {
        co_await std::move(task);
      } catch (...) {
        appLog(QStringLiteral("[settings] switch write to ") + holder + QStringLiteral(" failed: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
    }(std::move(writing), name);
  };
  auto value = row.value;
  QPointer<ListItem> guard(item);
  auto sync = [guard, value, write] {
    if (!guard) return;
    const bool now = value();
    // Any change in the five holders leads here, mostly without touching this switch, so an equal
    // value returns early and the action is left alone.
    if (const auto* current = std::get_if<SwitchToggle>(&guard->action()); current && current->value == now) return;
    guard->setAction(SwitchToggle{now, write});
  };
  sync();
  // Without an owner the handles would be dropped when this function returns. The connection's
  // lambda holds them, and clears them once the row is destroyed.
  auto watches = std::make_shared<QList<ListenHandle>>(followSwitchHolders(state, sync));
  QObject::connect(item, &QObject::destroyed, [watches] { watches->clear(); });
  return item;
}

QCoro::Task<> showAutoLaunchInfo(QPointer<QWidget> context) {
  auto asking = showTipDialog(
      context,
      localizedMessage(QStringLiteral("Some security software asks for confirmation the first time auto launch is "
                                      "turned on, because it writes a \"start-up item\". Please choose \"Allow\"."),
                       QStringLiteral("autoLaunchInfo")),
      nullptr, localizedMessage(QStringLiteral("About security software prompts"), QStringLiteral("autoLaunchInfoTitle")),
      false, localizedMessage(QStringLiteral("Got it"), QStringLiteral("autoLaunchInfoOk")));
  co_await std::move(asking);
}

// `switches` must contain the "autoLaunch" row of the "application" section, because the found
// pointer is used without a test.
ListItem* autoLaunchRow(StateContainer& state, const QList<SettingsSwitchRow>& switches) {
  const SettingsSwitchRow* row = findSwitchRow(switches, QStringLiteral("application"), QStringLiteral("autoLaunch"));
  auto* info = iconButton(IconName::info,
                          localizedMessage(QStringLiteral("About security software prompts"),
                                           QStringLiteral("autoLaunchInfoTitle")),
                          {}, 16);
  info->setObjectName(QStringLiteral("autoLaunchInfo"));
  QObject::connect(info, &QToolButton::clicked, info, [guard = QPointer<QWidget>(info)] {
    // The dialog gets the whole window as its context, not the small button inside the row.
    if (guard) showAutoLaunchInfo(guard->window());
  });
  return watchedSwitchRow(state, *row, std::nullopt, info);
}

// The bar is held weakly: once it is gone, a tap does nothing.
ListItem* loopbackToolRow(QPointer<PageMessageBar> bar) {
  auto* item = entryRow(localizedMessage(QStringLiteral("Loopback unlock tool"), QStringLiteral("loopback")),
                        localizedMessage(QStringLiteral("Used for UWP loopback unlocking"), QStringLiteral("loopbackDesc")),
                        IconName::networkCheck, [bar] {
                          if (bar)
                            bar->showMessage(localizedMessage(QStringLiteral("The loopback unlock tool could not be "
                                                                             "started; try running as administrator"),
                                                              QStringLiteral("loopbackLaunchFailed")),
                                             std::nullopt, std::chrono::milliseconds(1500));
                        });
  item->setObjectName(QStringLiteral("loopback-tool"));
  return item;
}

// `sync` runs once before listening starts, so the row is filled when it is returned. Unlike the
// switch row, nothing is compared here: it runs again on every change of the five holders and
// should stay cheap. It is stored with the listeners, so whatever it refers to must live as long
// as the row.
ListItem* followingRow(StateContainer& state, ListItem::Spec spec, std::function<void(ListItem&)> sync) {
  auto* item = new ListItem(std::move(spec));
  QPointer<ListItem> guard(item);
  auto run = [guard, sync] {
    if (guard) sync(*guard);
  };
  run();
  auto watches = std::make_shared<QList<ListenHandle>>(followSwitchHolders(state, run));
  QObject::connect(item, &QObject::destroyed, [watches] { watches->clear(); });
  return item;
}

ListItem* textSettingRow(StateContainer& state, TextRowSpec spec) {
  ListItem::Spec rowSpec{.title = spec.title, .subtitle = QString(), .leading = spec.icon ? rowIcon(*spec.icon) : nullptr};
  return followingRow(state, std::move(rowSpec), [spec](ListItem& row) {
    const QString current = spec.value();
    if (row.subtitleLabel()) row.subtitleLabel()->setText(spec.subtitle ? spec.subtitle() : current);
    // A new editor is made on each sync, so the text it opens with and the `current` it compares
    // against are those of the latest read.
    TextInputEditor editor;
    editor.label = spec.title;
    editor.value = current;
    editor.resetValue = spec.resetValue;
    editor.validator = spec.validator;
    // A limit of 0 means none was given, and the editor keeps its own default.
    if (spec.maxLength > 0) editor.maxLength = spec.maxLength;
    editor.onChanged = [write = spec.write, current](std::optional<QString> text) {
      // A dismissal, and a text that is the stored one, write nothing.
      if (text && *text != current) write(*text);
    };
    row.setAction(std::move(editor));
  });
}

// Follows the same pattern as the text row, with one difference: picking the option that is
// already stored is still handed to `write`; only a dismissal is dropped.
ListItem* optionSettingRow(StateContainer& state, OptionRowSpec spec) {
  ListItem::Spec rowSpec{.title = spec.title, .subtitle = QString(), .leading = spec.icon ? rowIcon(*spec.icon) : nullptr};
  return followingRow(state, std::move(rowSpec), [spec](ListItem& row) {
    const QVariant current = spec.value();
    if (row.subtitleLabel()) row.subtitleLabel()->setText(spec.textOf(current));
    OptionChoiceEditor editor;
    editor.label = spec.title;
    editor.options = spec.options;
    editor.value = current;
    // The same function words the subtitle and the choices, so the row shows a value just as the
    // editor lists it.
    editor.textOf = spec.textOf;
    editor.onChanged = [write = spec.write](std::optional<QVariant> chosen) {
      if (chosen) write(*chosen);
    };
    row.setAction(std::move(editor));
  });
}

}  // namespace quorvex
