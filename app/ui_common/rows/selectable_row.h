#pragma once
// A list row with a leading 24 × 24 check box: in selection mode a tap on
// the row toggles it, otherwise it opens the item; a disabled row ignores
// row taps.
#include <QCheckBox>
#include <QWidget>
#include <functional>

namespace quorvex {

class SelectableRow : public QWidget {
  Q_OBJECT
 public:
  struct Spec {
    bool selected = false;
    bool selectionMode = false;
    bool disabled = false;
    std::function<void()> onToggle;
    std::function<void()> onOpen;
  };
  SelectableRow(Spec spec, QWidget* content, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Spec spec_;
  QCheckBox* box_;
};

}  // namespace quorvex
