#pragma once
// The pieces every settings and tools list is made of: a titled section of
// rows, the scrolling list of sections, the entry row that opens a page and
// the switch row that follows its holder.
//
//   auto* list = settingsList("tools", {settingsSection(title, rows, true)});
//   auto* row = watchedSwitchRow(state, *findSwitchRow(rows, "general", "ipv6"));
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "shell/settings/switch_rows.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"

class QLayout;
class QScrollArea;

namespace quorvex {

class StateContainer;

// A title above its rows, the rows divided by dividers of no height; none
// when there are no rows (the section takes no space then). The first
// section of a list sits closer to the top.
QWidget* settingsSection(const std::optional<QString>& title, const QList<QWidget*>& rows, bool first = false);

// One scrolling column of sections with 20 below the last.
QScrollArea* settingsList(const QString& objectName, const QList<QWidget*>& sections);

// Adds `sections` below those of a list made by settingsList. Under the
// theme's style sheet each move of a built tree into another widget styles
// it again widget by widget: a list put in its page first, then filled,
// styles its rows fewer times.
void addSettingsSections(QScrollArea* list, const QList<QWidget*>& sections);

// Empties a page's layout for a rebuild: the old views leave the page at
// once and are deleted on the loop's next turn (a tap inside one may be what
// asked for the rebuild).
void clearLayout(QLayout* layout);

// A row whose tap opens a page.
ListItem* entryRow(const QString& title, const std::optional<QString>& subtitle, std::optional<IconName> icon,
                   std::function<void()> open);

// The switch row of one settings switch: its value follows the holder the
// row writes, a flip writes a copy with that one field changed.
ListItem* watchedSwitchRow(StateContainer& state, const SettingsSwitchRow& row,
                           std::optional<QString> subtitle = std::nullopt, QWidget* trailing = nullptr);

// The auto launch switch row with its information button: the button opens
// the note about security software asking once, and never flips the switch.
ListItem* autoLaunchRow(StateContainer& state, const QList<SettingsSwitchRow>& switches);
QCoro::Task<> showAutoLaunchInfo(QPointer<QWidget> context);

// The loopback unlock tool's row: the tool runs on no desktop here, so a tap
// says that its launch failed (1.5 s on `bar`).
ListItem* loopbackToolRow(QPointer<class PageMessageBar> bar);

// A row that reads its subtitle and action again whenever a settings holder
// changes: `sync` sets both from the stored state.
ListItem* followingRow(StateContainer& state, ListItem::Spec spec, std::function<void(ListItem&)> sync);

// A text row on one stored text: the subtitle shows it, a submitted text is
// handed to `write`, a dismissal writes nothing.
struct TextRowSpec {
  QString title;
  std::optional<IconName> icon;
  std::function<QString()> value;
  std::function<QString()> subtitle;  // none: the value
  std::optional<QString> resetValue;
  TextValidator validator;
  int maxLength = 0;
  std::function<void(QString)> write;
};
ListItem* textSettingRow(StateContainer& state, TextRowSpec spec);

// An option row over an enumeration-like value.
struct OptionRowSpec {
  QString title;
  std::optional<IconName> icon;
  QVariantList options;
  std::function<QVariant()> value;
  std::function<QString(const QVariant&)> textOf;
  std::function<void(QVariant)> write;
};
ListItem* optionSettingRow(StateContainer& state, OptionRowSpec spec);

}  // namespace quorvex
