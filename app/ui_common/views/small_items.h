#pragma once
// Small shared items: the count badge, the rule-mode label with its
// "推荐" badge, the advice tile, the choice row, the added-rule row, the
// tooltip-when-cut text and the separator interleaving of list rows.
#include <QLabel>
#include <QProperty>
#include <QRadioButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"

namespace quorvex {

// "9+" above nine, nothing for zero.
std::optional<QString> badgeText(int count);

// The notices icon with its unread count: a 28 × 28 area with the icon,
// and above zero a pill over its upper right corner, 2 px outside it.
class BadgeIcon : public QWidget {
  Q_OBJECT
 public:
  BadgeIcon(IconName icon, int count, QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return count_; }
  void setIconColor(const QColor& color);
  QSize sizeHint() const override { return {30, 30}; }
  // Where the count's pill is drawn; empty without one.
  QRectF badgeRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont badgeFont() const;
  IconName icon_;
  int count_;
  std::optional<QColor> color_;
};

// The system notices' icon in `color` with `unreadCount` on it.
BadgeIcon* noticeBadgeIcon(int unreadCount, const QColor& color, QWidget* parent = nullptr);

// A word-wrapped text in a theme role; muted takes the variant colour.
QLabel* roleLabel(const QString& text, TextRole role, const QString& objectName = {}, bool muted = false);

// "规则模式" with a superscript pill "推荐"; the pill is named
// kRecommendedBadgeName so that a holder restyling the text can skip it.
inline constexpr const char* kRecommendedBadgeName = "recommendedBadge";
QWidget* ruleModeLabel();

struct AdviceColors {
  QColor background, border, foreground;
};
// Rank 2 or more: error; 1: the tertiary accent; 0: neutral with primary text.
AdviceColors adviceColors(int rank);

class AdviceTile : public QWidget {
  Q_OBJECT
 public:
  AdviceTile(int rank, IconName icon, const QString& title, const QString& body, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AdviceColors colors_;
};

class ChoiceRadioRow : public QWidget {
  Q_OBJECT
 public:
  ChoiceRadioRow(const QString& label, QVariant value, QVariant groupValue, std::function<void(QVariant)> onChanged,
                 QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QVariant value_;
  std::function<void(QVariant)> onChanged_;
  QLabel* label_;
};

struct AddedRule {
  QString id;
  QString text;
};

class AddedRuleRow : public CheckboxCardRow {
  Q_OBJECT
 public:
  AddedRuleRow(bool selected, AddedRule rule, std::function<void()> onToggle,
               std::function<void(const AddedRule&)> onOpen, QWidget* parent = nullptr);
};

struct FindingEntry {
  QString id;
  QString code;
};
// True when the entry is the finding `id` with the code "windows_core_missing".
bool isUndismissableFinding(const QString& id, const FindingEntry& entry);

// A one-line text that shows its whole content as a tooltip when cut.
class OverflowTooltipText : public QLabel {
  Q_OBJECT
 public:
  explicit OverflowTooltipText(const QString& text, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  bool isCut() const { return cut_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();
  QString full_;
  bool cut_ = false;
};

// first, separator, second, separator, …: nothing for no items.
template <class T>
std::vector<T> interleaveWithSeparator(const std::vector<T>& items, const T& separator) {
  std::vector<T> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out.push_back(items[i]);
  }
  return out;
}

}  // namespace quorvex
