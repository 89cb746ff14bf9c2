// Providers declared by a configuration, group health checks, and the small
// housekeeping actions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core_harness.h"
#include "local_origin.h"

namespace devcore::test {
namespace {

// These actions answer with a JSON string whose text is itself JSON, so the text is parsed a
// second time before its fields can be read.
json textJson(const json& answer) {
  return json::parse(answer.get<std::string>());
}

// Keyed by name so that the checks don't depend on the order in which the core lists its
// providers. Entries sharing a name collapse into the last one, so a size check on the result
// counts distinct names.
std::map<std::string, json> byName(const json& list) {
  std::map<std::string, json> out;
  for (const auto& p : list) out[p["name"]] = p;
  return out;
}

// The steps build on each other: the side-load changes what the provider "local" holds, and the
// later update brings back what its file says, so their order matters.
TEST(DevcoreProviders, LoadsListsUpdatesAndSideLoads) {
  Origin origin;
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized());
  QDir(core.home()).mkpath("proxies");
  QDir(core.home()).mkpath("rules");
  core.writeHomeFile("proxies/local.yaml",
                     "proxies:\n  - {name: L1, type: socks5, server: 127.0.0.1, port: 1}\n"
                     "  - {name: L2, type: http, server: 127.0.0.1, port: 2}\n");
  // Two payload entries, which is where the count of 2 for "blocks" comes from.
  core.writeHomeFile("rules/blocks.yaml", "payload:\n  - +.ads.test\n  - plain.test\n");
  // Bad is pointed at this port, and its failed probe is what gives the -1 further down. The
  // object stays in scope until the test ends because the group is probed while the other checks
  // run.
  RefusingPort refusing;
  const std::string closed = std::to_string(refusing.port());
  // Provider paths are relative to the home folder, as the check for proxies/remote.yaml shows.
  // Pool takes members only from providers, while Fast names its own members and its own probe
  // address.
  core.writeHomeFile("config.yaml",
                     "proxy-providers:\n"
                     "  local: {type: file, path: ./proxies/local.yaml}\n"
                     "  remote: {type: http, url: \"" +
                         origin.url("/provider") +
                         "\", path: ./proxies/remote.yaml}\n"
                         "rule-providers:\n"
                         "  blocks: {type: file, behavior: domain, path: ./rules/blocks.yaml}\n"
                         "proxies:\n"
                         "  - {name: Bad, type: socks5, server: 127.0.0.1, port: " +
                         closed +
                         "}\n"
                         "proxy-groups:\n"
                         "  - {name: Pool, type: select, use: [local, remote]}\n"
                         "  - {name: Fast, type: url-test, proxies: [Bad, DIRECT], url: \"" +
                         origin.url("/gen204") +
                         "\"}\n"
                         "rules:\n  - RULE-SET,blocks,REJECT\n  - MATCH,DIRECT\n");
  ASSERT_EQ(
      core.ask("setupConfig", json{{"selected-map", json::object()}, {"test-url", ""}}.dump()), "");

  // The wait comes before the providers are listed, since the count and subscription data of
  // "remote" are known only once its download is in. The event's data is the provider's name.
  auto loaded = core.waitEvent("loaded");
  ASSERT_TRUE(loaded) << "the http provider was fetched";
  EXPECT_EQ(loaded->at("data"), "remote");
  EXPECT_TRUE(QFile::exists(core.home() + "/proxies/remote.yaml")) << "kept on disk";

  auto providers = byName(textJson(core.ask("getExternalProviders")));
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers["local"]["type"], "Proxy");
  EXPECT_EQ(providers["local"]["vehicle-type"], "File");
  EXPECT_EQ(providers["local"]["count"], 2);
  EXPECT_EQ(providers["remote"]["vehicle-type"], "HTTP");
  EXPECT_EQ(providers["remote"]["count"], 1);
  EXPECT_EQ(providers["remote"]["subscription-info"]["Total"], 30);
  EXPECT_EQ(providers["blocks"]["type"], "Rule");
  EXPECT_EQ(providers["blocks"]["count"], 2);
  EXPECT_FALSE(providers["blocks"]["update-at"].get<std::string>().empty());

