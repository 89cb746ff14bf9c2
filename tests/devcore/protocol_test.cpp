// The core's answers on the link: handshake, validation, setup, proxies,
// selection fences, configuration reads, hand-off packs and line framing.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <QFile>

#include "core_harness.h"

namespace devcore::test {
namespace {

// Several tests depend on its details: the order of members and groups, the port 7890, and Proxy
// and Balance as a selectable and a non-selectable group.
const char* kConfig = R"(mixed-port: 7890
mode: rule
log-level: info
proxies:
  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}
  - {name: B, type: http, server: 127.0.0.1, port: 3128}
  - {name: C, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: [A, B, C, DIRECT]}
  - {name: Auto, type: url-test, proxies: [A, B], url: "http://127.0.0.1:9/t"}
  - {name: Balance, type: load-balance, proxies: [A, B]}
rules:
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)";

// Returns text, not an object: setupConfig is sent its parameters as a JSON string inside the data
// field.
json selectedMap(const json& map) {
  return json{{"selected-map", map}, {"test-url", ""}}.dump();
}

TEST(DevcoreHandshake, AnnouncesCapabilitiesAndInitState) {
  CoreHarness core;
  ASSERT_TRUE(core.start());
  auto before = core.call("getIsInit", "{\"caps\":1}");
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["data"]["init"], false);
  // The capability is a list of supported versions, so the test looks for 2 among them and
  // tolerates others.
  const json handoff = (*before)["data"]["caps"]["handoff"];
  EXPECT_NE(std::find(handoff.begin(), handoff.end(), 2), handoff.end());
  EXPECT_TRUE((*before)["data"]["caps"]["vault"].is_array());
  // Results echo the id and carry the four keys in their order.
  std::vector<std::string> keys;
  // The json type here is the ordered one, so iteration gives the members as they came on the wire
  // and their order can be checked.
  for (auto& [k, v] : before->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "data", "id", "code"}));
  EXPECT_EQ((*before)["code"], 0);
  // Without the caps request an older client gets the bare flag.
  EXPECT_EQ(core.ask("getIsInit"), false);

  // start() only brings up the link; initClash is sent by hand here so that the flag can be seen
  // before and after it.
  EXPECT_EQ(
      core.ask("initClash", json{{"home-dir", core.home().toStdString()}, {"version", 3}}.dump()),
      true);
  EXPECT_EQ(core.ask("getIsInit", "{\"caps\":1}")["init"], true);
  EXPECT_EQ(core.ask("initClash", "{}"), false) << "no home folder";
}

TEST(DevcoreValidate, ReportsParseAndReferenceErrors) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized());
  struct Case {
    const char* name;
    std::string yaml;
    std::string expectPrefix;  // "" means valid
    std::string expectContains;
  };
  // Two families of errors: text that cannot be read as a YAML mapping is reported with the prefix
  // "yaml: ", while text that parses but refers to something wrong must not have it and must
  // contain the given word.
  const std::vector<Case> cases = {
      {"valid", kConfig, "", ""},
      {"unclosed flow list", "proxies: [a, b\n", "yaml: ", ""},
      {"bad indentation", "mode: rule\n  log-level: info\n", "yaml: ", ""},
      {"not a mapping", "- a\n- b\n", "yaml: ", ""},
      {"group names unknown proxy",
       "proxies: []\nproxy-groups:\n  - {name: G, type: select, proxies: [Nope]}\n", "", "Nope"},
      {"rule targets unknown group", "rules:\n  - DOMAIN,a.com,Missing\n", "", "Missing"},
      {"duplicate proxy name",
       "proxies:\n  - {name: A, type: socks5, server: h, port: 1}\n  - {name: A, type: http, "
       "server: h, port: 2}\n",
       "", "duplicate"},
      {"group cycle",
       "proxy-groups:\n  - {name: X, type: select, proxies: [Y]}\n  - {name: Y, type: select, "
       "proxies: [X]}\n",
       "", "loop"},
  };
  for (const auto& c : cases) {
    core.writeHomeFile("check.yaml", c.yaml);
    const std::string answer =
        core.ask("validateConfig", (core.home() + "/check.yaml").toStdString(), 10000);
    if (c.expectPrefix.empty() && c.expectContains.empty()) {
      EXPECT_EQ(answer, "") << c.name;
      continue;
    }
    EXPECT_FALSE(answer.empty()) << c.name;
    if (!c.expectPrefix.empty()) {
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      EXPECT_EQ(answer.rfind(c.expectPrefix, 0), 0u) << c.name << ": " << answer;
    } else {
      EXPECT_NE(answer.rfind("yaml: ", 0), 0u) << c.name << ": " << answer;
    }
    if (!c.expectContains.empty()) {
      EXPECT_NE(answer.find(c.expectContains), std::string::npos) << c.name << ": " << answer;
    }
  }
  // A path to no file is answered with an error text in the same way as a bad configuration.
  const std::string missing =
      core.ask("validateConfig", (core.home() + "/none.yaml").toStdString());
  EXPECT_NE(missing.find("no such file"), std::string::npos);
}

