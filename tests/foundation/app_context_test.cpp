#include "foundation/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

std::vector<std::string>* g_events = nullptr;

struct First {
  ~First() { g_events->push_back("~First"); }
};
struct Second {
  explicit Second(AppContext& ctx) : first(ctx.service<First>()) {}
  ~Second() { g_events->push_back("~Second"); }
  First& first;
};

TEST(AppContextTest, CreatesOnceAndDestroysInReverseOrder) {
  std::vector<std::string> events;
  g_events = &events;
  {
    AppContext ctx;
    Second& a = ctx.service<Second>();
    Second& b = ctx.service<Second>();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&AppContext::current(), &ctx);
  }
  // Second was created after First (it asked for First in its constructor
  // before being adopted), so it goes first.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "~Second");
  EXPECT_EQ(events[1], "~First");
}

// Installed first, so it goes last; on its way it asks for one that went.
struct AsksWhileClosing {
  explicit AsksWhileClosing(AppContext& ctx) : ctx(ctx) {}
  ~AsksWhileClosing() {
    try {
      ctx.require<First>();
      g_events->push_back("found");
    } catch (const ContextClosing& e) {
      g_events->push_back(e.what());
    }
  }
  AppContext& ctx;
};

TEST(AppContextTest, AServiceAskedForAfterItWentWhileClosingIsRefusedNotAWiringFault) {
  std::vector<std::string> events;
  g_events = &events;
  {
    AppContext ctx;
    ctx.install<AsksWhileClosing>(std::make_unique<AsksWhileClosing>(ctx));
    ctx.service<First>();
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "~First");
  EXPECT_EQ(events[1], "service already closed: quorvex::(anonymous namespace)::First");
}

// A service only the composition makes: found once installed, never made
// on first use; asked for before, it fails as a missing required one does.
struct Composed {
  using InstalledByComposition = void;
  int wiredWith = 0;
};

TEST(AppContextTest, AServiceTheCompositionInstallsIsNeverMadeOnFirstUse) {
  {
    AppContext ctx;
#ifndef NDEBUG
    EXPECT_DEATH(ctx.service<Composed>(), "required service not installed by the composition");
#else
    EXPECT_THROW(ctx.service<Composed>(), std::logic_error);
#endif
    EXPECT_FALSE(ctx.has<Composed>());
  }
  AppContext ctx;
  auto wired = std::make_unique<Composed>();
  wired->wiredWith = 7;
  ctx.install<Composed>(std::move(wired));
  EXPECT_EQ(ctx.service<Composed>().wiredWith, 7);
  EXPECT_EQ(&ctx.service<Composed>(), &ctx.require<Composed>());
}

TEST(AppContextTest, ClosingHooksRunLatestFirstBeforeAnyServiceGoes) {
  std::vector<std::string> events;
  g_events = &events;
  {
    AppContext ctx;
    ctx.service<Second>();
    ctx.onClosing([] { g_events->push_back("hook 1"); });
    const int dropped = ctx.onClosing([] { g_events->push_back("dropped"); });
    ctx.onClosing([&ctx] {
      // Every service is still there for what the hook wakes.
      g_events->push_back(ctx.has<First>() && ctx.has<Second>() ? "hook 3" : "hook 3 late");
    });
    ctx.dropClosingHook(dropped);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"hook 3", "hook 1", "~Second", "~First"}));
}

TEST(AppContextTest, NestedContextRestoresOuter) {
  AppContext outer;
  {
    AppContext inner;
    EXPECT_EQ(&AppContext::current(), &inner);
  }
  EXPECT_EQ(&AppContext::current(), &outer);
}

}  // namespace
}  // namespace quorvex
