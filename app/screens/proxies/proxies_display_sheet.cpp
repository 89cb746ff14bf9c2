/*
 * Builds one section of option chips for each field of the proxies style record. A chip writes the
 * changed record to proxiesStyleSettingProvider; the sheet listens there and queues a rebuild,
 * which reads the record again and marks the chosen chips. The sheet keeps no selection of its
 * own, so changes made elsewhere show up the same way. The chips hold a reference to the
 * StateContainer, which must outlive them.
 */
#include "screens/proxies/proxies_display_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/proxies/state_access.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {
namespace {

template <class E>
struct Choice {
  E value;
  QString label;
  std::optional<IconName> icon;
};

// The member pointer names the field a section edits, and the shared type E makes the compiler
// refuse a choice that does not fit that field.
template <class E>
void addSection(QVBoxLayout* column, StateContainer& state, const QString& title, E current,
                const QList<Choice<E>>& choices, E ProxiesStyleProps::*field) {
  column->addWidget(sectionTitle(title));
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  for (const Choice<E>& choice : choices) {
    // Copied for the click handler, as the list of choices is a temporary that is gone by the time
    // a chip is clicked.
    const E value = choice.value;
    flow->addWidget(new OptionChip(
        choice.label, value == current,
        [&state, value, field] {
          // The record is read at the click, not when the chip was built, so a change to another
          // field in between is not undone.
          ProxiesStyleProps next = state.proxiesStyleSettingProvider.value();
          next.*field = value;
          state.proxiesStyleSettingProvider.set(next);
        },
        choice.icon));
  }
  column->addWidget(row);
}


}  // namespace

ProxiesDisplaySheet::ProxiesDisplaySheet(StateContainer& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("proxiesDisplaySheet"));
  // The layout must exist before the first rebuild(), which takes it from layout() and casts it
  // without a check.
  new QVBoxLayout(this);
  rebuild();
  QPointer<ProxiesDisplaySheet> self(this);
  // Queued because the change usually starts in a chip's own click handler, and a direct rebuild
  // would take the chips out while that handler runs.
  watch_ = state_.proxiesStyleSettingProvider.listen([self](const ProxiesStyleProps&, const ProxiesStyleProps&) {
    if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
  });
}

void ProxiesDisplaySheet::rebuild() {
  auto* outer = static_cast<QVBoxLayout*>(layout());
  // The layout holds a single content widget, so emptying it here replaces every section at once.
  while (QLayoutItem* item = outer->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(space::lg, 0, space::lg, space::xxxl);
  column->setSpacing(space::sm);
  const ProxiesStyleProps style = state_.proxiesStyleSettingProvider.value();
  addSection<ProxiesType>(column, state_, localizedMessage("Style", "style"), style.type,
                          {{ProxiesType::tab, localizedMessage("Tab", "tab"), IconName::globe},
                           {ProxiesType::list, localizedMessage("List", "list"), IconName::rule}},
                          &ProxiesStyleProps::type);
  addSection<ProxiesSortType>(column, state_, localizedMessage("Sort", "sort"), style.sortType,
                              {{ProxiesSortType::none, localizedMessage("Default", "defaultText"), IconName::check},
                               {ProxiesSortType::delay, localizedMessage("Delay", "delay"), IconName::networkCheck},
                               {ProxiesSortType::name, localizedMessage("Name", "name"), IconName::edit}},
                              &ProxiesStyleProps::sortType);
  addSection<ProxiesLayout>(column, state_, localizedMessage("Layout", "layout"), style.layout,
                            {{ProxiesLayout::loose, localizedMessage("Loose", "loose"), std::nullopt},
                             {ProxiesLayout::standard, localizedMessage("Standard", "standard"), std::nullopt},
                             {ProxiesLayout::tight, localizedMessage("Tight", "tight"), std::nullopt}},
                            &ProxiesStyleProps::layout);
  addSection<ProxyCardType>(column, state_, localizedMessage("Size", "size"), style.cardType,
                            {{ProxyCardType::expand, localizedMessage("Standard", "standard"), std::nullopt},
                             {ProxyCardType::shrink, localizedMessage("Shrink", "shrink"), std::nullopt},
                             {ProxyCardType::min, localizedMessage("Min", "min"), std::nullopt}},
                            &ProxiesStyleProps::cardType);
  // The record has changed before the rebuild runs, so choosing the tab style drops this section
  // and choosing the list style brings it back with the icon style still stored.
  if (style.type == ProxiesType::list)
    addSection<ProxiesIconStyle>(column, state_, localizedMessage("Icon style", "iconStyle"), style.iconStyle,
                                 {{ProxiesIconStyle::none, localizedMessage("none", "none"), std::nullopt},
                                  {ProxiesIconStyle::standard, localizedMessage("Standard", "standard"), std::nullopt},
                                  {ProxiesIconStyle::icon, localizedMessage("Icon", "onlyIcon"), std::nullopt}},
                                 &ProxiesStyleProps::iconStyle);
  column->addStretch();
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content);
}

}  // namespace quorvex