TEST(DevcoreSetup, LoadsTheFixedFileAndReportsGroups) {
  CoreHarness core;
  ASSERT_TRUE(core.start());
  // The refusals come in the order of the missing steps: first no home folder is known, then the
  // folder is known but has no config.yaml.
  EXPECT_NE(core.ask("setupConfig", selectedMap(json::object())), "") << "before initClash";
  core.ask("initClash", json{{"home-dir", core.home().toStdString()}, {"version", 1}}.dump());
  EXPECT_NE(
      core.ask("setupConfig", selectedMap(json::object())).get<std::string>().find("no such file"),
      std::string::npos);

  core.writeHomeFile("config.yaml", kConfig);
  // A choice that names no member of the group is ignored.
  ASSERT_EQ(core.ask("setupConfig", selectedMap({{"Proxy", "B"}, {"Auto", "Nope"}})), "");
  // The setup above chose B for Proxy, which must show as its current member; Nope is no member of
  // Auto, so Auto stays at A, the first in its list.
  json proxies = core.ask("getProxies");
  const json all = proxies["all"];
  for (const char* name :
       {"Proxy", "Auto", "Balance", "GLOBAL", "DIRECT", "REJECT", "A", "B", "C"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    EXPECT_TRUE(proxies["proxies"].contains(name)) << name;
  }
  // One entry per name, in the order of `all`, each under its own name.
  EXPECT_EQ(all, json({"Proxy", "Auto", "Balance", "GLOBAL", "DIRECT", "REJECT", "A", "B", "C"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : proxies["proxies"].items()) {
    keys.push_back(key);
    EXPECT_EQ(value["name"], key);
  }
  EXPECT_EQ(json(keys), all);
  const json& p = proxies["proxies"];
  EXPECT_EQ(p["A"]["type"], "Socks5");
  EXPECT_EQ(p["C"]["type"], "Shadowsocks");
  EXPECT_EQ(p["DIRECT"]["type"], "Direct");
  // GLOBAL lists its members in another order than the top-level list: groups, then nodes, then
  // DIRECT and REJECT. It does not list itself.
  EXPECT_EQ(p["GLOBAL"]["all"], json({"Proxy", "Auto", "Balance", "A", "B", "C", "DIRECT", "REJECT"}));
  EXPECT_EQ(p["Proxy"]["type"], "Selector");
  EXPECT_EQ(p["Proxy"]["now"], "B");
  EXPECT_EQ(p["Proxy"]["all"], json({"A", "B", "C", "DIRECT"}));
  EXPECT_EQ(p["Auto"]["type"], "URLTest");
  EXPECT_EQ(p["Auto"]["testUrl"], "http://127.0.0.1:9/t");
  EXPECT_EQ(p["Auto"]["now"], "A");
  EXPECT_EQ(p["Balance"]["type"], "LoadBalance");
  // Load balancing has no single current member, so the field is absent, not empty.
  EXPECT_FALSE(p["Balance"].contains("now"));
  EXPECT_EQ(p["GLOBAL"]["type"], "Selector");
  EXPECT_EQ(p["A"]["type"], "Socks5");
  EXPECT_EQ(p["B"]["type"], "Http");
  EXPECT_EQ(p["C"]["type"], "Shadowsocks");
  EXPECT_EQ(p["DIRECT"]["type"], "Direct");
  EXPECT_TRUE(p["A"]["history"].is_array());

  // A broken file keeps the running configuration.
  core.writeHomeFile("config.yaml", "proxies: [\n");
  EXPECT_EQ(
      core.ask("setupConfig", selectedMap(json::object())).get<std::string>().rfind("yaml: ", 0),
      0u);
  // The failed setup also carried an empty selection map; B still being chosen shows that nothing
  // of it was applied.
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Proxy"]["now"], "B");
}

TEST(DevcoreChangeProxy, PlainAndFencedSelections) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(kConfig));
  auto change = [&](const json& params) {
    return core.ask("changeProxy", params.dump()).get<std::string>();
  };
  EXPECT_EQ(change({{"group-name", "Proxy"}, {"proxy-name", "C"}}), "");
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Proxy"]["now"], "C");
  // An unfenced refusal comes back as a non-empty text, an accepted choice as an empty one.
  EXPECT_NE(change({{"group-name", "Proxy"}, {"proxy-name", "Z"}}), "");
  EXPECT_NE(change({{"group-name", "Nope"}, {"proxy-name", "A"}}), "");
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Proxy"]["now"], "C") << "refusals change nothing";

  // A fence orders the selections of one session: seq must grow within the sid, and epoch must be
  // the one the core handed out.
  auto fence = [](long long seq, const std::string& epoch) {
    return json{{"v", 1}, {"sid", "s1"}, {"seq", seq}, {"epoch", epoch}};
  };
  // The first fenced call knows no epoch yet and sends an empty one; the core accepts it and
  // returns its epoch, which later calls have to repeat.
  const std::string first =
      change({{"group-name", "Proxy"}, {"proxy-name", "A"}, {"fence", fence(5, "")}});
  const std::string acceptedPrefix = "@select:v1:accepted:epoch=";
  ASSERT_EQ(first.rfind(acceptedPrefix, 0), 0u) << first;
  const std::string epoch = first.substr(acceptedPrefix.size());
  ASSERT_FALSE(epoch.empty());

  struct Case {
    const char* name;
    json params;
    std::string expect;
  };
  // The cases run in order against one core, starting from the accepted sequence 5. Repeating 5 is
  // superseded; 6 fails on its epoch; 7 and 8 fail on their target; 9 is accepted and moves Proxy
  // to B. Reordering them would change the expected answers.
  const std::vector<Case> cases = {
      {"replayed sequence",
       {{"group-name", "Proxy"}, {"proxy-name", "B"}, {"fence", fence(5, epoch)}},
       "@select:v1:superseded"},
      {"other epoch",
       {{"group-name", "Proxy"}, {"proxy-name", "B"}, {"fence", fence(6, "old")}},
       "@select:v1:stale:epoch=" + epoch},
      {"fence without seq",
       {{"group-name", "Proxy"}, {"proxy-name", "B"}, {"fence", {{"v", 1}, {"sid", "s1"}}}},
       "@select:v1:rejected:bad-fence"},
      {"unknown member",
       {{"group-name", "Proxy"}, {"proxy-name", "Z"}, {"fence", fence(7, epoch)}},
       "@select:v1:rejected:not-found"},
      {"load balance",
       {{"group-name", "Balance"}, {"proxy-name", "B"}, {"fence", fence(8, epoch)}},
       "@select:v1:rejected:not-selectable"},
      {"newer sequence",
       {{"group-name", "Proxy"}, {"proxy-name", "B"}, {"fence", fence(9, epoch)}},
       acceptedPrefix + epoch},
  };
  for (const auto& c : cases) EXPECT_EQ(change(c.params), c.expect) << c.name;
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Proxy"]["now"], "B");

  // A setup raises the floor: older sequences of that session are superseded.
  json setup = {{"selected-map", {{"Proxy", "A"}}},
                {"test-url", ""},
                {"select-floor", {{"sid", "s1"}, {"seq", 20}}}};
  // The floor lifts the session to 20: 15 is superseded although it is above the last accepted 9,
  // and 21 passes. The epoch is still the one from before, so a setup does not renew it.
  ASSERT_EQ(core.ask("setupConfig", setup.dump()), "");
  EXPECT_EQ(change({{"group-name", "Auto"}, {"proxy-name", "B"}, {"fence", fence(15, epoch)}}),
            "@select:v1:superseded");
  EXPECT_EQ(change({{"group-name", "Auto"}, {"proxy-name", "B"}, {"fence", fence(21, epoch)}}),
            acceptedPrefix + epoch);
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Auto"]["now"], "B") << "a fixed choice in url-test";
}

TEST(DevcoreGetConfig, AnswersTheMapWithRulesUnderRule) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized());
  core.writeHomeFile("p.yaml",
                     "mixed-port: 7890\nport: \"443\"\nipv6: yes\nrules:\n  - MATCH,DIRECT\n");
  // The data is the bare path as text; the file is read and returned without becoming the running
  // configuration.
  auto ok = core.call("getConfig", (core.home() + "/p.yaml").toStdString());
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["code"], 0);
  const json& data = (*ok)["data"];
  EXPECT_EQ(data["mixed-port"], 7890);
  EXPECT_EQ(data["port"], "443") << "quoted scalars stay text";
  EXPECT_EQ(data["ipv6"], "yes") << "YAML 1.2: yes is text";
  // The list that the file calls rules is answered under the key rule, and the original key is
  // gone.
  EXPECT_EQ(data["rule"], json({"MATCH,DIRECT"}));
  EXPECT_FALSE(data.contains("rules"));

  core.writeHomeFile("bad.yaml", "a: [1,\n");
  auto bad = core.call("getConfig", (core.home() + "/bad.yaml").toStdString());
  ASSERT_TRUE(bad);
  // On failure data holds the error text instead of the map, so the code has to be looked at
  // first.
  EXPECT_EQ((*bad)["code"], -1);
  EXPECT_EQ((*bad)["data"].get<std::string>().rfind("yaml: ", 0), 0u);
}

