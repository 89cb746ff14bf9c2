#pragma once
// The process-wide objects of the client live here instead of in statics:
// one context owns them, creates each on first use and destroys them in
// reverse order. Tests build a fresh context per case.
#include <QtGlobal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace quorvex {

// Asked for a service that has already gone while the context closes: work
// resumed by a closing service ends here instead of on a dead object.
class ContextClosing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A service only the composition makes: it declares
//   using InstalledByComposition = void;
// and `service<T>()` then finds it but never makes it. Asked for before the
// composition installed it, it fails as `require<T>()` does.
template <class T>
concept InstalledByComposition = requires { typename T::InstalledByComposition; };

class AppContext {
 public:
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The innermost live context. Aborts when none exists: a service asked for
  // outside any context is a programming error, not a runtime condition.
  static AppContext& current();
  static bool hasCurrent();

  // The service of type T, created on first use. T is built from
  // T(AppContext&) when it has such a constructor, otherwise T(). A type
  // the composition installs is never created here (see above).
  template <class T>
  T& service() {
    if constexpr (InstalledByComposition<T>) {
      return require<T>();
    } else {
      return made<T>();
    }
  }

  // A service the composition must have installed. Missing, it is a wiring
  // fault: debug builds abort, release builds log it and throw, so the
  // caller's boundary reports it instead of working on an empty object.
  // While the context closes, a service already destroyed throws
  // ContextClosing instead: that is the shutdown, not a wiring fault.
  template <class T>
  T& require() {
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) {
      if (closing_) closedService(typeid(T).name());
      missingService(typeid(T).name());
    }
    return *static_cast<T*>(it->second.get());
  }

  // Installs a ready-made service (a test double, a preconfigured object),
  // replacing one of the same type.
  template <class T, class U = T>
  U& install(std::unique_ptr<U> object) {
    U& ref = *object;
    remove<T>();
    adopt<T>(std::unique_ptr<T>(object.release()));
    return ref;
  }

  // Runs when the context starts to close, before any service is destroyed,
  // latest first: a service answers what waits on it while the owners of
  // those waits are still alive. The id drops the hook again.
  int onClosing(std::function<void()> hook);
  void dropClosingHook(int id);

  template <class T>
  bool has() const {
    return services_.count(std::type_index(typeid(T))) != 0;
  }

  template <class T>
  void remove() {
    auto key = std::type_index(typeid(T));
    auto it = services_.find(key);
    if (it == services_.end()) return;
    auto holder = std::move(it->second);
    services_.erase(it);
    std::erase(order_, key);
    holder.reset();
  }

 private:
  template <class T>
  T& made() {
    auto it = services_.find(std::type_index(typeid(T)));
    if (it != services_.end()) return *static_cast<T*>(it->second.get());
    std::unique_ptr<T> object;
    if constexpr (std::is_constructible_v<T, AppContext&>)
      object = std::make_unique<T>(*this);
    else
      object = std::make_unique<T>();
    T& ref = *object;
    adopt<T>(std::move(object));
    return ref;
  }

  [[noreturn]] static void missingService(const char* typeName);
  [[noreturn]] static void closedService(const char* typeName);

  template <class T>
  void adopt(std::unique_ptr<T> object) {
    auto key = std::type_index(typeid(T));
    services_.emplace(key, Holder(object.release(), [](void* p) { delete static_cast<T*>(p); }));
    order_.push_back(key);
  }

  using Holder = std::unique_ptr<void, void (*)(void*)>;
  std::unordered_map<std::type_index, Holder> services_;
  std::vector<std::type_index> order_;
  AppContext* previous_ = nullptr;
  bool closing_ = false;
  std::vector<std::pair<int, std::function<void()>>> closingHooks_;
  int nextHookId_ = 0;
};

}  // namespace quorvex
