#pragma once
// Work the first window does not show waits for it: once start-up has shown
// the window (or kept it hidden for a silent start), each piece starts from
// the event loop, after the shown line and the first frame's own work, one
// piece per pass of the loop in the order added. A piece added later joins
// the end of that line.
//
//   afterFirstWindow_.add([watch] { watch->followReachability(); });
//   port.show = [this] { windows_->showWindow(); afterFirstWindow_.windowDecided(); };
#include <QObject>
#include <deque>
#include <functional>
#include <vector>

namespace quorvex {

class AfterFirstWindow {
 public:
  AfterFirstWindow();
  ~AfterFirstWindow();
  AfterFirstWindow(const AfterFirstWindow&) = delete;
  AfterFirstWindow& operator=(const AfterFirstWindow&) = delete;

  void add(std::function<void()> work);
  // The window was shown or kept hidden; later calls change nothing.
  void windowDecided();
  bool decided() const { return decided_; }

 private:
  void queue(std::function<void()> work);
  void runNextLater();

  // Owns the queued calls: pieces still waiting when this goes never run.
  QObject owner_;
  std::vector<std::function<void()>> waiting_;
  std::deque<std::function<void()>> queued_;
  bool decided_ = false;
};

}  // namespace quorvex
