// The connections sampler's salvage wait on a fake clock.
#include <gtest/gtest.h>

#include "core/core_connections_salvage.h"
#include "foundation/async/clock.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

struct Sampler : ConnectionSalvageTarget {
  int gen = 1;
  bool active = true;
  std::optional<bool> slow;  // last value set, if any
  int failures = 0;
  std::optional<QList<TrackerInfo>> published;
  QStringList warnings;
  int generation() const override { return gen; }
  bool isActive() const override { return active; }
  void setSlowFetch(bool value) override { slow = value; }
  void countFailure() override { ++failures; }
  void publish(QList<TrackerInfo> connections) override {
    published = std::move(connections);
    failures = 0;
  }
  void warn(const QString& text) override { warnings << text; }
};

enum class End { ok, notOk, throws, never };

QCoro::Task<ConnectionsFetch> fetchAfter(std::chrono::milliseconds after, End end) {
  auto pause = appClock().sleep(end == End::never ? 60s : after);
  co_await pause;
  if (end == End::throws) throw std::runtime_error("socket closed");
  ConnectionsFetch fetch;
  fetch.ok = end == End::ok;
  if (fetch.ok) fetch.connections.push_back(TrackerInfo{"c1"});
  co_return fetch;
}

struct SalvageCase {
  const char* name;
  std::chrono::milliseconds after;
  End end;
  bool active;
  bool generationMoves;
  std::optional<bool> slow;
  int failures;
  bool published;
  const char* warning;
};

const SalvageCase kCases[] = {
    {"ok after 2 s clears the slow flag and publishes", 2s, End::ok, true, false, false, 0, true,
     ""},
    {"not ok after 9 s is slow and one failure", 9s, End::notOk, true, false, true, 1, false, ""},
    {"not ok after 3 s is a failure but not slow", 3s, End::notOk, true, false, std::nullopt, 1,
     false, ""},
    {"no end within 25 s", 0s, End::never, true, false, true, 1, false,
     "fetch exceeded 25s salvage timeout; transport gate stays closed until the fetch settles"},
    {"a failing fetch", 1s, End::throws, true, false, std::nullopt, 1, false,
     "fetch threw: socket closed"},
    {"a paused sampler counts nothing", 9s, End::notOk, false, false, true, 0, false, ""},
    {"a paused sampler publishes nothing", 1s, End::ok, false, false, false, 0, false, ""},
    {"a new generation meanwhile changes nothing", 9s, End::notOk, true, true, std::nullopt, 0,
     false, ""},
};

class SalvageTest : public TempHomeTest, public ::testing::WithParamInterface<SalvageCase> {};

TEST_P(SalvageTest, LearnsFromTheFetch) {
  const SalvageCase& c = GetParam();
  auto& clock = FakeClock::install();
  auto sampler = std::make_shared<Sampler>();
  sampler->active = c.active;
  bool done = false;
  auto run = [](std::shared_ptr<Sampler> s, QCoro::Task<ConnectionsFetch> fetch,
                bool* finished) -> QCoro::Task<> {
    auto salvage = salvageConnectionsFetch(s, std::move(fetch));
    co_await salvage;
    *finished = true;
  };
  auto task = run(sampler, fetchAfter(c.after, c.end), &done);
  if (c.generationMoves) sampler->gen = 2;
  clock.advance(30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(sampler->slow, c.slow);
  EXPECT_EQ(sampler->failures, c.failures);
  EXPECT_EQ(sampler->published.has_value(), c.published);
  if (*c.warning)
    EXPECT_TRUE(!sampler->warnings.isEmpty() && sampler->warnings[0].startsWith(c.warning))
        << sampler->warnings.join('|').toStdString();
  else
    EXPECT_TRUE(sampler->warnings.isEmpty());
  clock.advance(60s);  // let a never-ending fetch end before the clock goes
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace quorvex::test
