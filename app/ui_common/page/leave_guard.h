#pragma once
// A page that may hold back a back request, say to ask about unsaved
// changes. The navigator asks `mayLeave()` before a back pops the page: true
// lets it go; false means the page took the leave over and goes by its own
// way (it asks, then requests back again, answering true this time).
//
//   class EditorPage : public QWidget, public PageLeaveGuard {
//     bool mayLeave() override { return !dirty_ || (askThenLeave(), false); }
//   };
namespace quorvex {

class PageLeaveGuard {
 public:
  virtual bool mayLeave() = 0;

 protected:
  ~PageLeaveGuard() = default;
};

}  // namespace quorvex
