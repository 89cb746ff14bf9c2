#pragma once
// Text the user typed and has not saved, over every page that holds some:
// a quit the user starts asks once before that text is lost. A page tracks
// itself while it lives; the question is one for all of them, and a second
// quit while it is open waits for the same answer.
//
//   UnsavedText::track(this, [this] { return editor_->differsFromInitial(); });
//   if (!co_await UnsavedText::confirmQuit(window)) co_return;   // stay
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvex {

class UnsavedText {
 public:
  // `page` answers whether it holds unsaved text; it is forgotten with the page.
  static void track(QObject* page, std::function<bool()> hasUnsaved);
  static bool any();
  // True: quit. Without unsaved text, or once the user agreed to quit, it
  // answers true without asking; a call while the question is open shares
  // its answer.
  static QCoro::Task<bool> confirmQuit(QPointer<QWidget> over);
  // The question itself, replaceable in tests.
  static void setAsk(std::function<QCoro::Task<bool>(QPointer<QWidget>)> ask);
  static void reset();
};

}  // namespace quorvex
