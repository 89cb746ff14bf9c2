#pragma once
// The shared row of every settings, tools and option list: leading icon,
// title, subtitle, trailing view and at most one action that decides a tap.
// The row never stores a value; its owner rebuilds it from the stored state.
//
//   auto* row = new ListItem(ListItem::Spec{.title = ..., .subtitle = ...});
//   row->setAction(SwitchToggle{current, [](bool v) { save(v); }});
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <variant>

#include <QRadioButton>

#include "ui_common/dialogs/validation.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/icons.h"

class QLabel;
class QHBoxLayout;


namespace quorvex {



struct SwitchToggle {
  bool value = false;
  std::function<void(bool)> onChanged;  // none: the row ignores taps
};

struct RadioOption {
  QVariant value;
  QVariant groupValue;  // the current value of the option group
  std::function<void(QVariant)> onSelected;
};

struct TextInputEditor {
  QString label;
  QString value;
  std::optional<QString> resetValue;
  std::function<void(std::optional<QString>)> onChanged;  // none when dismissed
  TextValidator validator;
  std::optional<int> maxLength;
};

struct OptionChoiceEditor {
  QString label;
  QVariantList options;
  QVariant value;
  std::function<QString(const QVariant&)> textOf;
  std::function<void(std::optional<QVariant>)> onChanged;  // none when dismissed
};

// Opens a page (the shell's page opener) and hands its result on.
struct OpenPageAction {
  std::function<void(std::function<void(QVariant)> onResult)> open;
  std::function<void(QVariant)> onResult;
};

// A leading icon in the muted colour, for rows; every one as wide, so the
// titles of a list line up, and a badge over one leaves them aligned.
inline constexpr int kRowIconWidth = 30;
QWidget* rowIcon(IconName icon);

using ListItemAction = std::variant<std::monostate, SwitchToggle, RadioOption, TextInputEditor,
                                    OptionChoiceEditor, OpenPageAction>;

class ListItem : public QWidget {
  Q_OBJECT
 public:
  struct Spec {
    QString title;
    std::optional<QString> subtitle;
    QWidget* leading = nullptr;
    QWidget* trailing = nullptr;
    QMargins inset{16, 0, 16, 0};
    int minVerticalInset = 12;
    int titleGap = 12;
    std::function<void()> onTap;  // used only without an action
  };

  explicit ListItem(Spec spec, ListItemAction action = {}, QWidget* parent = nullptr);

  void setAction(ListItemAction action);
  const ListItemAction& action() const { return action_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  SwitchControl* switchControl() const { return switch_; }
  QRadioButton* radio() const { return radio_; }

  // What a click on the row does.
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildControls();
  Spec spec_;
  ListItemAction action_;
  QHBoxLayout* row_;
  QLabel* title_;
  QLabel* subtitle_;
  QPointer<SwitchControl> switch_;
  QPointer<QRadioButton> radio_;
  QPointer<QWidget> chevron_;
  bool hovered_ = false;
};

}  // namespace quorvex
