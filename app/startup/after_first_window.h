#pragma once
// Work the first window does not show waits for it: once start-up has shown
// the window (or kept it hidden for a silent start), each piece starts from
// the event loop, after the shown line and the first frame's own work. A
// piece added later starts the same way at once.
//
//   afterFirstWindow_.add([watch] { watch->followReachability(); });
//   port.show = [this] { windows_->showWindow(); afterFirstWindow_.windowDecided(); };
#include <QObject>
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

  // Owns the queued calls: pieces still waiting when this goes never run.
  QObject owner_;
  std::vector<std::function<void()>> waiting_;
  bool decided_ = false;
};

}  // namespace quorvex
