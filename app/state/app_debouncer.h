#pragma once
// The client's one debouncer, keyed by FunctionTag, and the busy flags of
// long operations.
//
//   debouncer.debounce(FunctionTag::savePreferences, [=] { save(); });   // 600 ms
//   busy.startLoading(LoadingTag::profiles); ... busy.finishLoading(LoadingTag::profiles);
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/async/debounce.h"
#include "models/enums/settings_enums.h"
#include "state/state_holder.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kDefaultDebounce{600};
inline constexpr std::chrono::milliseconds kCheckIpDebounce{300};
inline constexpr std::chrono::milliseconds kCoreEventDebounce{5000};
inline constexpr std::chrono::milliseconds kMinimumBusyTime{1000};

class AppDebouncer {
 public:
  explicit AppDebouncer(Clock* clock = nullptr) : debouncer_(clock) {}

  // Only the last request of a burst runs, `delay` after it. A failing task
  // leaves the other keys alone.
  void debounce(FunctionTag key, std::function<void()> task,
                std::chrono::milliseconds delay = kDefaultDebounce);
  void cancel(FunctionTag key) { debouncer_.cancel(memberName(key)); }
  bool isPending(FunctionTag key) const { return debouncer_.isPending(memberName(key)); }

 private:
  KeyedDebouncer debouncer_;
};

// A raised flag stays visible for at least a second, so a quick operation
// does not flicker.
class BusyFlags {
 public:
  BusyFlags(HolderFamily<LoadingTag, bool>& flags, Clock* clock = nullptr);

  void startLoading(std::optional<LoadingTag> tag);
  void finishLoading(std::optional<LoadingTag> tag);

 private:
  struct Flag {
    std::optional<qint64> startedAt;
    std::unique_ptr<Timer> lowering;
  };
  Clock& clock() const { return clock_ ? *clock_ : appClock(); }

  HolderFamily<LoadingTag, bool>& flags_;
  Clock* clock_;
  std::map<LoadingTag, Flag> state_;
};

}  // namespace quorvex
