#include "screens/chain/intranet_views.h"

#include <QAbstractButton>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/chain/chain_parts.h"
#include "screens/chain/chain_texts.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

using namespace chain_text;

namespace {

// The view's one child: its card, edge to edge.
QVBoxLayout* cardColumn(QWidget* view) {
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new QWidget;
  outer->addWidget(card(box));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  return column;
}

}  // namespace

IntranetIntroCard::IntranetIntroCard(bool hasEntries, QWidget* parent) : QWidget(parent) {
  QVBoxLayout* column = cardColumn(this);
  column->addWidget(cardHeader(IconName::shield, innetIntroTitle()));
  column->addWidget(wrapped(innetIntroBody(), TextRole::bodyMedium, true));
  example_ = wrapped(innetIntroExample(), TextRole::bodySmall, true, QStringLiteral("introExample"));
  column->addWidget(example_);
  setHasEntries(hasEntries);
}

void IntranetIntroCard::setHasEntries(bool hasEntries) { example_->setVisible(!hasEntries); }

IntranetSectionCard::IntranetSectionCard(IconName icon, const QString& title, const QString& subtitle,
                                         const QString& emptyText, std::function<void()> onAdd, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* column = cardColumn(this);
  column->setSpacing(space::sm);
  add_ = iconButton(IconName::add, localizedMessage(QStringLiteral("Add"), QStringLiteral("add")), std::move(onAdd));
  column->addWidget(cardHeader(icon, title, {add_}));
  column->addWidget(wrapped(subtitle, TextRole::bodySmall, true));
  empty_ = wrapped(emptyText, TextRole::bodySmall, true);
  column->addWidget(empty_);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(space::xs);
  column->addLayout(rows_);
}

void IntranetSectionCard::setRows(const QList<QWidget*>& rows) {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (QWidget* row : rows) rows_->addWidget(row);
  empty_->setVisible(rows.isEmpty());
}

IntranetEntryRow::IntranetEntryRow(const QString& value, const QString& note, std::function<void()> onDelete,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("entryRow"));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  auto* text = new QWidget;
  auto* column = new QVBoxLayout(text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QLabel* shown = roleLabel(value, TextRole::bodyMedium, QStringLiteral("entryValue"));
  shown->setFont(QFont(QString::fromLatin1(kMonoFontFamily)));
  column->addWidget(shown);
  column->addWidget(roleLabel(note, TextRole::bodySmall, QStringLiteral("entryLabel"), true));
  line->addWidget(text, 1);
  line->addWidget(iconButton(IconName::remove, deleteText(), std::move(onDelete)));
}

IntranetDnsSwitchRow::IntranetDnsSwitchRow(bool value, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* column = cardColumn(this);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  column->addLayout(row);
  auto* text = new QWidget;
  auto* texts = new QVBoxLayout(text);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(wrapped(innetSystemDnsTitle(), TextRole::titleSmall));
  texts->addWidget(wrapped(innetSystemDnsBody(), TextRole::bodySmall, true));
  switch_ = new SwitchControl;
  switch_->setObjectName(QStringLiteral("systemDnsSwitch"));
  connect(switch_, &QAbstractButton::clicked, this, [change = std::move(onChange)](bool on) {
    if (change) change(on);
  });
  row->addWidget(text, 1);
  row->addWidget(switch_);
  setValue(value);
}

void IntranetDnsSwitchRow::setValue(bool value) {
  const QSignalBlocker quiet(switch_);
  switch_->setChecked(value);
}

}  // namespace quorvex
