#pragma once
// A page that can be built a part at a time. Built ahead of being asked for
// (the pointer is on its destination), each part takes a loop turn of its
// own, so a page whose build outgrows a frame never stalls one; built any
// other way, it is whole when its constructor returns.
//
//   class ToolsPage : public PageScaffold, public PartwiseBuild { ... };
//   ToolsPage::ToolsPage(...) { /* the frame */ buildInParts({[this] {...}, [this] {...}}); }
//
//   PartwiseBuild::Deferral later;
//   QWidget* page = factory();                  // the frame only
//   PartwiseBuild* parts = later.held();        // none: the page was whole
//   while (parts && parts->buildNextPart()) {}  // a turn each, in the host
#include <deque>
#include <functional>
#include <vector>

namespace quorvex {

class PartwiseBuild {
 public:
  virtual ~PartwiseBuild() = default;

  // Builds the next part; false when the page was already whole.
  bool buildNextPart();
  // Builds every part left, in order.
  void finishBuild();
  bool isWhole() const { return parts_.empty(); }

  // While one lives on this thread, the first page that offers its parts
  // keeps them for later (it is `held()`); every other is built whole.
  class Deferral {
   public:
    Deferral();
    ~Deferral();
    Deferral(const Deferral&) = delete;
    Deferral& operator=(const Deferral&) = delete;
    PartwiseBuild* held() const { return held_; }

   private:
    friend class PartwiseBuild;
    Deferral* outer_;
    PartwiseBuild* held_ = nullptr;
  };

 protected:
  // The page's parts, in the order they are built: at once unless a
  // deferral holds them.
  void buildInParts(std::vector<std::function<void()>> parts);
  // Forgets the parts not yet built (a whole build replaces them).
  void dropParts() { parts_.clear(); }

 private:
  std::deque<std::function<void()>> parts_;
};

}  // namespace quorvex
