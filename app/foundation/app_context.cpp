#include "foundation/app_context.h"

#include <cstdio>
#include <cstdlib>

namespace quorvex {

namespace {
AppContext* g_current = nullptr;
}

AppContext::AppContext() : previous_(g_current) {
  g_current = this;
}

AppContext::~AppContext() {
  // Reverse order of creation: later services may use earlier ones while
  // they shut down.
  while (!order_.empty()) {
    auto key = order_.back();
    order_.pop_back();
    auto it = services_.find(key);
    if (it != services_.end()) {
      auto holder = std::move(it->second);
      services_.erase(it);
      holder.reset();
    }
  }
  if (g_current == this) g_current = previous_;
}

AppContext& AppContext::current() {
  if (!g_current) {
    std::fputs("AppContext::current() called with no live context\n", stderr);
    std::abort();
  }
  return *g_current;
}

bool AppContext::hasCurrent() {
  return g_current != nullptr;
}

}  // namespace quorvex