// The client's sealed pack: gzip, then AES-256-GCM as nonce | ciphertext | tag.
QByteArray seal(const std::string& text, const QByteArray& key) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH is enough; the
  // string is cut to the real length afterwards.
  std::string gz(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(gz.data());
  zs.avail_out = static_cast<uInt>(gz.size());
  deflate(&zs, Z_FINISH);
  gz.resize(zs.total_out);
  deflateEnd(&zs);
  unsigned char nonce[12];
  // A fresh nonce for each pack matters because the same key may seal more than one, and GCM must
  // never see a nonce twice under one key.
  RAND_bytes(nonce, sizeof nonce);
  // GCM adds no padding, so the ciphertext is as long as the gzip data. The whole pack is 12 + n +
  // 16 bytes.
  std::string ct(gz.size(), '\0');
  unsigned char tag[16];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.constData()), nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                    reinterpret_cast<const unsigned char*>(gz.data()), static_cast<int>(gz.size()));
  // Writes no further bytes in GCM, but it completes the tag, which can be fetched only after this
  // call.
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return QByteArray(reinterpret_cast<const char*>(nonce), 12) + QByteArray::fromStdString(ct) +
         QByteArray(reinterpret_cast<const char*>(tag), 16);
}

// Starts from an initialized core with a sealed pack in its home folder and no config.yaml there,
// so a successful setup can only have come from the pack.
class DevcoreHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_.startInitialized());
    // AES-256 takes a key of exactly 32 bytes.
    key_ = QByteArray(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), 32);
    // The file object is local, so it is flushed and closed when SetUp returns, before a test asks
    // the core to read the pack.
    QFile file(core_.home() + "/" + QString::fromStdString(name_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(seal(kConfig, key_));
  }
  // Takes the name from name_ at the time of the call, so a test that changes name_ points later
  // setups at another file.
  json descriptor(long long gen, const QByteArray& key) const {
    return {{"v", 1},
            {"name", name_},
            {"format", "gzip-aesgcm-v1"},
            {"key", key.toBase64().toStdString()},
            {"session", "sess"},
            {"gen", gen}};
  }
  // Sends the fixed selection map and floor along with the descriptor; the generation and the key
  // are what the tests vary.
  std::string setup(long long gen, const QByteArray& key) {
    json data = {{"selected-map", json::object()},
                 {"test-url", ""},
                 {"handoff", descriptor(gen, key)},
                 {"select-floor", {{"sid", "x"}, {"seq", 1}}}};
    return core_.ask("setupConfig", data.dump()).get<std::string>();
  }
  CoreHarness core_;
  QByteArray key_;
  std::string name_ = ".handoff-0123456789abcdef01234567.bin";
};

