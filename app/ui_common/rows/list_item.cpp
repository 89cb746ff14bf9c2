/*
 * Lays out a row and derives both its control and the effect of a tap from one action variant.
 * Construction and setAction run the same rebuild, which replaces the switch, radio button or
 * chevron of the earlier action. Clicks on the row, the switch and the radio button end in tap(),
 * which visits the variant and calls the owner's callback, directly or through a dialog. The shown
 * state changes only when the owner passes a new action.
 */
#include "ui_common/rows/list_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/option_dialog.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QWidget* rowIcon(IconName icon) {
  auto* label = plainLabel();
  label->setPixmap(iconPixmap(icon, Theme::current().scheme().onSurfaceVariant, 22));
  label->setFixedSize(kRowIconWidth, 26);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

ListItem::ListItem(Spec spec, ListItemAction action, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), action_(std::move(action)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  row_ = new QHBoxLayout(this);
  // The minimum is added to the inset, not compared with it: the defaults 0 and 12 give 12 px
  // above and below.
  row_->setContentsMargins(spec_.inset.left(), spec_.inset.top() + spec_.minVerticalInset, spec_.inset.right(),
                           spec_.inset.bottom() + spec_.minVerticalInset);
  row_->setSpacing(spec_.titleGap);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  title_ = plainLabel(spec_.title, this);
  title_->setFont(Theme::current().font(TextRole::bodyLarge));
  title_->setWordWrap(true);
  subtitle_ = plainLabel(spec_.subtitle.value_or(QString()), this);
  subtitle_->setFont(Theme::current().font(TextRole::bodyMedium));
  subtitle_->setProperty("textRole", QStringLiteral("muted"));
  subtitle_->setWordWrap(true);
  subtitle_->setVisible(spec_.subtitle.has_value());
  text->addWidget(title_);
  text->addWidget(subtitle_);
  // Adding a widget to the layout makes it a child of the row, which then owns it.
  if (spec_.leading) row_->addWidget(spec_.leading, 0, Qt::AlignVCenter);
  row_->addLayout(text, 1);
  if (spec_.trailing) row_->addWidget(spec_.trailing, 0, Qt::AlignVCenter);
  buildControls();
}

void ListItem::setAction(ListItemAction action) {
  action_ = std::move(action);
  buildControls();
}

void ListItem::buildControls() {
  // Later: the owner may rebuild the row from inside the control's own
  // click handler.
  for (QPointer<QWidget> control : {QPointer<QWidget>(switch_), QPointer<QWidget>(radio_), chevron_}) {
    if (!control) continue;
    // The old control lives on until the event loop deletes it, so it is hidden and taken out of
    // the layout now; otherwise it would show beside its successor.
    control->hide();
    row_->removeWidget(control);
    control->deleteLater();
  }
  // The old control still exists here, so the QPointers would go on pointing to it, and so would
  // the accessors.
  switch_ = nullptr;
  radio_ = nullptr;
  chevron_ = nullptr;
  const ColorScheme& s = Theme::current().scheme();
  if (auto* toggle = std::get_if<SwitchToggle>(&action_)) {
    switch_ = new SwitchControl(this);
    switch_->setChecked(toggle->value);
    // The switch shows the stored value; the owner rebuilds it after a change.
    connect(switch_, &SwitchControl::clicked, this, [this] {
      // The button has flipped itself before `clicked` arrives. It is set back to the stored
      // value, and tap() then reports the opposite one.
      switch_->setChecked(std::get<SwitchToggle>(action_).value);
      tap();
    });
    row_->addWidget(switch_, 0, Qt::AlignVCenter);
  } else if (auto* radio = std::get_if<RadioOption>(&action_)) {
    radio_ = new QRadioButton(this);
    // The group is defined by the owner's groupValue, so Qt's own exclusion among sibling buttons
    // is turned off.
    radio_->setAutoExclusive(false);
    radio_->setChecked(radio->value == radio->groupValue);
    connect(radio_, &QRadioButton::clicked, this, [this] {
      radio_->setChecked(std::get<RadioOption>(action_).value == std::get<RadioOption>(action_).groupValue);
      tap();
    });
    // The radio button goes before the leading widget, while the switch and the chevron are
    // appended after the trailing one.
    row_->insertWidget(0, radio_, 0, Qt::AlignVCenter);
  } else if (std::holds_alternative<OpenPageAction>(action_)) {
    auto* chevron = plainLabel(this);
    chevron->setPixmap(iconPixmap(IconName::chevronRight, s.onSurfaceVariant, 20, devicePixelRatioF()));
    chevron_ = chevron;
    row_->addWidget(chevron, 0, Qt::AlignVCenter);
  }
  // paintEvent repeats this test for the hover tint; change both together, or the cursor and the
  // tint disagree.
  const bool reacts = !std::holds_alternative<std::monostate>(action_) || spec_.onTap;
  setCursor(reacts ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Callbacks receive the wanted value, not the stored one: a switch at false calls onChanged(true),
// and a radio option passes its own value even when it is already the selected one.
void ListItem::tap() {
  std::visit(
      [this](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, std::monostate>) {
          if (spec_.onTap) spec_.onTap();
        } else if constexpr (std::is_same_v<A, SwitchToggle>) {
          // Copies: a handler that stores the value may have the row's
          // owner replace this action while the handler still runs.
          if (auto onChanged = a.onChanged) onChanged(!a.value);
        } else if constexpr (std::is_same_v<A, RadioOption>) {
          if (auto onSelected = a.onSelected) onSelected(QVariant(a.value));
        } else if constexpr (std::is_same_v<A, TextInputEditor>) {
          InputDialogSpec spec;
          spec.title = a.label;
          spec.value = a.value;
          spec.resetValue = a.resetValue;
          spec.validator = a.validator;
          spec.maxLength = a.maxLength;
          spec.validateOnOpen = true;
          deliverResult(showInputDialog(spec, this), a.onChanged);
        } else if constexpr (std::is_same_v<A, OptionChoiceEditor>) {
          deliverResult(showOptionDialog({a.label, a.options, a.textOf, a.value}, this), a.onChanged);
        } else if constexpr (std::is_same_v<A, OpenPageAction>) {
          // The opener gets a callable handler even when the owner wants no result, so it can call
          // it without a test.
          if (auto open = a.open) open(a.onResult ? a.onResult : [](QVariant) {});
        }
      },
      action_);
}

// QWidget ignores a press by default and passes it to the parent. Accepting it makes this row
// receive the matching release.
void ListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ListItem::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the row cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void ListItem::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ListItem::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ListItem::paintEvent(QPaintEvent*) {
  const bool reacts = !std::holds_alternative<std::monostate>(action_) || spec_.onTap;
  if (!hovered_ || !reacts) return;
  QPainter p(this);
  p.fillRect(rect(), withAlpha(Theme::current().scheme().onSurface, 14));
}

}  // namespace quorvex