  // The arrays are compared with their order: first L1 and L2 from "local", then R1 from "remote",
  // following the order of the group's use list.
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Pool"]["all"], json({"L1", "L2", "R1"}));
  EXPECT_EQ(textJson(core.ask("getExternalProvider", "local"))["count"], 2);
  EXPECT_EQ(core.ask("getExternalProvider", "nope"), "");

  // Side-loading replaces the provider's nodes and doesn't add to them: L1 and L2 give way to L9,
  // and Pool, which uses the provider, shows the change at once as L9, R1.
  EXPECT_EQ(core.ask("sideLoadExternalProvider",
                     json{{"providerName", "local"},
                          {"data", "proxies:\n  - {name: L9, type: socks5, server: h, port: 3}\n"}}
                         .dump()),
            "");
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Pool"]["all"], json({"L9", "R1"}));
  // The text opens a flow sequence and never closes it, so it can't be parsed and the side-load
  // has to report an error.
  EXPECT_NE(core.ask("sideLoadExternalProvider",
                     json{{"providerName", "local"}, {"data", "x: ["}}.dump()),
            "");
  EXPECT_NE(core.ask("updateExternalProvider", "nope"), "");
  EXPECT_EQ(core.ask("updateExternalProvider", "remote"), "");
  // The side-load left one node, L9. Updating a file provider reads proxies/local.yaml again, so
  // the count goes back to 2, which also shows that the side-loaded text didn't replace the file.
  EXPECT_EQ(core.ask("updateExternalProvider", "local"), "") << "re-read from its file";
  EXPECT_EQ(textJson(core.ask("getExternalProvider", "local"))["count"], 2);

  // The url-test group checked its members and moved off the dead one.
  std::map<std::string, int> delays;
  // Counting distinct names makes a repeated report of one member overwrite its value without
  // ending the loop early. If no further event comes, the assertion stops the test.
  while (delays.size() < 2) {
    auto delay = core.waitEvent("delay");
    ASSERT_TRUE(delay);
    delays[delay->at("data")["name"]] = delay->at("data")["value"];
  }
  // A failed probe is reported as -1. A name that never reported would be created here with 0,
  // which fails this check and the one for DIRECT as well.
  EXPECT_EQ(delays["Bad"], -1);
  EXPECT_GT(delays["DIRECT"], 0);
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Fast"]["now"], "DIRECT");
}

// A group larger than the probes run at once is still checked whole: each
// member reports, and the group settles on the one live member at the end.
TEST(DevcoreProviders, AHealthCheckOfMoreMembersThanRunAtOnceChecksThemAll) {
  Origin origin;
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized());
  RefusingPort refusing;
  std::string config = "proxies:\n";
  std::string members;
  // The names run from D0 to D99, so with DIRECT the group has 101 members, and the loop below
  // waits for kDead + 1 = 101 distinct names.
  constexpr int kDead = 100;
  for (int i = 0; i < kDead; ++i) {
    config += "  - {name: D" + std::to_string(i) + ", type: socks5, server: 127.0.0.1, port: " +
              std::to_string(refusing.port()) + "}\n";
    // The trailing comma and space are kept on purpose: DIRECT is appended right after the last
    // dead name in the group's list.
    members += "D" + std::to_string(i) + ", ";
  }
  config += "proxy-groups:\n  - {name: Fast, type: url-test, proxies: [" + members + "DIRECT], url: \"" +
            origin.url("/gen204") + "\"}\nrules:\n  - MATCH,DIRECT\n";
  core.writeHomeFile("config.yaml", config);
  ASSERT_EQ(
      core.ask("setupConfig", json{{"selected-map", json::object()}, {"test-url", ""}}.dump()), "");
  std::map<std::string, int> delays;
  while (delays.size() < kDead + 1) {
    // The limit applies to each single event, not to the whole check, so the total may take longer
    // as long as members keep reporting.
    auto delay = core.waitEvent("delay", 20000);
    ASSERT_TRUE(delay) << delays.size() << " members reported";
    delays[delay->at("data")["name"]] = delay->at("data")["value"];
  }
  // The first and the last dead member stand for the rest; the loop has already shown that 101
  // different names reported.
  EXPECT_EQ(delays["D0"], -1);
  EXPECT_EQ(delays["D99"], -1);
  EXPECT_GT(delays["DIRECT"], 0);
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Fast"]["now"], "DIRECT");
}

