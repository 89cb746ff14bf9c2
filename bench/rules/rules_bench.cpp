// The custom rules page with 500 rules on the UI thread: switching one and
// dragging one in advanced mode, each measured up to the painted frame; and
// a pasted list of 5,000 lines parsed and risk-checked.
//
//   bench_rules [--benchmark_filter=...]
//
// The page benchmarks report max_frame_ms and frames_over_16ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "profiles/user_rule_checks.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/custom_rules_page.h"
#include "screens/rules/rule_section_view.h"

#include "../support/spin_until.h"

namespace quorvex {
namespace {

// Targets rotate with i % 3, so 500 rules split into 167 direct, 167 proxy and 166 reject. Ids
// start at 1000 while order starts at 0, so an id can't be mistaken for a position.
std::vector<UserRule> rules500() {
  std::vector<UserRule> out;
  const UserRuleTarget targets[] = {UserRuleTarget::direct, UserRuleTarget::proxy, UserRuleTarget::reject};
  for (int i = 0; i < kMaxUserRules; ++i) {
    UserRule r;
    r.id = 1000 + i;
    r.order = i;
    r.pattern = QStringLiteral("host%1.example.com").arg(i);
    r.target = targets[i % 3];
    out.push_back(r);
  }
  return out;
}

// Stubs for what the page asks of its surroundings: applying the profile does nothing, so its cost
// stays out of the frames, and a pushed page is handed to deleteLater so it does not pile up.
CustomRulesPorts quietPorts() {
  CustomRulesPorts p;
  p.applyProfile = [] {};
  p.findProcessMode = [] { return FindProcessMode::always; };
  p.setFindProcessMode = [](FindProcessMode) {};
  p.desktopLan = [] { return DesktopLanFacts{}; };
  p.pushPage = [](QWidget* w) { w->deleteLater(); };
  return p;
}

// Runs `change` once per iteration on a single page that lives through the whole loop, so each
// pass starts from the state the previous one left. `change` gets the page and a counter from 0,
// and has to wait for its own effect, because the events are processed just once after it returns.
template <class F>
void measureFrames(benchmark::State& state, F change) {
  UserRuleService& service = AppContext::current().service<UserRuleService>();
  // Published before the page is built, so filling the page with the rules falls outside the timed
  // loop.
  service.publishFromScopeSwitch(rules500(), false);
  CustomRulesPage page(service, quietPorts());
  page.resize(900, 760);
  page.show();
  QApplication::processEvents();
  double worst = 0;
  int over = 0;
  int i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    change(page, i++);
    QApplication::processEvents();
    // grab() renders the widget synchronously, which puts layout and painting inside the measured
    // span even on an offscreen platform.
    QPixmap frame = page.grab();  // the frame as painted
    benchmark::DoNotOptimize(frame);
    const double ms = timer.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    if (ms > 16) ++over;
  }
  // Set once after the loop: the worst single pass and a count, not averages. A pass of exactly 16
  // ms is not counted as over.
  state.counters["max_frame_ms"] = worst;
  state.counters["frames_over_16ms"] = over;
}

void BM_ToggleOneOf500(benchmark::State& state) {
  measureFrames(state, [](CustomRulesPage& page, int i) {
    // Pass 0 asks for off, pass 1 for on and so on, so each pass after the first reverses the one
    // before it.
    const UserRule rule = page.section(UserRuleTarget::direct)->rules().front();
    // The result is held in a named variable so that it outlives the wait below.
    auto switching = page.switchRule(rule, i % 2 == 1);
    spinUntil([&] { return page.section(UserRuleTarget::direct)->rules().front().enabled == (i % 2 == 1); }, 5000);
  });
}
BENCHMARK(BM_ToggleOneOf500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DragOneOf500InAdvancedMode(benchmark::State& state) {
  measureFrames(state, [](CustomRulesPage& page, int) {
    // Switched on in the first pass only, within that pass's timed span.
    if (!page.advancedMode()) page.setAdvancedMode(true);
    std::vector<int64_t> ids;
    for (const UserRule& r : page.section(UserRuleTarget::proxy)->rules()) ids.push_back(r.id);
    // Moves the first id to the end: 1001, 1004, ... 1499 becomes 1004, ... 1499, 1001. The next
    // pass therefore drags a different rule, and the wait ends when the moved id is last in the
    // section.
    const int64_t first = ids.front();
    ids.erase(ids.begin());
    ids.push_back(first);
    auto moving = page.reorder(UserRuleTarget::proxy, ids);
    spinUntil([&] { return page.section(UserRuleTarget::proxy)->rules().back().id == first; }, 5000);
  });
}
BENCHMARK(BM_DragOneOf500InAdvancedMode)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Paste5000LinesParsedAndRiskChecked(benchmark::State& state) {
  QStringList lines;
  for (int i = 0; i < 5000; ++i) {
    // Five line shapes in equal shares, 1,000 each: two prefixed hosts or subnets, a "!" line, a
    // full URL and a comment.
    switch (i % 5) {
      case 0: lines << QStringLiteral("+ site%1.example.org").arg(i); break;
      case 1: lines << QStringLiteral("-10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256); break;
      case 2: lines << QStringLiteral("!ads%1.example.net").arg(i); break;
      case 3: lines << QStringLiteral("https://www.host%1.example.com:8443/path?q=1").arg(i); break;
      default: lines << QStringLiteral("# comment %1").arg(i); break;
    }
  }
  const QString text = lines.join(QLatin1Char('\n'));
  const DesktopLanFacts lan{true, {}};
  for (auto _ : state) {
    const ParsedRuleText parsed = parseBulkRules(text, UserRuleTarget::direct);
    int risky = 0;
    for (const ParsedRuleLine& line : parsed.lines)
      if (!line.error && ruleRiskWarning(line.match, line.pattern, line.target, lan)) ++risky;
    benchmark::DoNotOptimize(risky);
  }
}
BENCHMARK(BM_Paste5000LinesParsedAndRiskChecked)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  // Offscreen is only the default; a platform set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The rule service stores into the preferences of a home of its own.
  QTemporaryDir home;
  // Set before the application and the context exist, so whatever they read from the environment
  // already points into the temporary folder. Declared first, `home` is also removed last, after
  // both are destroyed.
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  QApplication app(argc, argv);
  quorvex::AppContext context;
  quorvex::loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
