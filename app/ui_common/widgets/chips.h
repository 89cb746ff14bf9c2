#pragma once
// Chips and compact buttons: the selectable option chip, the delete and
// action chips, and the dense header buttons.
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <optional>

#include "ui_common/theme/icons.h"

namespace quorvex {

// A selectable choice (icon style, layout, access-control mode).
class OptionChip : public QPushButton {
  Q_OBJECT
 public:
  OptionChip(const QString& label, bool selected, std::function<void()> onTap,
             std::optional<IconName> icon = std::nullopt, QWidget* parent = nullptr);
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  std::optional<IconName> icon_;
};

// A delete chip (keyword filters) or a flat action chip.
class Chip : public QPushButton {
  Q_OBJECT
 public:
  enum class Kind { remove, action };
  Chip(const QString& label, Kind kind, std::function<void()> onPressed, std::optional<IconName> icon = std::nullopt,
       QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  std::optional<IconName> icon_;
};

// Dense header buttons: a tonal action button and a tonal icon button whose
// icon is 20 at scale 1, damped by the text scale.
QPushButton* compactActionButton(const QString& label, std::function<void()> onPressed, bool filled = false);
QToolButton* compactIconButton(IconName icon, const QString& tooltip, std::function<void()> onPressed);

}  // namespace quorvex