TEST_F(DevcoreHandoff, ConsumesOnceThenSupersedesOlderGenerations) {
  EXPECT_EQ(setup(1, key_), "@handoff:v1:consumed");
  EXPECT_EQ(core_.ask("getProxies")["proxies"]["Proxy"]["type"], "Selector");
  // Repeating a generation is superseded, while a newer generation with the same file gets a
  // different answer below: the generation and the use of the file are judged separately.
  EXPECT_EQ(setup(1, key_), "@handoff:v1:superseded");
  // The file and its key are for one use: a newer generation must bring a
  // pack of its own.
  EXPECT_EQ(setup(2, key_), "handoff: " + name_ + " was already consumed");
  name_ = ".handoff-89abcdef0123456789abcdef.bin";
  QFile file(core_.home() + "/" + QString::fromStdString(name_));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(seal(kConfig, key_));
  // The file object is still in scope here, so it is closed by hand; otherwise the core might read
  // a pack whose bytes are still buffered.
  file.close();
  EXPECT_EQ(setup(3, key_), "@handoff:v1:consumed");
}

TEST_F(DevcoreHandoff, UnusablePackFallsBackToTheFixedFileOrAsksForIt) {
  // A wrong key of the right length, so the pack fails when it is opened, not on the key's size.
  QByteArray wrong(32, 'k');
  EXPECT_EQ(setup(1, wrong), "@handoff:v1:legacy-required") << "no fixed file on disk";
  core_.writeHomeFile("config.yaml", kConfig);
  // The empty answer is that of a plain setupConfig, so the caller can tell that the pack was not
  // what got loaded.
  EXPECT_EQ(setup(2, wrong), "") << "read the fixed file instead";
}

