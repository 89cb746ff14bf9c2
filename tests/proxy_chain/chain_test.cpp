/*
 * Tests the chain from the edit of the profile up to the step that applies it. Injection adds an
 * exit node, a hidden entry group that the node dials through, and an exit group that joins the
 * main group's choices; it works on text or on a parsed tree and changes nothing when the chain
 * cannot be built. The record tests cover which stored objects are accepted and which exits may be
 * injected. The injector tests join both: settings are loaded, the profile is edited, the group
 * members are brought in line, and the user is told when a wanted chain did not go in.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <mutex>
#include <vector>
#include <qcoro/qcorotimer.h>

#include "config_build/chain_injection.h"
#include "config_build/yaml_reader.h"
#include "proxy_chain/exit_node_record.h"
#include "proxy_chain/proxy_chain_injector.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

// Main is spelled "Select" with a capital, so the type has to match whatever its case; Auto is a
// url-test group and cannot serve as the main group.
const char* kProfile = R"(
mixed-port: 7890
proxies:
  - {name: A, type: ss}
  - {name: B, type: ss}
proxy-groups:
  - {name: Main, type: Select, proxies: [A, B]}
  - {name: Auto, type: url-test, proxies: [A, B]}
rules: ['MATCH,Main']
)";

ChainedExit exitNode() {
  ChainedExit e;
  e.type = "ss";
  e.server = "exit.example";
  e.port = 8388;
  // dialer-proxy and port clash on purpose with values the chain sets itself, which must win.
  e.extraFields =
      parseYaml("{cipher: aes-128-gcm, password: pw, udp: true, dialer-proxy: x, port: 1}");
  return e;
}

TEST(ChainInjection, InjectsAndIsIdempotent) {
  auto once = injectChainedExit(kProfile, exitNode(), std::string("Main"));
  ASSERT_TRUE(once.injected);
  EXPECT_EQ(once.mainGroup, "Main");
  EXPECT_EQ(once.entryMembers, (std::vector<std::string>{"A", "B"}));
  ConfigValue doc = parseYaml(once.yaml);
  // A and B take places 0 and 1, so the injected node is at 2.
  const ConfigValue& node = doc["proxies"][2];
  // The extra fields come first in their own order. port keeps its place but changes from 1 to
  // 8388; the given dialer-proxy is dropped, and the chain's own comes last.
  std::vector<std::string> keys;
  for (auto it = node.begin(); it != node.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cipher", "password", "udp", "port", "type", "server",
                                            "name", "dialer-proxy"}));
  EXPECT_EQ(node["port"], 8388);
  // This link makes the chain: the exit node dials through the entry group, whose members are the
  // main group's former choices A and B.
  EXPECT_EQ(node["dialer-proxy"], kEntryGroupName);
  // The exit group is appended after the existing choices, so A stays first in the list. The entry
  // and exit groups follow Main and Auto at places 2 and 3.
  EXPECT_EQ(doc["proxy-groups"][0]["proxies"].dump(), R"(["A","B","🏠 自定义出口"])");
  EXPECT_EQ(doc["proxy-groups"][2]["name"], kEntryGroupName);
  EXPECT_EQ(doc["proxy-groups"][2]["hidden"], true);
  EXPECT_EQ(doc["proxy-groups"][3]["proxies"].dump(), R"(["🏠 自定义出口节点"])");
  // Keys keep their places in the document.
  EXPECT_EQ(doc.begin().key(), "mixed-port");

  // The input now contains the chain itself. Its parts must be taken out before the members are
  // collected, or the entry group would list the exit group and the chain would lead back into
  // itself.
  auto twice = injectChainedExit(once.yaml, exitNode(), std::string("Main"));
  EXPECT_TRUE(twice.injected);
  EXPECT_EQ(twice.yaml, once.yaml);
  EXPECT_EQ(twice.entryMembers, once.entryMembers);
}

TEST(ChainInjection, NotInjectedReturnsInputText) {
  // Besides an unsuitable, missing or empty main group name, these cover a profile without
  // proxies, a root that is a list, and a main group whose only member is the exit group, which
  // leaves nothing to enter through.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {kProfile, std::string("Auto")},  // url-test does not qualify
      {kProfile, std::string("Missing")},
      {kProfile, std::nullopt},
      {kProfile, std::string("")},
      {"proxies: []\nproxy-groups: []\n", std::string("Main")},
      {"- a\n", std::string("Main")},
      {"proxies: [{name: A}]\nproxy-groups: [{name: Main, type: select, proxies: [🏠 "
       "自定义出口]}]\n",
       std::string("Main")},
  };
  for (const auto& [yaml, main] : cases) {
    auto r = injectChainedExit(yaml, exitNode(), main);
    EXPECT_FALSE(r.injected) << yaml;
    // The text must come back exactly as given, not parsed and written out again.
    EXPECT_EQ(r.yaml, yaml);
    EXPECT_TRUE(r.entryMembers.empty());
  }
  // The first group of that name decides, even when a later one qualifies.
  const std::string dup =
      "proxies: [{name: A}]\nproxy-groups:\n  - {name: M, type: url-test, proxies: [A]}\n"
      "  - {name: M, type: select, proxies: [A]}\n";
  EXPECT_FALSE(injectChainedExit(dup, exitNode(), std::string("M")).injected);
}

// The tree form: a stale chain from an earlier build, even ahead of the main
// group, is replaced; a document that gets no chain is left as it was.
TEST(ChainInjection, TreeFormReplacesStaleChainOrLeavesDocumentAlone) {
  ConfigValue doc = parseYaml(R"(
proxies:
  - {name: A, type: ss}
  - {name: 🏠 自定义出口节点, type: ss, server: old}
proxy-groups:
  - {name: 🚪 链式入口, type: select, proxies: [A], hidden: true}
  - {name: 🏠 自定义出口, type: select, proxies: [🏠 自定义出口节点]}
  - {name: Main, type: select, proxies: [A, 🏠 自定义出口, 🏠 自定义出口节点]}
  - {name: Other, type: select, proxies: [🏠 自定义出口, A]}
)");
  auto r = injectChainedExitInto(doc, exitNode(), std::string("Main"));
  ASSERT_TRUE(r.injected);
  // The old exit group and exit node are not taken over as entry members, which leaves A.
  EXPECT_EQ(r.entryMembers, (std::vector<std::string>{"A"}));
  // The old node is replaced and not joined by a second one: A plus the new exit make two.
  EXPECT_EQ(doc["proxies"].size(), 2u);
  EXPECT_EQ(doc["proxies"][1]["server"], "exit.example");
  std::vector<std::string> groups;
  for (const auto& g : doc["proxy-groups"]) groups.push_back(g["name"].get<std::string>());
  // The old chain groups stood ahead of Main; they are removed and the new ones go to the end, so
  // Main moves up to place 0.
  EXPECT_EQ(groups, (std::vector<std::string>{"Main", "Other", kEntryGroupName, kExitGroupName}));
  // References to the chain are removed from both groups, but only the main group gets the exit
  // group back. Other is left with A.
  EXPECT_EQ(doc["proxy-groups"][0]["proxies"].dump(), R"(["A","🏠 自定义出口"])");
  EXPECT_EQ(doc["proxy-groups"][1]["proxies"].dump(), R"(["A"])");

  // Auto has the wrong type. In the other two, Main has no member left once the chain's own names
  // are ignored. Even then the old names must stay in the document, so a refusal may not leave a
  // partly cleaned tree behind.
  const std::pair<const char*, const char*> untouched[] = {
      {"Auto", kProfile},
      {"Main",
       "proxies: [{name: A}]\nproxy-groups:\n  - {name: 🏠 自定义出口, proxies: [A]}\n"
       "  - {name: Main, type: select, proxies: [🏠 自定义出口, 🏠 自定义出口节点]}\n"},
      {"Main",
       "proxies: [{name: A}]\nproxy-groups:\n  - {name: Main, type: select, proxies: "
       "[🚪 链式入口]}\n"},
  };
  for (const auto& [main, yaml] : untouched) {
    ConfigValue before = parseYaml(yaml);
    ConfigValue after = before;
    EXPECT_FALSE(injectChainedExitInto(after, exitNode(), std::string(main)).injected) << yaml;
    EXPECT_EQ(after.dump(), before.dump()) << yaml;
  }
}

ConfigValue stored(const char* json) {
  return ConfigValue::parse(json);
}

TEST(ExitNodeRecord, ReadsStoredObjects) {
  struct Case {
    const char* json;
    bool reads;
    bool allowUdp;
  };
  // Each object built with obj carries these fields, so a rejection comes from the head under
  // test; the last case below is written out in full because it needs them empty.
  const char* fields = R"("rawProxyFields":{"cipher":"x"})";
  auto obj = [&](const std::string& head) { return "{" + head + "," + fields + "}"; };
  // The version changes the outcome: this socks5 object is refused as version 1 and read as
  // version 2. An ss object of version 1 is read with allowUdpDirect on, even though false is
  // stored.
  const std::string v1socks =
      obj(R"("v":1,"site":"quorvex","type":"socks5","server":"h","port":1)");
  const std::string v2socks =
      obj(R"("v":2,"site":"quorvex","type":"socks5","server":"h","port":1)");
  const std::string v1ss =
      obj(R"("v":1,"site":"quorvex","type":"ss","server":"h","port":1,"allowUdpDirect":false)");
  const std::string badSite = obj(R"("v":2,"site":"other","type":"ss","server":"h","port":1)");
  const std::string v3 = obj(R"("v":3,"site":"quorvex","type":"ss","server":"h","port":1)");
  // Numbers given as text, here the version and below the port, are refused and not converted.
  const std::string textV = obj(R"("v":"2","site":"quorvex","type":"ss","server":"h","port":1)");
  const std::string textPort = obj(R"("v":2,"site":"quorvex","type":"ss","server":"h","port":"1")");
  // One above 65535, the highest port number.
  const std::string bigPort =
      obj(R"("v":2,"site":"quorvex","type":"ss","server":"h","port":65536)");
  // The server is trimmed first, so three spaces count as no server at all, while " h " further
  // down becomes "h".
  const std::string blank = obj(R"("v":2,"site":"quorvex","type":"ss","server":"   ","port":1)");
  const std::string upper = obj(R"("v":2,"site":"quorvex","type":"SS","server":"h","port":1)");
  // The cases hold bare pointers into the strings above, which therefore have to outlive them.
  const Case cases[] = {
      {v1socks.c_str(), false, false},
      {v2socks.c_str(), true, false},
      {v1ss.c_str(), true, true},
      {badSite.c_str(), false, false},
      {v3.c_str(), false, false},
      {textV.c_str(), false, false},
      {textPort.c_str(), false, false},
      {bigPort.c_str(), false, false},
      {blank.c_str(), false, false},
      {upper.c_str(), false, false},
      {R"({"v":2,"site":"quorvex","type":"ss","server":"h","port":1,"rawProxyFields":{}})", false,
       false},
  };
  for (const auto& c : cases) {
    // The second argument becomes the record's enabled flag; the stored object has no say in it.
    auto r = ExitNodeRecord::fromStored(stored(c.json), true);
    EXPECT_EQ(r.has_value(), c.reads) << c.json;
    if (r) {
      EXPECT_EQ(r->allowUdpDirect, c.allowUdp) << c.json;
      EXPECT_TRUE(r->enabled);
    }
  }
  // Unusable optional fields do not cost the whole record: a name that is the number 5 reads as
  // empty, and a test time of 1.5 as never tested.
  auto odd = ExitNodeRecord::fromStored(
      stored(
          R"({"v":2,"site":"quorvex","type":"ss","server":" h ","port":1,"displayName":5,"lastTestEpochMs":1.5,"rawProxyFields":{"a":1}})"),
      false);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->server, QStringLiteral("h"));
  EXPECT_TRUE(odd->displayName.isEmpty());
  EXPECT_FALSE(odd->lastTestEpochMs);
}

TEST(ExitNodeRecord, UdpAndInjectability) {
  ExitNodeRecord r;
  r.type = "http";
  r.server = "h";
  r.port = 8080;
  r.rawProxyFields = parseYaml("{udp: true}");
  // An http exit does not carry UDP even with udp set to true, so it may be injected only once
  // direct UDP is allowed.
  EXPECT_FALSE(carriesUdp(r));
  EXPECT_FALSE(isInjectable(r));
  r.allowUdpDirect = true;
  EXPECT_TRUE(isInjectable(r));
  // copyWith changes the named fields and keeps the rest. Here the type would do, but udp is the
  // text 'true' and not a boolean, so the exit still does not count as carrying UDP.
  r = r.copyWith({.type = QStringLiteral("ss"),
                  .rawProxyFields = parseYaml("{udp: 'true'}"),
                  .allowUdpDirect = false});
  EXPECT_FALSE(carriesUdp(r));
  r = r.copyWith({.rawProxyFields = parseYaml("{udp: true}")});
  EXPECT_TRUE(carriesUdp(r));
  EXPECT_TRUE(isInjectable(r));
  EXPECT_FALSE(isComplete(ExitNodeRecord{}));
}

// The messages are looked up in the interface's language (English here).
class ExitNodeRecordMessages : public test::TempHomeTest {};

TEST_F(ExitNodeRecordMessages, StoredFormRoundTripsAndMessages) {
  ExitNodeRecord r;
  r.displayName = "家";
  r.type = "trojan";
  r.server = "exit.example";
  r.port = 443;
  r.rawProxyFields = parseYaml("{password: p}");
  // enabled is not part of the stored form, and neither the unset test time nor allowUdpDirect at
  // false is written. Reading the object back must still give an equal record.
  ConfigValue j = r.toStoredJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "site", "displayName", "type", "server", "port",
                                            "rawProxyFields"}));
  EXPECT_EQ(ExitNodeRecord::fromStored(j, false), r);
  auto tested = r.copyWith({.lastTestEpochMs = 5});
  // Leaving lastTestEpochMs out of copyWith means keeping it, so removing the time needs a flag of
  // its own.
  EXPECT_EQ(tested.copyWith({.clearTestTime = true}).lastTestEpochMs, std::nullopt);

  // Two reasons for a refusal get different messages: an empty record was never saved, while this
  // trojan record is filled in but has no udp field.
  EXPECT_EQ(ProxyChainNotInjectableException(ExitNodeRecord{}).text(),
            QStringLiteral("ProxyChainNotInjectableException: No valid exit node configuration has been saved yet."));
  EXPECT_TRUE(ProxyChainNotInjectableException(r).message().startsWith(
      QStringLiteral("This exit needs to be saved again")));
}

ExitNodeRecord enabledExit(const char* type, const char* fields, bool allowUdpDirect = false) {
  ExitNodeRecord r;
  r.enabled = true;
  r.type = type;
  r.server = "exit.example";
  r.port = 8388;
  r.rawProxyFields = parseYaml(fields);
  r.allowUdpDirect = allowUdpDirect;
  return r;
}

// What one run gives back: the outcome, the group members after the run, and whether the injector
// asked if a stored configuration exists.
struct InjectorRun {
  ChainInjectionOutcome outcome;
  RestructureResult restructured;
  bool askedForStoredConfig = false;
};

// Runs the injector once on kProfile and waits for the result. A null mainGroup means that no main
// group is known, and loadFails makes the settings load throw inside its coroutine.
InjectorRun runInjector(ExitNodeRecord record, bool storedConfig, const char* mainGroup = "Main",
                        bool loadFails = false) {
  test::TempHome home;  // the notice is looked up in the context's tables
  InjectorRun run;
  run.restructured.mainGroup = mainGroup ? std::optional<std::string>(mainGroup) : std::nullopt;
  // Mirrors the two groups of kProfile, so a run that injects nothing must leave exactly these two
  // entries.
  run.restructured.groupMembers = {{"Main", {"A", "B"}}, {"Auto", {"A", "B"}}};
  ProxyChainInjector injector({[loadFails]() -> QCoro::Task<void> {
                                 if (loadFails) throw std::runtime_error("store unreadable");
                                 co_return;
                               },
                               [record] { return record; }});
  // The callback refers to locals of this function, which holds because the task is awaited before
  // the function returns.
  auto task = injector.inject(kProfile, run.restructured, [&]() -> QCoro::Task<bool> {
    run.askedForStoredConfig = true;
    co_return storedConfig;
  });
  run.outcome = test::waitRethrow(std::move(task));
  run.restructured = run.outcome.restructured;
  return run;
}

// The log line keeps the system's own text; the notice is the table's.
const QString kKeptPrevious = QString::fromUtf8(
    "这次没能把自定义出口加进线路配置，已保留上一份配置，以免流量悄悄改走其他线路。如果一直这样，"
    "请先在「链式代理」页关闭链式代理，再到「线路」页点同步图标");
const QString kKeptPreviousNotice = QStringLiteral(
    "The custom exit could not be added to the line configuration this time; the previous "
    "configuration was kept so that traffic does not quietly take another route. If this keeps "
    "happening, turn the chained proxy off on the \"Chained proxy\" page, then click the sync icon "
    "on the \"Proxies\" page");

TEST(ProxyChainInjector, InjectedChainJoinsTheGroupMembers) {
  test::LogCapture logs;
  auto run = runInjector(enabledExit("ss", "{cipher: x, password: p, udp: true}"), true);
  EXPECT_FALSE(run.outcome.message);
  EXPECT_NE(run.outcome.yaml, kProfile);
  EXPECT_EQ(parseYaml(run.outcome.yaml)["proxies"][2]["name"], kExitNodeName);
  // The member table must tell the same story as the new text: Main gains the exit group, the
  // entry and exit groups appear, and Auto stays as it was.
  const auto& members = run.restructured.groupMembers;
  EXPECT_EQ(members.at("Main"), (std::vector<std::string>{"A", "B", kExitGroupName}));
  EXPECT_EQ(members.at(kEntryGroupName), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(members.at(kExitGroupName), (std::vector<std::string>{kExitNodeName}));
  EXPECT_EQ(members.at("Auto"), (std::vector<std::string>{"A", "B"}));
  // With the chain in place there is nothing to fall back to, so the question is not asked.
  EXPECT_FALSE(run.askedForStoredConfig);
  EXPECT_TRUE(logs.lines().isEmpty());
}

// Which threads wrote the missing main group's line.
struct MainGroupLineThreads {
  // A Qt message handler is a plain function without state of its own, so what it collects has to
  // be static. The lock is needed because it runs on whichever thread writes the message.
  static inline std::mutex mutex;
  static inline std::vector<QThread*> threads;
  static inline QtMessageHandler previous = nullptr;
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QString::fromUtf8("拿不到权威主组"))) {
      std::lock_guard lock(mutex);
      threads.push_back(QThread::currentThread());
    }
    // Passes each message on, so installing this handler does not hide output from the one before
    // it.
    if (previous) previous(type, context, text);
  }
};

// The profile is read and written again off the caller's thread (the
// interface thread in the client): the step's own line comes from a worker.
TEST(ProxyChainInjector, TheTextIsInjectedOffTheCallersThread) {
  MainGroupLineThreads::threads.clear();
  MainGroupLineThreads::previous = qInstallMessageHandler(&MainGroupLineThreads::handle);
  // No group is called "Gone", which makes the injection step write the line the handler looks
  // for.
  auto run = runInjector(enabledExit("ss", "{udp: true}"), false, "Gone");
  // Put back before the checks, since a failing ASSERT leaves the test at once and would keep the
  // handler installed.
  qInstallMessageHandler(MainGroupLineThreads::previous);
  EXPECT_EQ(run.outcome.yaml, kProfile);
  std::lock_guard lock(MainGroupLineThreads::mutex);
  ASSERT_EQ(MainGroupLineThreads::threads.size(), 1u);
  EXPECT_NE(MainGroupLineThreads::threads.front(), QThread::currentThread());
}

// The settings load suspends before the members are synced; the result
// handed in as a temporary comes back in the outcome, brought in line.
TEST(ProxyChainInjector, RestructureHandedInAsATemporaryComesBackSynced) {
  const ExitNodeRecord record = enabledExit("ss", "{cipher: x, password: p, udp: true}");
  // The timer forces a real suspension of about 5 ms, so inject hands back its task before the
  // settings are loaded.
  ProxyChainInjector injector({[]() -> QCoro::Task<void> {
                                 QTimer timer;
                                 timer.setSingleShot(true);
                                 timer.start(5);
                                 co_await timer;
                               },
                               [record] { return record; }});
  auto makeRestructure = [] {
    RestructureResult r;
    r.mainGroup = "Main";
    r.groupMembers = {{"Main", {"A", "B"}}};
    return r;
  };
  // The temporary result is destroyed at the end of this statement, while the task is still
  // waiting for the timer. The coroutine therefore has to own its copy and cannot work on a
  // reference.
  auto task = injector.inject(kProfile, makeRestructure(),
                              []() -> QCoro::Task<bool> { co_return false; });
  const ChainInjectionOutcome outcome = test::waitRethrow(std::move(task));
  EXPECT_EQ(outcome.restructured.groupMembers.at("Main"),
            (std::vector<std::string>{"A", "B", kExitGroupName}));
  EXPECT_EQ(outcome.restructured.groupMembers.at(kExitGroupName),
            (std::vector<std::string>{kExitNodeName}));
}

// A chain the user asked for that did not go in keeps the previous
// configuration when there is one; without one the plain subscription goes.
TEST(ProxyChainInjector, ChainNotAddedTellsTheUserOnlyWhenItWasAskedFor) {
  // One way for the chain to stay out, with what the user and the log should get to see.
  struct Case {
    const char* name;
    ExitNodeRecord record;
    const char* mainGroup;
    bool storedConfig;
    bool loadFails;
    bool expectMessage;
    const char* expectLog;  // a fragment, or nullptr for no log line at all
  };
  // Paired below with the missing group "Gone" and still expected to log nothing: a chain that is
  // switched off ends the step before the main group matters.
  ExitNodeRecord disabled = enabledExit("ss", "{udp: true}");
  disabled.enabled = false;
  // Enabled, but without any proxy fields, so there is no usable exit to inject.
  ExitNodeRecord incomplete = enabledExit("ss", "{}");
  const Case cases[] = {
      {"http_without_compat", enabledExit("http", "{udp: true}"), "Main", true, false, true,
       "[ProxyChainInjector] 出口(http)不承载 UDP 且未开启兼容模式 → 不注入。开启后 UDP "
       "将从本机真实 IP 直连出网(会暴露真实 IP)"},
      {"main_group_missing_with_stored", enabledExit("ss", "{udp: true}"), "Gone", true, false,
       true, "[ProxyChainInjector] 拿不到权威主组(name=Gone)"},
      {"main_group_missing_nothing_stored", enabledExit("ss", "{udp: true}"), "Gone", false, false,
       false, "[ProxyChainInjector] 自定义出口未能注入,且盘上没有可回退的配置 → 放行普通订阅"},
      {"incomplete_is_silent_but_asked_for", incomplete, "Main", true, false, true,
       "[ProxyChainInjector] 这次没能把自定义出口加进线路配置"},
      {"disabled", disabled, "Gone", true, false, false, nullptr},
      {"settings_load_fails", enabledExit("ss", "{udp: true}"), "Main", true, true, true,
       "[ProxyChainInjector] groupMembers 同步失败,本次放弃注入(用户会看到链式代理没生效): "
       "store unreadable"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    auto run = runInjector(c.record, c.storedConfig, c.mainGroup, c.loadFails);
    // Whatever the reason, the text stays the plain profile and the member table keeps its two
    // entries, even when the failure comes from the settings load and the chain itself would have
    // fitted.
    EXPECT_EQ(run.outcome.yaml, kProfile) << c.name;
    // The two cases with a missing main group differ only in storedConfig: with a stored
    // configuration the user gets the notice, without one the plain profile passes and no notice
    // is given.
    EXPECT_EQ(run.outcome.message, c.expectMessage ? std::optional(kKeptPreviousNotice) : std::nullopt)
        << c.name;
    EXPECT_EQ(run.restructured.groupMembers.size(), 2u) << c.name;
    // A null fragment demands complete silence, and also that the injector did not ask about a
    // stored configuration.
    if (c.expectLog) {
      EXPECT_TRUE(logs.contains(QString::fromUtf8(c.expectLog), LogLevel::warning)) << c.name;
    } else {
      EXPECT_TRUE(logs.lines().isEmpty()) << c.name;
      EXPECT_FALSE(run.askedForStoredConfig) << c.name;
    }
    // The notice reaches the user in English, while the same event is logged as a warning in the
    // Chinese wording.
    if (c.expectMessage) {
      EXPECT_TRUE(logs.contains("[ProxyChainInjector] " + kKeptPrevious, LogLevel::warning))
          << c.name;
    }
  }
}

// The same http exit as in the case without compatibility, with allowUdpDirect as the one
// difference; that alone turns the refusal into an injection.
TEST(ProxyChainInjector, CompatibilityModeLetsANonUdpExitIn) {
  auto run = runInjector(enabledExit("http", "{udp: true}", true), true);
  EXPECT_FALSE(run.outcome.message);
  EXPECT_TRUE(run.restructured.groupMembers.count(kExitGroupName));
}

}  // namespace
}  // namespace quorvex
