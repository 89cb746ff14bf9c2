#pragma once
// A stack of pages shown one at a time: the root window's navigator (the
// shell, full pages above it) and each page's nested navigator (sub-pages
// that keep the rail beside them).
//
//   navigator->setRoot(page);
//   navigator->push(subPage);            // owned by the navigator from now on
//   if (navigator->canPop()) navigator->pop();
//   navigator->back();                   // a PageLeaveGuard page may hold it
//   navigator->popUntilRoot();
#include <QPointer>
#include <QStackedWidget>
#include <functional>

namespace quorvex {

class PageNavigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit PageNavigator(QWidget* parent = nullptr);

  void setRoot(QWidget* page);
  // `dismissible` false: back never pops it (the safe-exit screen).
  void push(QWidget* page, bool dismissible = true);
  // Whether back may pop the top page.
  bool canPop() const;
  // Pops the top page (deleted later); false at the root.
  bool pop();
  // The back request for the top page: a page that is a PageLeaveGuard and
  // answers false keeps its place (it leaves by itself later); otherwise the
  // page pops. False at the root, true when the request was taken.
  bool back();
  void popUntilRoot();
  // Takes `page` off the stack without deleting it; false when it is not
  // there or is the root.
  bool take(QWidget* page);
  int depth() const { return count(); }
  QWidget* top() const { return currentWidget(); }
  QWidget* root() const { return count() > 0 ? widget(0) : nullptr; }

  // The nearest navigator around `widget` (itself included).
  static PageNavigator* of(QWidget* widget);

 signals:
  void depthChanged(int depth);
};

}  // namespace quorvex