TEST(DevcoreHousekeeping, FilesMemoryAndSnapshot) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized());
  // The folder holds a subfolder with a file in it, so deleting providers/7 has to remove a whole
  // tree and not just an empty folder.
  QDir(core.home()).mkpath("providers/7/sub");
  core.writeHomeFile("providers/7/sub/a.yaml", "x: 1\n");
  EXPECT_EQ(core.ask("deleteFile", (core.home() + "/providers/7").toStdString()), "");
  EXPECT_FALSE(QDir(core.home() + "/providers/7").exists());
  QFile outside(core.dir() + "/outside.txt");
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  // The second path begins with the home folder and leaves it through "..", so comparing the start
  // of the text alone would wrongly accept it. Both spellings have to be refused.
  for (const QString& path : {core.dir() + "/outside.txt", core.home() + "/../outside.txt"}) {
    EXPECT_NE(core.ask("deleteFile", path.toStdString()), "") << path.toStdString();
  }
  EXPECT_TRUE(outside.exists()) << "nothing outside the home folder is deleted";

  // The answer is a decimal number sent as text; stoll throws if it doesn't start with one, which
  // fails the test.
  EXPECT_GT(std::stoll(core.ask("getMemory").get<std::string>()), 0);
  const json snap = textJson(core.ask("getRuntimeSnapshot"));
  EXPECT_EQ(snap["schema"], 1);
  EXPECT_EQ(snap["status"], "ok");
  // These values differ from run to run, so only their type is checked.
  for (const char* key : {"uptime_s", "process_cpu_user_ms", "goroutines", "threads_created"}) {
    EXPECT_TRUE(snap[key].is_number_integer()) << key;
  }
  EXPECT_TRUE(snap["stacks_status"].is_string());
}

TEST(DevcoreLogs, PushedOnlyWhileSubscribedAndAtTheLevel) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(
      "log-level: info\nproxy-groups:\n  - {name: G, type: select, proxies: [DIRECT, REJECT]}\n"));
  // Changing the selected member is what makes the core write a log line. Each call picks the
  // other member than the call before, so it is a real change of selection.
  auto select = [&](const char* proxy) {
    core.ask("changeProxy", json{{"group-name", "G"}, {"proxy-name", proxy}}.dump());
  };
  select("REJECT");
  EXPECT_FALSE(core.waitEvent("log", 300)) << "not subscribed";
  core.ask("startLog");
  select("DIRECT");
  auto log = core.waitEvent("log", 2000);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->at("data")["LogLevel"], "info");
  // The payload has to name the group, which ties the event to the selection just made.
  EXPECT_NE(log->at("data")["Payload"].get<std::string>().find("G"), std::string::npos);
  // The line logged for a selection is at level info, so with the level at error it is held back
  // although the subscription is still on.
  EXPECT_EQ(core.ask("updateConfig", json{{"log-level", "error"}}.dump()), "");
  select("REJECT");
  EXPECT_FALSE(core.waitEvent("log", 300)) << "below the level";
  // The level is opened up to debug before unsubscribing, so the silence that follows can only
  // come from stopLog and not from the level.
  EXPECT_EQ(core.ask("updateConfig", json{{"log-level", "debug"}}.dump()), "");
  core.ask("stopLog");
  select("DIRECT");
  EXPECT_FALSE(core.waitEvent("log", 300)) << "unsubscribed";
}

}  // namespace
}  // namespace devcore::test
