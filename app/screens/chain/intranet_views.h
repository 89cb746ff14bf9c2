#pragma once
// The four views the internal-network page is built from: the
// introduction card, a section card with its entry rows, and the switch row
// for the system's DNS. They show what they are given and call back; the
// page owns the settings.
#include <QWidget>
#include <functional>

#include "ui_common/theme/icons.h"

class QLabel;
class QVBoxLayout;

namespace quorvex {

class SwitchControl;

class IntranetIntroCard : public QWidget {
  Q_OBJECT
 public:
  explicit IntranetIntroCard(bool hasEntries, QWidget* parent = nullptr);
  // The example line shows only while nothing is stored.
  void setHasEntries(bool hasEntries);

 private:
  QLabel* example_ = nullptr;
};

class IntranetSectionCard : public QWidget {
  Q_OBJECT
 public:
  IntranetSectionCard(IconName icon, const QString& title, const QString& subtitle, const QString& emptyText,
                      std::function<void()> onAdd, QWidget* parent = nullptr);
  QWidget* addButton() const { return add_; }
  QLabel* emptyLabel() const { return empty_; }
  // Replaces the rows; with none the empty text shows instead.
  void setRows(const QList<QWidget*>& rows);

 private:
  QWidget* add_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

class IntranetEntryRow : public QWidget {
  Q_OBJECT
 public:
  IntranetEntryRow(const QString& value, const QString& note, std::function<void()> onDelete,
                   QWidget* parent = nullptr);
};

class IntranetDnsSwitchRow : public QWidget {
  Q_OBJECT
 public:
  IntranetDnsSwitchRow(bool value, std::function<void(bool)> onChange, QWidget* parent = nullptr);
  SwitchControl* switchControl() const { return switch_; }
  // Shows the stored value without calling back.
  void setValue(bool value);

 private:
  SwitchControl* switch_ = nullptr;
};

}  // namespace quorvex
