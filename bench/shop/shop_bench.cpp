// Reading the plans answer into the shop's records, as every shop visit
// does: three tabs of twenty plans each with the user summary and upsell.
#include <benchmark/benchmark.h>

#include "shop/shop_records.h"

namespace quorvex {
namespace {

// Builds the answer in memory as a parsed Json value, so the benchmark covers turning it into
// records and not parsing text.
Json plansAnswer() {
  Json categories = Json::array();
  const char* keys[] = {"personal", "enterprise_traffic", "enterprise_custom"};
  // Declared outside both loops, so ids run on across the tabs from 1 to 60 and the prices from
  // 25.01 to 25.60, while fields based on i repeat in each tab.
  int id = 1;
  for (const char* key : keys) {
    Json plans = Json::array();
    for (int i = 0; i < 20; ++i, ++id)
      plans.push_back({{"id", id},
                       {"name", "套餐 " + std::to_string(id)},
                       {"price", 25.0 + id * 0.01},
                       {"original_price", 30.0 + id},
                       {"transfer_gb", 100 * i},
                       {"duration_days", 30},
                       {"user_class", i % 5},
                       {"description", "高速线路 · 多设备 · 全球节点"},
                       {"discount_tag", i % 3 == 0 ? "限时" : ""},
                       {"is_recommended", i == 3},
                       {"is_legacy", false},
                       {"plan_type", "P"},
                       {"category", key},
                       {"speed_limit", 0},
                       {"device_limit", 5}});
    categories.push_back({{"key", key}, {"tab_label", key}, {"plans", plans}});
  }
  // The value types are mixed on purpose of coverage: has_bought is the string "true", while the
  // other flags are real booleans.
  return {{"categories", categories},
          {"upsell",
           {{"enabled", true},
            {"qualified", true},
            {"rules", Json::array({{{"trigger_class", 2}, {"trigger_bw_min", 0}, {"trigger_bw_max", 500}}})}}},
          {"marketing", {{"level_display", Json::array({{{"label", "L1"}, {"desc", "基础"}}})}, {"compare_url", ""}}},
          {"user_summary", {{"plan_name", "Pro"}, {"class", 3}, {"balance", 12.5}, {"has_bought", "true"}}},
          {"balance_purchase_enabled", true}};
}

void BM_ReadShopCatalog(benchmark::State& state) {
  // Built once outside the loop, so only the reading is timed, together with destroying the
  // catalog at the end of each pass.
  const Json answer = plansAnswer();
  for (auto _ : state) {
    ShopCatalog catalog = readShopCatalog(answer);
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_ReadShopCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvex

// The library's own main is enough here, as no application object or home folder is set up.
BENCHMARK_MAIN();
