/*
 * Maintains the chain of live contexts through g_current and previous_, and shuts a context down:
 * closing hooks first, then its services one by one. The helpers near the end turn a failed lookup
 * into an exception or an abort with a readable type name.
 */
#include "foundation/app_context.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/logging/app_log.h"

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
  closing_ = true;
  // Moved out first, so a hook that adds or drops hooks does not disturb this loop; one added now
  // is not run.
  auto hooks = std::move(closingHooks_);
  closingHooks_.clear();
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->second();
  // Reads the back afresh each round, because a destructor may remove services or create new ones.
  while (!order_.empty()) {
    auto key = order_.back();
    order_.pop_back();
    auto it = services_.find(key);
    if (it != services_.end()) {
      // The entry leaves the map before the object dies, so a lookup from its destructor cannot
      // reach it.
      auto holder = std::move(it->second);
      services_.erase(it);
      holder.reset();
    }
  }
  if (g_current == this) g_current = previous_;
}

int AppContext::onClosing(std::function<void()> hook) {
  const int id = ++nextHookId_;
  closingHooks_.emplace_back(id, std::move(hook));
  return id;
}

void AppContext::dropClosingHook(int id) {
  std::erase_if(closingHooks_, [id](const auto& entry) { return entry.first == id; });
}

AppContext& AppContext::current() {
  if (!g_current) {
    std::fputs("AppContext::current() called with no live context\n", stderr);
    std::abort();
  }
  return *g_current;
}

namespace {

std::string readableTypeName(const char* typeName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeName, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeName;
  // The demangler allocates with malloc; freeing null after a failure is harmless.
  std::free(demangled);
  return name;
}

}  // namespace

void AppContext::closedService(const char* typeName) {
  throw ContextClosing("service already closed: " + readableTypeName(typeName));
}

void AppContext::missingService(const char* typeName) {
  const std::string name = readableTypeName(typeName);
  const std::string text = "required service not installed by the composition: " + name;
  std::fprintf(stderr, "[context] %s\n", text.c_str());
  appLog(QStringLiteral("[context] ") + QString::fromStdString(text), LogLevel::error);
#ifndef NDEBUG
  std::abort();
#else
  throw std::logic_error(text);
#endif
}

bool AppContext::hasCurrent() {
  return g_current != nullptr;
}

}  // namespace quorvex