TEST_F(DevcoreHandoff, VaultReadsAnswerTheMapOrAnEnvelopeFailure) {
  // Builds the other form of the data for getConfig and validateConfig: a descriptor of a sealed
  // file where a path would stand, sent as JSON text like other parameters.
  auto vault = [&](const std::string& name, const QByteArray& key) {
    return json{{"vault",
                 {{"v", 1},
                  {"name", name},
                  {"format", "gzip-aesgcm-v1"},
                  {"key", key.toBase64().toStdString()}}}}
        .dump();
  };
  auto ok = core_.call("getConfig", vault(name_, key_));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["code"], 0);
  EXPECT_EQ((*ok)["data"]["mixed-port"], 7890);
  // The same pack is read a second time, so a vault read does not use it up as a hand-off does.
  EXPECT_EQ(core_.ask("validateConfig", vault(name_, key_)), "");

  struct Case {
    const char* name;
    std::string data;
    std::string prefix;
  };
  // The last word names the step that failed: decrypt for a wrong key, read for an absent file,
  // malformed for a descriptor refused as such. The name with "../" belongs to the last kind, so
  // it is not treated as a file that is merely missing.
  const std::vector<Case> cases = {
      {"wrong key", vault(name_, QByteArray(32, 'k')), "@vault:v1:envelope:decrypt"},
      {"missing file", vault(".handoff-ffffffffffffffffffffffff.bin", key_),
       "@vault:v1:envelope:read"},
      {"path in name", vault("../" + name_, key_), "@vault:v1:envelope:malformed"},
      {"short key", vault(name_, QByteArray(8, 'k')), "@vault:v1:envelope:malformed"},
  };
  for (const auto& c : cases) {
    auto r = core_.call("getConfig", c.data);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ((*r)["code"], -1) << c.name;
    EXPECT_EQ((*r)["data"].get<std::string>().rfind(c.prefix, 0), 0u)
        << c.name << ": " << (*r)["data"];
  }
}

TEST(DevcoreFraming, SurvivesBadLinesAndKeepsReading) {
  CoreHarness core;
  // Must be set before start(), since a process gets its environment when it is launched. With
  // 1024 as the limit, both long lines below are over it.
  core.env().insert("QUORVEX_DEVCORE_MAX_LINE", "1024");
  ASSERT_TRUE(core.start());
  core.sendRaw("this is not json");
  core.sendRaw("[1, 2, 3]");
  core.sendRaw(QByteArray(4000, 'x'));
  // Valid JSON apart from its length: the 2000 blanks are allowed between members, so an answer to
  // "big" would mean that the limit was not applied.
  core.sendRaw("{\"method\":\"getIsInit\",\"data\":" + QByteArray(2000, ' ') +
               "null,\"id\":\"big\"}");
  // A message split over two writes, ended by CR LF, then one ended by CR alone.
  core.sendBytes("  {\"method\":\"getMemory\",");
  core.sendBytes("\"data\":null,\"id\":\"split\"}\r\n");
  core.sendBytes("{\"method\":\"getRunTime\",\"data\":null,\"id\":\"cr\"}\r");
  EXPECT_TRUE(core.awaitId("split", 3000));
  EXPECT_TRUE(core.awaitId("cr", 3000));
  ASSERT_TRUE(core.call("getRunTime")) << "the core went on after the bad lines";
  // Waits for nothing, because a request sent later has already been answered.
  EXPECT_FALSE(core.awaitId("big", 0)) << "the oversized line was dropped whole";
  // An unknown method gets a result with code -1 and does not cost the connection.
  auto unknown = core.call("noSuchAction");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["code"], -1);
  EXPECT_TRUE(core.linkOpen());
}

// A request reads the same whatever its spelling: the plain frame the
// client writes and every other form of the same JSON; the answer repeats
// the method and id around the data, members in their order.
TEST(DevcoreFraming, RequestsReadTheSameInEverySpelling) {
  // No initClash is needed, as message merely echoes its data.
  CoreHarness core;
  ASSERT_TRUE(core.start());
  struct Case {
    const char* name;
    const char* line;
    const char* id;
    json data;
  };
  const Case cases[] = {
      {"plain text", R"({"method":"message","data":"plain","id":"p1"})", "p1", "plain"},
      {"plain null", R"({"method":"message","data":null,"id":"p2"})", "p2", nullptr},
      {"plain true", R"({"method":"message","data":true,"id":"p3"})", "p3", true},
      {"plain false", R"({"method":"message","data":false,"id":"p4"})", "p4", false},
      {"escaped text", R"({"method":"message","data":"say \"hi\"\n","id":"p5"})", "p5",
       "say \"hi\"\n"},
      {"text beyond ASCII", R"({"method":"message","data":"节点 α","id":"p6"})", "p6", "节点 α"},
      {"number", R"({"method":"message","data":-42,"id":"p7"})", "p7", -42},
      {"map", R"({"method":"message","data":{"k":[1,"2"]},"id":"p8"})", "p8",
       json{{"k", {1, "2"}}}},
      {"blanks between", R"({ "method" : "message", "data" : "x" , "id" : "p9" })", "p9", "x"},
      {"other order", R"({"id":"p10","data":"y","method":"message"})", "p10", "y"},
      {"escaped id", R"({"method":"message","data":"z","id":"p\u00311"})", "p11", "z"},
      {"no data", R"({"method":"message","id":"p12"})", "p12", nullptr},
      {"data cut short", R"({"method":"message","data":nul,"id":"bad1"})", "", nullptr},
      {"text left after the map", R"({"method":"message","data":"x","id":"bad2"}})", "",
       nullptr},
  };
  // The whole batch goes out before any answer is read; awaitId later picks each result by id from
  // those that have already come in.
  for (const Case& c : cases) core.sendRaw(c.line);
  ASSERT_TRUE(core.call("getRunTime")) << "every line before it was read";
  for (const Case& c : cases) {
    if (!*c.id) continue;
    const auto answer = core.awaitId(c.id, 3000);
    ASSERT_TRUE(answer) << c.name;
    // Compares the whole result at once. Equality of the ordered json type also covers the order
    // of the members, so a reordered answer would fail too.
    EXPECT_EQ(*answer, (json{{"method", "message"}, {"data", c.data}, {"id", c.id}, {"code", 0}}))
        << c.name << ": " << answer->dump();
  }
  EXPECT_FALSE(core.awaitId("bad1", 0));
  EXPECT_FALSE(core.awaitId("bad2", 0));
}

}  // namespace
}  // namespace devcore::test
