/*
 * Runs the requests that arrive as JSON and sends each result back with the method and id it was
 * asked under. handle lets a scripted step delay, replace or withhold an answer, and otherwise
 * passes the request to dispatch, which picks the code by method name. applyConfig is where a
 * parsed configuration becomes the running state: it replaces config_, drops overrides and
 * choices, and rebuilds rules, providers, probes and, if wanted, the listener. Connections ask
 * route for their way out, which reads that same state. Probes and listener hooks can outlive the
 * Core, so they hold a QPointer and test it.
 */
#include "core.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "delay_probe.h"
#include "diag.h"
#include "envelope.h"
#include "line_link.h"

namespace devcore {
namespace {

constexpr int kHistoryLength = 10;

// Data of most actions arrives as a JSON document encoded in a text.
json parseText(const json& data) {
  if (!data.is_string()) return data;
  json parsed = json::parse(data.get<std::string>(), nullptr, false);
  // Text that is not JSON comes back unchanged instead of raising an error, so callers must still
  // check for an object. This is also what lets a plain file path pass through readSource.
  return parsed.is_discarded() ? data : parsed;
}

std::string textOf(const json& data) {
  if (data.is_string()) return data.get<std::string>();
  if (data.is_null()) return "";
  return data.dump();
}

// A missing key, a value that is not text and an obj that is not an object all give the same empty
// string, so callers cannot tell them apart and treat them alike.
std::string str(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// The order of the ranks is what log compares. An unknown level gives -1, which log takes as
// "info" and updateConfig refuses.
int levelRank(const std::string& level) {
  if (level == "debug") return 0;
  if (level == "info") return 1;
  if (level == "warning") return 2;
  if (level == "error") return 3;
  if (level == "silent") return 4;
  return -1;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a char outside ASCII can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string randomHex(int bytes) {
  std::string out;
  static const char* kDigits = "0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    // Each byte gives two digits, so randomHex(8) is 16 characters long. A byte of 167 becomes
    // "a7": 167 >> 4 is 10 and 167 & 15 is 7.
    const quint32 b = QRandomGenerator::system()->bounded(256u);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string nowIso() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

long long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon is part of the prefix so that a longer field name starting the same way does not
  // match. For "VmRSS:  2048 kB", atoll skips the blanks and stops at the unit, giving 2048; a
  // field that is not found gives 0.
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return 0;
}

// A hand-off file is named by its base name only, always in the home folder.
bool isPackName(const std::string& name) {
  static const QRegularExpression kName("^\\.handoff-[0-9a-f]{24}\\.bin$");
  return kName.match(QString::fromStdString(name)).hasMatch();
}

}  // namespace

Core::Core(LineLink& link, TestScript script, QObject* parent)
    : QObject(parent), link_(link), script_(std::move(script)), providers_(net_) {
  uptime_.start();
  // The epoch is drawn anew for each Core. changeProxy compares it with the one in a fence, so a
  // selection meant for an earlier core is refused as stale.
  epoch_ = randomHex(8);
  // The variable counts as soon as it is set, even to an empty value.
  handoffSupported_ = !qEnvironmentVariableIsSet("QUORVEX_DEVCORE_NO_HANDOFF");
}

Core::~Core() = default;

json Core::capabilities() const {
  // The vault set names the descriptor versions of getConfig/validateConfig
  // reads; a core without vault reads leaves it empty.
  if (!handoffSupported_) return {{"handoff", json::array()}, {"vault", {1}}};
  return {{"handoff", {1, 2}}, {"vault", {1}}};
}

// The request must hold a text under "method", or the read throws. Missing data is passed on as
// null and a missing id is answered as null. The data is only referred to here, not copied, so it
// lives no longer than the request.
void Core::handle(const json& request) {
  static const json kNone;
  const std::string method = request["method"].get<std::string>();
  const auto given = request.find("data");
  const json& data = given != request.end() ? *given : kNone;
  // Only what the answer repeats, not the whole request and its data.
  const auto id = request.find("id");
  Reply reply = [this, method = request["method"], id = id != request.end() ? *id : json()](
                    json d, int code) { answer(method, id, d, code); };
  auto step = script_.next(method);
  if (!step) return dispatch(method, data, std::move(reply));
  // The step may run from a timer after the request is gone, so the lambda takes its own copies of
  // the method, the data and the step.
  auto act = [this, method, data = json(data), reply, s = *step] {
    if (!s.crash.empty()) {
      diag("script: " + s.crash + " on " + method);
      if (s.crash == "abort") std::abort();
      // _Exit ends the process with the scripted code at once, without destructors or exit
      // handlers.
      std::_Exit(s.exitCode);
    }
    auto discard = [](json, int) {};
    // The client gets no answer at all, but apply decides whether the method still takes effect,
    // so a lost request and a lost answer can both be played.
    if (s.never) {
      if (s.apply) dispatch(method, data, discard);
      return;
    }
    // The scripted data and code replace the real ones, with null and 0 for the half that is not
    // given. With apply set the method runs first and its own answer is thrown away.
    if (s.answer || s.code) {
      if (s.apply) dispatch(method, data, discard);
      return reply(s.answer.value_or(json()), s.code.value_or(0));
    }
    dispatch(method, data, reply);
  };
  // Without a delay the step runs inside this call, in the order of the requests. A delayed one
  // can be overtaken by later requests, and it is dropped if the Core is destroyed first.
  if (step->delayMs > 0) {
    QTimer::singleShot(step->delayMs, this, act);
  } else {
    act();
  }
}

namespace {

// A value's JSON text as the whole map's dump would write it; short
// ASCII texts, literals and integers are written by hand.
void appendValue(std::string& line, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      line += "null";
      return;
    case json::value_t::boolean:
      line += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      line += std::to_string(value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      line += std::to_string(value.get<std::uint64_t>());
      return;
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // Characters from 0x20 to 0x7e other than the quote and the backslash need no escaping in
      // JSON, so such a text can be copied between quotes as it is. One other character sends the
      // whole text to dump.
      const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
      });
      if (!plain) break;
      line += '"';
      line += text;
      line += '"';
      return;
    }
    default:
      break;
  }
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw and the request would get no answer.
  line += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void Core::answer(const json& method, const json& id, const json& data, int code) {
  // The result's four members written in their order, as the whole map
  // would be, without building it.
  std::string line = R"({"method":)";
  appendValue(line, method);
  line += R"(,"data":)";
  appendValue(line, data);
  line += R"(,"id":)";
  appendValue(line, id);
  line += R"(,"code":)";
  line += std::to_string(code);
  line += '}';
  link_.sendLine(std::move(line));
}

// An event has the shape of a result, with the method "message" and an empty id, so it travels on
// the same link as the answers and is told apart by those two fields.
void Core::pushEvent(const std::string& type, json data) {
  json event = json::object();
  event["type"] = type;
  event["data"] = std::move(data);
  json result = json::object();
  result["method"] = "message";
  result["data"] = std::move(event);
  result["id"] = "";
  result["code"] = 0;
  link_.send(result);
}

void Core::log(const std::string& level, const std::string& text) {
  if (!logging_) return;
  // The level set by updateConfig comes before the configuration's, and "info" is used without
  // either. At "warning" (2) an info text (1) is dropped and an error (3) is sent; "silent" (4)
  // stops everything, errors included.
  std::string current = logLevelOverride_.value_or(config_ ? config_->logLevel : "info");
  const int threshold = levelRank(current) < 0 ? 1 : levelRank(current);
  if (threshold >= 4 || levelRank(level) < threshold) return;
  pushEvent("log", {{"LogLevel", level}, {"Payload", text}});
}

void Core::dispatch(const std::string& method, const json& data, Reply reply) {
  // Compared as views: a length that differs ends each test at once.
  const std::string_view name = method;
  if (name == "initClash") return initClash(data, reply);
  if (name == "getIsInit") return getIsInit(data, reply);
  if (name == "validateConfig") return validateConfig(data, reply);
  if (name == "getConfig") return getConfig(data, reply);
  if (name == "setupConfig") return setupConfig(data, reply);
  if (name == "updateConfig") return updateConfig(data, reply);
  if (name == "getProxies") return getProxies(reply);
  if (name == "changeProxy") return changeProxy(data, reply);
  if (name == "asyncTestDelay") return asyncTestDelay(data, reply);
  if (name == "startListener") return startListener(reply);
  if (name == "stopListener") return stopListener(reply);
  if (name == "getExternalProviders") return getExternalProviders(reply);
  if (name == "getExternalProvider") return getExternalProvider(data, reply);
  if (name == "updateExternalProvider") return updateExternalProvider(data, reply);
  if (name == "sideLoadExternalProvider") return sideLoadExternalProvider(data, reply);
  if (name == "updateGeoData") return updateGeoData(data, reply);
  if (name == "deleteFile") return deleteFile(data, reply);
  if (name == "getRuntimeSnapshot") return getRuntimeSnapshot(reply);
  if (name == "getTraffic" || name == "getTotalTraffic") {
    // Only a plain true limits the figures to proxied traffic; other data, or none, counts all of
    // it. The answer is a JSON document inside a text, not an object.
    const bool proxiedOnly = data.is_boolean() && data.get<bool>();
    TrafficCounters t =
        name == "getTraffic" ? tracker_.rate(proxiedOnly) : tracker_.total(proxiedOnly);
    return reply(json{{"up", t.up}, {"down", t.down}}.dump(), 0);
  }
  if (name == "resetTraffic") {
    tracker_.resetTotals();
    return reply(true, 0);
  }
  if (name == "getConnections") return reply(tracker_.snapshot().dump(), 0);
  if (name == "closeConnections" || name == "resetConnections") {
    tracker_.closeAll();
    return reply(true, 0);
  }
  if (name == "closeConnection") return reply(tracker_.close(textOf(data)), 0);
  if (name == "startLog" || name == "stopLog") {
    logging_ = name == "startLog";
    return reply(true, 0);
  }
  if (name == "getMemory") {
    // The figure is read from /proc at most once a second, and polls in between get the stored
    // one. The field is in kB, so 2048 is answered as 2097152 bytes.
    if (!rssAge_.isValid() || rssAge_.elapsed() >= 1000) {
      rssBytes_ = statusField("VmRSS") * 1024;
      rssAge_.start();
    }
    return reply(std::to_string(rssBytes_), 0);
  }
  if (name == "forceGc") return reply(true, 0);
  if (name == "shutdown") {
    // The answer goes out first and the exit waits 50 ms, which leaves the event loop time to
    // write the line; exiting at once could lose it.
    reply(true, 0);
    QTimer::singleShot(50, qApp, [] { QCoreApplication::exit(0); });
    return;
  }
  if (name == "message") return reply(data, 0);
  if (name == "getCountryCode" || name == "getCurrentProfileName" ||
      name == "getAndroidVpnOptions" || name == "updateDns" || name == "crash") {
    return reply("", 0);
  }
  if (name == "getRunTime") return reply(std::to_string(uptime_.elapsed()), 0);
  if (name == "setState" || name == "stopTun") return reply(true, 0);
  if (name == "startTun") return reply(false, 0);  // no TUN device in this core
  if (name == "macosSetSystemProxy" || name == "macosClearSystemProxy") {
    return reply("not supported on this platform", 0);
  }
  // Only an unknown method reaches this line, since each branch above returns.
  reply("unknown method " + method, -1);
}

void Core::initClash(const json& data, Reply reply) {
  json params = parseText(data);
  const std::string home = str(params, "home-dir");
  // Nothing is stored until the folder exists, so a failed call leaves an earlier home folder and
  // init state as they were.
  if (home.empty() || !QDir().mkpath(QString::fromStdString(home))) return reply(false, 0);
  homeDir_ = home;
  version_ = params.is_object() && params.value("version", json()).is_number_integer()
                 ? params["version"].get<int>()
                 : 0;
  init_ = true;
  reply(true, 0);
}

void Core::getIsInit(const json& data, Reply reply) {
  json params = parseText(data);
  // The plain answer is a bare boolean; the object with the capabilities is sent only to a client
  // that asks with caps 1.
  if (params.is_object() && params.value("caps", json()) == 1) {
    return reply(json{{"init", init_}, {"caps", capabilities()}}, 0);
  }
  reply(init_, 0);
}

// Takes either an object with a "vault" descriptor, which names a sealed pack in the home folder,
// or a plain file path. Failure is reported through ok and error, never by an exception of its
// own, and the callers decide which code goes with it.
Core::Source Core::readSource(const json& data) {
  Source src;
  json params = parseText(data);
  if (params.is_object() && params.contains("vault")) {
    const json& v = params["vault"];
    // Sets the error with src.ok still false and returns a copy, so each check below can leave in
    // one step. A pack that cannot be opened gives "@vault:v1:envelope:read:cannot open " and its
    // name.
    auto envelope = [&](const std::string& kind, const std::string& detail) {
      src.error = "@vault:v1:envelope:" + kind + ":" + detail;
      return src;
    };
    if (!v.is_object() || v.value("v", json()) != 1 || str(v, "format") != "gzip-aesgcm-v1") {
      return envelope("malformed", "unsupported vault descriptor");
    }
    const std::string name = str(v, "name");
    // The name is checked before it is joined to the home folder: the pattern has no slash, so a
    // matching name stays directly in that folder.
    if (!isPackName(name)) return envelope("malformed", "bad pack name");
    QFile file(QDir(QString::fromStdString(homeDir_)).filePath(QString::fromStdString(name)));
    // The home folder is tested first because QDir takes an empty path as the current directory,
    // where a file of that name would be the wrong one.
    if (homeDir_.empty() || !file.open(QIODevice::ReadOnly)) {
      return envelope("read", "cannot open " + name);
    }
    OpenedPack pack = openSealedPack(file.readAll(), str(v, "key"));
    if (!pack.ok) return envelope(pack.kind, pack.detail);
    src.ok = true;
    src.text = std::move(pack.text);
    return src;
  }
  const std::string path = textOf(data);
  if (!readFile(path, &src.text)) {
    src.error = "open " + path + ": no such file or directory";
    return src;
  }
  src.ok = true;
  return src;
}

void Core::validateConfig(const json& data, Reply reply) {
  Source src = readSource(data);
  // A failed read is answered like a failed check, as a text with code 0, and an empty text means
  // the configuration is valid. getConfig answers the same read failure with code -1, since its
  // normal data is an object.
  if (!src.ok) return reply(src.error, 0);
  reply(parseConfig(src.text).error, 0);
}

void Core::getConfig(const json& data, Reply reply) {
  Source src = readSource(data);
  if (!src.ok) return reply(src.error, -1);
  // Only the YAML is parsed here and parseConfig is not called, so a configuration that
  // validateConfig refuses can still be read and shown.
  YamlResult yaml = yamlToJson(src.text);
  if (!yaml.ok) return reply(yaml.error, -1);
  if (yaml.value.is_null()) yaml.value = json::object();
  if (!yaml.value.is_object()) return reply("yaml: configuration is not a mapping", -1);
  // The rule list travels under "rule".
  json out = json::object();
  for (auto& [key, value] : yaml.value.items())
    out[key == "rules" ? "rule" : key] = std::move(value);
  reply(std::move(out), 0);
}

namespace {
// A test reads the copy whole while the next one may be written.
void keepConfigCopy(const std::string& text) {
  const QString path = qEnvironmentVariable("QUORVEX_DEVCORE_CONFIG_COPY");
  if (path.isEmpty()) return;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.data(), qint64(text.size()));
  file.commit();
}
}  // namespace

// The answer is a text with code 0 in every case. Without a hand-off an empty text means success;
// a hand-off that was applied answers "@handoff:v1:consumed" instead, so the client can tell which
// source was used.
void Core::setupConfig(const json& data, Reply reply) {
  json params = parseText(data);
  if (!params.is_object()) return reply("setupConfig: data is not a JSON object", 0);
  if (!init_) return reply("core is not initialized", 0);
  const QString fixedPath = QDir(QString::fromStdString(homeDir_)).filePath("config.yaml");
  // A core without descriptors reads the fixed file and answers nothing
  // about the hand-off.
  if (handoffSupported_ && params.contains("handoff") && params["handoff"].is_object()) {
    const json& h = params["handoff"];
    const std::string session = str(h, "session");
    const long long gen =
        h.value("gen", json()).is_number_integer() ? h["gen"].get<long long>() : 0;
    // Generations must rise within a session: after 5, both 5 and 4 are superseded and 6 is taken.
    // A session not seen before is accepted with whatever number it brings.
    auto last = handoffGen_.find(session);
    if (last != handoffGen_.end() && gen <= last->second) {
      return reply("@handoff:v1:superseded", 0);
    }
    if (consumedPacks_.count(str(h, "name")) != 0) {
      return reply("handoff: " + str(h, "name") + " was already consumed", 0);
    }
    // The hand-off is put into the form of a vault descriptor so that readSource applies the same
    // checks on version, format and name to both.
    json vault = {{"vault",
                   {{"v", h.value("v", json())},
                    {"name", str(h, "name")},
                    {"format", str(h, "format")},
                    {"key", str(h, "key")}}}};
    Source src = readSource(vault);
    if (src.ok) {
      // The pack counts as used once it has been read, before its text is parsed. One that opens
      // but holds a bad configuration is therefore not accepted again, while one that could not be
      // opened leaves no mark and may be sent once more.
      handoffGen_[session] = gen;
      consumedPacks_.insert(str(h, "name"));
      keepConfigCopy(src.text);
      ConfigResult parsed = parseConfig(src.text);
      // A readable pack with a bad configuration is answered with its own error. Falling through
      // to the fixed file would apply some other configuration in its place.
      if (!parsed.config) return reply(parsed.error, 0);
      std::string error = applyConfig(std::move(*parsed.config), params);
      return reply(error.empty() ? "@handoff:v1:consumed" : error, 0);
    }
    log("warning",
        "hand-off pack not usable (" + src.error + "), reading " + fixedPath.toStdString());
    // An unreadable pack falls back to config.yaml. Only when that file is missing too does the
    // client learn that the hand-off needs the older way.
    if (!QFile::exists(fixedPath)) return reply("@handoff:v1:legacy-required", 0);
  }
  Source src = readSource(fixedPath.toStdString());
  if (!src.ok) return reply(src.error, 0);
  keepConfigCopy(src.text);
  ConfigResult parsed = parseConfig(src.text);
  if (!parsed.config) return reply(parsed.error, 0);
  reply(applyConfig(std::move(*parsed.config), params), 0);
}

std::string Core::applyConfig(CoreConfig config, const json& params) {
  // Freeing a large configuration takes a while; the answer goes first.
  if (config_ && !retired_) {
    // The old configuration is parked in retired_ and freed on the next turn of the event loop. If
    // one is still parked from a call just before, the other branch frees the current one by plain
    // assignment.
    retired_ = std::exchange(config_, std::move(config));
    QTimer::singleShot(0, this, [this] { retired_.reset(); });
  } else {
    config_ = std::move(config);
  }
  // Changes made through updateConfig last only until the next configuration; from here on the new
  // file's port, mode, LAN and log settings apply again.
  portOverride_.reset();
  allowLanOverride_.reset();
  modeOverride_.reset();
  logLevelOverride_.reset();
  selected_.clear();
  autoNow_.clear();
  if (params.contains("selected-map") && params["selected-map"].is_object()) {
    for (const auto& [group, proxy] : params["selected-map"].items()) {
      if (!proxy.is_string()) continue;
      auto members = membersOf(group);
      if (std::find(members.begin(), members.end(), proxy.get<std::string>()) != members.end()) {
        selected_[group] = proxy.get<std::string>();
      }
    }
  }
  // An absent or empty address keeps the one set before, so testUrl_ outlives a change of
  // configuration.
  if (!str(params, "test-url").empty()) testUrl_ = str(params, "test-url");
  if (params.contains("select-floor") && params["select-floor"].is_object()) {
    const json& floor = params["select-floor"];
    const std::string sid = str(floor, "sid");
    if (floor.value("seq", json()).is_number_integer()) {
      long long& current = fenceFloor_[sid];
      // The floor can only rise: after 7, a late 5 leaves it at 7. changeProxy refuses numbers up
      // to and including it, so choices sent before this setup cannot undo the selection it
      // carried.
      current = std::max(current, floor["seq"].get<long long>());
    }
  }
  // The matcher is rebuilt before the providers are reset, because the callback given to reset
  // writes rule sets into it and must reach the new one.
  matcher_ = RuleMatcher(config_->rules);
  providers_.reset(config_->providers, homeDir_, [this](const std::string& name) {
    matcher_.setRuleSets(providers_.ruleSets());
    pushEvent("loaded", name);
  });
  // The new matcher starts without rule sets. This hands over those that are ready now, and the
  // callback above brings the ones that load later.
  matcher_.setRuleSets(providers_.ruleSets());
  log("info", "Initial configuration complete");
  // Probes of the configuration before answer nothing any more.
  healthQueue_.clear();
  healthCheckGroups();
  std::string error;
  // The configuration is already in force when the listener fails, so the error returned speaks of
  // the port or address, not of a rejected configuration.
  if (listenerWanted_ && !rebindListener(&error)) return error;
  return "";
}

void Core::updateConfig(const json& data, Reply reply) {
  json params = parseText(data);
  if (!params.is_object()) return reply("updateConfig: data is not a JSON object", 0);
  if (params.contains("mode")) {
    // The mode is taken in any case and stored in lower case, the form route compares with. The
    // log level further down must match exactly.
    const std::string mode = lower(str(params, "mode"));
    if (mode != "rule" && mode != "global" && mode != "direct") {
      return reply("invalid mode: " + textOf(params["mode"]), 0);
    }
    modeOverride_ = mode;
  }
  if (params.contains("log-level")) {
    const std::string level = str(params, "log-level");
    if (levelRank(level) < 0) return reply("invalid log-level: " + textOf(params["log-level"]), 0);
    logLevelOverride_ = level;
  }
  if (params.contains("mixed-port")) {
    if (!params["mixed-port"].is_number_integer() || params["mixed-port"].get<int>() < 0 ||
        params["mixed-port"].get<int>() > 65535) {
      return reply("invalid mixed-port: " + textOf(params["mixed-port"]), 0);
    }
    portOverride_ = params["mixed-port"].get<int>();
  }
  if (params.contains("allow-lan") && params["allow-lan"].is_boolean()) {
    allowLanOverride_ = params["allow-lan"].get<bool>();
  }
  for (auto& [key, value] : params.items()) runtimeSettings_[key] = value;
  std::string error;
  // Without a running listener the new port and LAN settings are only stored; startListener picks
  // them up.
  if (listenerWanted_ && !rebindListener(&error)) return reply(error, 0);
  reply("", 0);
}

bool Core::isGroup(const std::string& name) const {
  // GLOBAL is a group even without a configuration and has no declaration, so callers must expect
  // findGroup to return nullptr for it.
  return name == "GLOBAL" || (config_ && config_->findGroup(name));
}

// Declared proxies come before provider ones, so a provider node with the same name stays hidden.
// The pointer leads into config_ or a provider's list and must not be kept once either can change.
const ProxyNode* Core::findNode(const std::string& name) const {
  if (!config_) return nullptr;
  if (const ProxyNode* node = config_->findProxy(name)) return node;
  for (const auto& [pname, state] : providers_.all()) {
    for (const auto& node : state->proxies) {
      if (node.name == name) return &node;
    }
  }
  return nullptr;
}

// GLOBAL is put together from the groups, the proxies and the provider nodes, with DIRECT and
// REJECT at the end, so it is never empty. A declared group lists its own members first and then
// those of the providers it uses.
std::vector<std::string> Core::membersOf(const std::string& group) const {
  std::vector<std::string> out;
  if (group == "GLOBAL") {
    if (config_) {
      for (const auto& g : config_->groups) out.push_back(g.name);
      for (const auto& p : config_->proxies) out.push_back(p.name);
      for (const auto& name : providers_.order()) {
        auto it = providers_.all().find(name);
        for (const auto& p : it->second->proxies) out.push_back(p.name);
      }
    }
    out.push_back("DIRECT");
    out.push_back("REJECT");
    return out;
  }
  const ProxyGroupDecl* decl = config_ ? config_->findGroup(group) : nullptr;
  if (!decl) return out;
  out = decl->proxies;
  for (const auto& use : decl->use) {
    auto it = providers_.all().find(use);
    // A provider that is not there adds nothing, so the group can be short or empty until its
    // nodes have loaded.
    if (it == providers_.all().end()) continue;
    for (const auto& p : it->second->proxies) out.push_back(p.name);
  }
  return out;
}

// A fixed choice comes first, then the pick of the last health check, then the first member. The
// first two count only while the name is still a member: one that a provider update removed is
// passed over but not erased, so it applies again if the node returns. An empty group gives an
// empty name.
std::string Core::nowOf(const std::string& group) const {
  auto members = membersOf(group);
  auto it = selected_.find(group);
  if (it != selected_.end() &&
      std::find(members.begin(), members.end(), it->second) != members.end()) {
    return it->second;
  }
  auto picked = autoNow_.find(group);
  if (picked != autoNow_.end() &&
      std::find(members.begin(), members.end(), picked->second) != members.end()) {
    return picked->second;
  }
  return members.empty() ? "" : members.front();
}

std::string Core::currentMode() const {
  return modeOverride_.value_or(config_ ? lower(config_->mode) : "rule");
}

// Follows a name from group to group through nowOf until it reaches a node or a built-in target,
// and notes each stop in path. depth counts the nested calls made for dialer proxies and has
// nothing to do with the group steps.
RouteDecision Core::routeFor(const std::string& target, int depth) const {
  RouteDecision d;
  std::vector<std::string> path;
  std::string name = target;
  // The limit ends a walk that goes in a circle. parseConfig refuses loops between declared
  // groups, but a group may list GLOBAL, whose members include that same group.
  for (int hops = 0; hops < 64; ++hops) {
    if (name == "DIRECT" || name == "PASS" || name == "COMPATIBLE") {
      d.action = RouteDecision::Action::Direct;
      path.push_back("DIRECT");
      break;
    }
    if (name == "REJECT" || name == "REJECT-DROP") {
      d.action = RouteDecision::Action::Reject;
      path.push_back(name);
      break;
    }
    if (isGroup(name)) {
      path.push_back(name);
      name = nowOf(name);
      continue;
    }
    const ProxyNode* node = findNode(name);
    path.push_back(name);
    // A name that is neither group nor node is refused, not sent out directly. This also covers
    // the empty name that nowOf gives for an empty group.
    if (!node) {
      d.action = RouteDecision::Action::Reject;
      break;
    }
    const std::string type = lower(node->type);
    if (type == "socks5" || type == "http") {
      d.action = RouteDecision::Action::Proxy;
      d.upstream.kind = type == "socks5" ? Upstream::Kind::Socks5 : Upstream::Kind::Http;
      d.upstream.server = QString::fromStdString(node->server);
      d.upstream.port = static_cast<quint16>(node->port);
      d.upstream.username = QString::fromStdString(node->username);
      d.upstream.password = QString::fromStdString(node->password);
      if (!node->dialerProxy.empty()) {
        // The node is reached through another route: its proxy first.
        const RouteDecision via = depth < 8 ? routeFor(node->dialerProxy, depth + 1) : RouteDecision{};
        // A node whose dialer proxy is itself recurses until depth 8, is rejected there, and the
        // rejection passes back up to the first call. A way in that is rejected or not supported
        // makes this node unreachable too; one that ends in Direct needs no hop and leaves via
        // unset.
        if (depth >= 8 || via.action == RouteDecision::Action::Reject ||
            via.action == RouteDecision::Action::Unsupported) {
          d.action = RouteDecision::Action::Reject;
        } else if (via.action == RouteDecision::Action::Proxy) {
          d.upstream.via = std::make_shared<const Upstream>(via.upstream);
        }
      }
    } else if (type == "direct") {
      d.action = RouteDecision::Action::Direct;
    } else if (type == "reject") {
      d.action = RouteDecision::Action::Reject;
    } else {
      // The protocol's name is kept in nodeType so that the caller can say what is not supported.
      d.action = RouteDecision::Action::Unsupported;
      d.nodeType = node->type;
    }
    break;
  }
  // The path is stored backwards, with the final node in front. For a group Auto whose current
  // member is n1 the path is Auto, n1 and the chain is n1, Auto; testDelay relies on the front
  // being the node.
  d.chains.assign(path.rbegin(), path.rend());
  return d;
}

// Any mode other than "direct" and "global" is handled by the rules, including an unknown one from
// the file, since parseConfig does not check the mode.
RouteDecision Core::route(const std::string& host, int port) const {
  const std::string mode = currentMode();
  if (mode == "direct") {
    RouteDecision d = routeFor("DIRECT");
    d.rule = "Direct";
    return d;
  }
  if (mode == "global") {
    RouteDecision d = routeFor("GLOBAL");
    d.rule = "Global";
    return d;
  }
  MatchResult m = matcher_.match(host, port);
  RouteDecision d = routeFor(m.target);
  d.rule = m.rule;
  d.rulePayload = m.rulePayload;
  return d;
}

json Core::proxyJson(const std::string& name) const {
  const bool group = isGroup(name);
  const ProxyGroupDecl* decl = group && config_ ? config_->findGroup(name) : nullptr;
  return proxyJson(name, group, decl, group ? nullptr : findNode(name));
}

json Core::proxyJson(const std::string& name, bool group, const ProxyGroupDecl* decl,
                     const ProxyNode* node) const {
  json o = json::object();
  o["name"] = name;
  if (group) {
    // GLOBAL has no declaration and is shown as a Selector. Groups of type LoadBalance and Relay
    // get no "now", as they have no single current member to show.
    const std::string type = decl ? groupTypeName(decl->type) : "Selector";
    o["type"] = type;
    if (type == "Selector" || type == "URLTest" || type == "Fallback") o["now"] = nowOf(name);
    o["all"] = membersOf(name);
    o["hidden"] = decl ? decl->hidden : false;
    o["icon"] = decl ? decl->icon : "";
    if (decl && !decl->url.empty()) o["testUrl"] = decl->url;
    o["udp"] = true;
  } else if (name == "DIRECT" || name == "REJECT") {
    o["type"] = name == "DIRECT" ? "Direct" : "Reject";
    o["udp"] = true;
  } else if (node) {
    o["type"] = proxyTypeName(node->type);
    o["udp"] = node->udp;
  }
  json history = json::array();
  auto it = history_.find(name);
  if (it != history_.end()) {
    for (const auto& h : it->second) history.push_back(h);
  }
  o["history"] = history;
  auto last = lastDelay_.find(name);
  // A name that was never tested counts as alive; only a last test without a positive delay marks
  // it as dead.
  o["alive"] = last == lastDelay_.end() || last->second > 0;
  return o;
}

void Core::getProxies(Reply reply) {
  // Each name is looked up once in maps built here (the first declaration
  // of a name wins, as findGroup and findNode take it), and the ordered
  // answer is appended to, never searched.
  std::unordered_map<std::string, const ProxyGroupDecl*> groups;
  std::unordered_map<std::string, const ProxyNode*> nodes;
  if (config_) {
    for (const auto& g : config_->groups) groups.try_emplace(g.name, &g);
    // Declared proxies go in before provider nodes, because try_emplace keeps the first entry and
    // findNode prefers them as well. The pointers stay good because nothing in this method changes
    // those lists.
    for (const auto& p : config_->proxies) nodes.try_emplace(p.name, &p);
    for (const auto& [pname, state] : providers_.all())
      for (const auto& p : state->proxies) nodes.try_emplace(p.name, &p);
  }
  json proxies = json::object();
  // The object's entries are appended to directly, because a lookup by key in an ordered object
  // scans it from the front and would make a long list quadratic. Unique keys are therefore up to
  // placed.
  auto& entries = proxies.get_ref<json::object_t&>();
  std::unordered_map<std::string, std::size_t> placed;
  json all = json::array();
  auto add = [&](const std::string& name) {
    const auto g = groups.find(name);
    const bool group = name == "GLOBAL" || g != groups.end();
    const ProxyGroupDecl* decl = g != groups.end() ? g->second : nullptr;
    const ProxyNode* node = nullptr;
    if (!group) {
      const auto n = nodes.find(name);
      if (n != nodes.end()) node = n->second;
    }
    json value = proxyJson(name, group, decl, node);
    // A repeated name keeps its first place and takes the newer value.
    const auto [at, fresh] = placed.try_emplace(name, entries.size());
    if (fresh)
      entries.json::object_t::Container::emplace_back(name, std::move(value));
    else
      (entries.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    all.push_back(name);
  };
  if (config_) {
    for (const auto& g : config_->groups) add(g.name);
  }
  add("GLOBAL");
  add("DIRECT");
  add("REJECT");
  if (config_) {
    for (const auto& p : config_->proxies) add(p.name);
    for (const auto& name : providers_.order()) {
      for (const auto& p : providers_.all().at(name)->proxies) {
        // A node that two providers share, or that is also declared, is listed once, and the entry
        // already placed keeps its data.
        if (!placed.count(p.name)) add(p.name);
      }
    }
  }
  json answer = json::object();
  answer["proxies"] = std::move(proxies);
  answer["all"] = std::move(all);
  reply(std::move(answer), 0);
}

// Without a fence the answers are plain texts, empty for success. With a fence they are
// "@select:v1:" tokens, and the choice must pass the checks on epoch and sequence before the group
// is even looked up.
void Core::changeProxy(const json& data, Reply reply) {
  json params = parseText(data);
  const std::string group = str(params, "group-name");
  const std::string proxy = str(params, "proxy-name");
  const bool fenced = params.is_object() && params.contains("fence");
  auto fail = [&](const std::string& sentinel, const std::string& plain) {
    reply(fenced ? "@select:v1:rejected:" + sentinel : plain, 0);
  };
  std::string sid;
  long long seq = 0;
  if (fenced) {
    const json& f = params["fence"];
    if (!f.is_object() || f.value("v", json()) != 1 || !f.value("sid", json()).is_string() ||
        !f.value("seq", json()).is_number_integer() || !f.value("epoch", json()).is_string()) {
      return reply("@select:v1:rejected:bad-fence", 0);
    }
    sid = f["sid"].get<std::string>();
    seq = f["seq"].get<long long>();
    const std::string epoch = f["epoch"].get<std::string>();
    // An empty epoch skips this check. A wrong one is answered with the current epoch, so the
    // client can send its choice again under the right one.
    if (!epoch.empty() && epoch != epoch_) return reply("@select:v1:stale:epoch=" + epoch_, 0);
    auto& seen = fenceSeq_[sid];
    auto last = seen.find(group);
    // Numbers are kept per session and group, so choices in different groups do not outdate each
    // other, while the floor holds for the whole session. After 4 was accepted for a group, 4 is
    // superseded and 5 passes. A session without a floor gets 0, so its numbers must start at 1.
    if ((last != seen.end() && seq <= last->second) || seq <= fenceFloor_[sid]) {
      return reply("@select:v1:superseded", 0);
    }
  }
  if (!isGroup(group)) return fail("not-found", "group " + group + " not found");
  const ProxyGroupDecl* decl = config_ ? config_->findGroup(group) : nullptr;
  // GLOBAL has no declaration and is treated as a group the user selects from.
  const std::string type = decl ? decl->type : "select";
  auto members = membersOf(group);
  const bool member = std::find(members.begin(), members.end(), proxy) != members.end();
  if (type == "url-test" || type == "fallback") {
    // An automatic group takes a fixed choice, and an empty name clears it.
    if (!proxy.empty() && !member) {
      return fail("not-found", "proxy " + proxy + " not found in group " + group);
    }
  } else if (type != "select") {
    return fail("not-selectable", "group " + group + " is not selectable");
  } else if (!member) {
    return fail("not-found", "proxy " + proxy + " not found in group " + group);
  }
  // Clearing hands an automatic group back to its last health pick, because nowOf looks at
  // autoNow_ once selected_ has no entry.
  if (proxy.empty()) {
    selected_.erase(group);
  } else {
    selected_[group] = proxy;
  }
  // The number is stored only after the choice was accepted, so one refused as not found does not
  // use it up.
  if (fenced) fenceSeq_[sid][group] = seq;
  log("info", "[Selector] " + group + " selected " + proxy);
  reply(fenced ? "@select:v1:accepted:epoch=" + epoch_ : "", 0);
}

// A failed test goes into the history as 0, while lastDelay_ keeps the raw value. The history
// holds the last ten results and drops the oldest first.
void Core::recordDelay(const std::string& name, int delay) {
  auto& h = history_[name];
  h.push_back({{"time", nowIso()}, {"delay", delay > 0 ? delay : 0}});
  while (h.size() > kHistoryLength) h.pop_front();
  lastDelay_[name] = delay;
}

void Core::testDelay(const std::string& name, const std::string& url, int timeoutMs,
                     std::function<void(int)> done) {
  // An unknown name is answered with -1 and leaves no entry in the history, unlike a test that was
  // made and failed.
  if (!isGroup(name) && !findNode(name) && name != "DIRECT" && name != "REJECT") return done(-1);
  RouteDecision d = routeFor(name);
  const QUrl target(QString::fromStdString(url));
  QPointer<Core> self(this);
  // The result may arrive after the Core is gone. Recording is then skipped, but done is still
  // called, so whoever waits gets an answer.
  auto finish = [self, name, d, done](int value) {
    if (self) {
      self->recordDelay(name, value);
      // Testing a group tests its current node, so the result is noted for both. When the name is
      // itself the node, the second entry is left out and the history gains only one.
      if (!d.chains.empty() && d.chains.front() != name) self->recordDelay(d.chains.front(), value);
      self->log("debug", "[Delay] " + name + " " + std::to_string(value) + " ms");
    }
    done(value);
  };
  switch (d.action) {
    case RouteDecision::Action::Reject:
      return finish(-1);
    case RouteDecision::Action::Direct:
      return probeUrl(Upstream{}, target, timeoutMs, finish);
    case RouteDecision::Action::Proxy:
      return probeUrl(d.upstream, target, timeoutMs, finish);
    case RouteDecision::Action::Unsupported: {
      // This core cannot speak the node's protocol: reaching the node stands in.
      const ProxyNode* node = findNode(d.chains.front());
      // Without a server address there is nothing to connect to, so the test counts as failed.
      if (!node || node->server.empty()) return finish(-1);
      return probeTcpConnect(QString::fromStdString(node->server), static_cast<quint16>(node->port),
                             timeoutMs, finish);
    }
  }
}

void Core::asyncTestDelay(const json& data, Reply reply) {
  json params = parseText(data);
  const std::string name = str(params, "proxy-name");
  std::string url = str(params, "test-url");
  if (url.empty()) url = testUrl_;
  int timeout = params.is_object() && params.value("timeout", json()).is_number_integer()
                    ? params["timeout"].get<int>()
                    : 5000;
  // A timeout of 0 becomes 1 ms and 90000 becomes 60000, so no request can wait without end.
  timeout = std::clamp(timeout, 1, 60000);
  testDelay(name, url, timeout, [reply, name, url](int value) {
    reply(json{{"name", name}, {"url", url}, {"value", value}}.dump(), 0);
  });
}

void Core::healthCheckGroups() {
  if (!config_) return;
  const CoreConfig* current = &*config_;
  QPointer<Core> self(this);
  for (const auto& group : config_->groups) {
    if (group.type != "url-test" && group.type != "fallback") continue;
    // A group's own test address comes before the general one, so groups in the same round may be
    // measured against different targets.
    const std::string url = group.url.empty() ? testUrl_ : group.url;
    // One list per group, shared by its probes: a copy per probe made a
    // group of n members cost n squared.
    const auto members = std::make_shared<const std::vector<std::string>>(membersOf(group.name));
    auto results = std::make_shared<std::map<std::string, int>>();
    // The count starts at the number of members and is shared by their probes. The pick waits for
    // the last result, failures included, so a fast member cannot win merely by answering first.
    auto pending = std::make_shared<size_t>(members->size());
    const std::string name = group.name;
    const bool fallback = group.type == "fallback";
    for (const auto& member : *members) {
      healthQueue_.push_back(HealthProbe{
          member, url,
                [self, current, results, pending, member, members, url, name, fallback](int value) {
                  if (!self || !self->config_ || &*self->config_ != current) return;
                  (*results)[member] = value;
                  self->pushEvent("delay", {{"name", member}, {"url", url}, {"value", value}});
                  if (--*pending > 0) return;
                  if (self->selected_.count(name)) return;  // a fixed choice stays
                  std::string best;
                  int bestDelay = 0;
                  // With results A -1, B 120 and C 80, a fallback group takes B, the first in its
                  // order that answered, and a url-test group takes C, the fastest. On equal
                  // delays the earlier member stays.
                  for (const auto& m : *members) {
                    const int v = (*results)[m];
                    if (v <= 0) continue;
                    if (fallback) {
                      best = m;
                      break;
                    }
                    if (best.empty() || v < bestDelay) {
                      best = m;
                      bestDelay = v;
                    }
                  }
                  // If no member answered, the pick from an earlier round stays in place.
                  if (!best.empty()) self->autoNow_[name] = best;
                }});
    }
  }
  pumpHealthChecks();
}

void Core::pumpHealthChecks() {
  // testDelay can finish at once, for example for a rejected route, and its callback then calls
  // this method again from inside the loop. The flag turns that call away, and the loop already
  // running starts the next probe itself, without growing the stack.
  if (pumpingHealth_) return;
  pumpingHealth_ = true;
  QPointer<Core> self(this);
  while (healthInFlight_ < kHealthParallel && !healthQueue_.empty()) {
    // The probe is taken off the queue before it starts, because its callback may run straight
    // away and must not find it still waiting.
    HealthProbe probe = std::move(healthQueue_.front());
    healthQueue_.pop_front();
    ++healthInFlight_;
    testDelay(probe.member, probe.url, 5000, [self, done = std::move(probe.done)](int value) {
      // The slot is freed before done runs, and the queue is pumped after it, so a probe that ends
      // later from the event loop starts the next one.
      if (self) --self->healthInFlight_;
      done(value);
      if (self) self->pumpHealthChecks();
    });
    // The callback may have led to the Core being destroyed; touching the members after that would
    // read freed memory.
    if (!self) return;
  }
  pumpingHealth_ = false;
}

bool Core::rebindListener(std::string* error) {
  const int port = portOverride_.value_or(config_ ? config_->mixedPort : 0);
  // A port of 0, whether set or left out, means 7890 here, so the listener always has a definite
  // port.
  const quint16 effective = static_cast<quint16>(port > 0 ? port : 7890);
  const bool lan = allowLanOverride_.value_or(config_ ? config_->allowLan : false);
  QHostAddress address(QHostAddress::LocalHost);
  if (lan) {
    // Without allow-lan the listener stays on the loopback address and bind-address is not looked
    // at. With it, "*" or an empty value means every interface.
    const std::string bind = config_ ? config_->bindAddress : "*";
    address = bind == "*" || bind.empty() ? QHostAddress(QHostAddress::Any)
                                          : QHostAddress(QString::fromStdString(bind));
  }
  // When neither address nor port changed, the listener is kept, so a new configuration does not
  // interrupt new connections. Its hooks ask the Core each time and see the new rules anyway.
  if (listener_ && listener_->isListening() && listener_->port() == effective &&
      listener_->address() == address) {
    return true;
  }
  // The old listener has to go before the new one binds, since both may want the same port, for
  // example when only allow-lan changed. If the new one then fails, no listener is left.
  listener_.reset();
  QPointer<Core> self(this);
  ListenerHooks hooks;
  // The hooks are called for as long as connections live, so they test self first; without a Core
  // a connection is rejected.
  hooks.route = [self](const std::string& host, int p) {
    return self ? self->route(host, p) : RouteDecision{RouteDecision::Action::Reject};
  };
  hooks.opened = [self](const TrackedConnection& conn) {
    if (self) self->pushEvent("request", conn.toJson());
  };
  hooks.log = [self](const std::string& level, const std::string& text) {
    if (self) self->log(level, text);
  };
  hooks.admits = [self](const QHostAddress& peer) { return self && self->admitsPeer(peer); };
  auto listener = std::make_unique<MixedListener>(tracker_, hooks);
  if (!listener->listen(address, effective, error)) {
    log("error", "Start Mixed(http+socks) server error: " + *error);
    return false;
  }
  log("info", "Mixed(http+socks) proxy listening at: " + address.toString().toStdString() + ":" +
                  std::to_string(effective));
  listener_ = std::move(listener);
  return true;
}

bool Core::admitsPeer(const QHostAddress& peer) const {
  const bool lan = allowLanOverride_.value_or(config_ ? config_->allowLan : false);
  bool v4 = false;
  // An IPv4 peer can arrive as an IPv6-mapped address on a socket that serves both families. It is
  // turned back into IPv4 first so that a mapped loopback address is recognised as loopback.
  const quint32 ip4 = peer.toIPv4Address(&v4);
  if (!lan) return (v4 ? QHostAddress(ip4) : peer).isLoopback();
  return config_ ? config_->lanAccess.admits(peer) : LanAccess{}.admits(peer);
}

void Core::startListener(Reply reply) {
  // The wish is stored before the attempt and stays after a failure, so the next setupConfig or
  // updateConfig tries to bind again. The error text is logged, and the answer is only true or
  // false.
  listenerWanted_ = true;
  std::string error;
  reply(rebindListener(&error), 0);
}

void Core::stopListener(Reply reply) {
  // With the wish withdrawn, later configuration changes do not open the listener again.
  listenerWanted_ = false;
  // Open tunnels carry on; only new connections are refused.
  listener_.reset();
  reply(true, 0);
}

void Core::getExternalProviders(Reply reply) {
  json list = json::array();
  for (const auto& name : providers_.order()) {
    list.push_back(providers_.toJson(*providers_.all().at(name)));
  }
  reply(list.dump(), 0);
}

void Core::getExternalProvider(const json& data, Reply reply) {
  ProviderState* state = providers_.find(textOf(data));
  reply(state ? providers_.toJson(*state).dump() : "", 0);
}

void Core::updateExternalProvider(const json& data, Reply reply) {
  const std::string name = textOf(data);
  QPointer<Core> self(this);
  providers_.update(name, [self, name, reply](std::string error) {
    if (self && error.empty()) {
      // The matcher gets the new rule sets before the event goes out, so a client that reacts to
      // "loaded" already meets the updated rules. After an error neither happens and the matcher
      // keeps its sets.
      self->matcher_.setRuleSets(self->providers_.ruleSets());
      self->pushEvent("loaded", name);
    }
    reply(error, 0);
  });
}

void Core::sideLoadExternalProvider(const json& data, Reply reply) {
  json params = parseText(data);
  std::string error = providers_.sideLoad(str(params, "providerName"), str(params, "data"));
  if (error.empty()) matcher_.setRuleSets(providers_.ruleSets());
  reply(error, 0);
}

void Core::updateGeoData(const json& data, Reply reply) {
  json params = parseText(data);
  const std::string type = lower(str(params, "geo-type"));
  const std::string name = str(params, "geo-name");
  // The name is joined to the home folder below, so one that holds a slash or means a folder is
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return reply("invalid geo-name: " + name, 0);
  }
  // The type is searched for a known word, in lower case, so "GeoIP" gives the key "geoip" under
  // geox-url. A type without such a word is looked up as it stands and usually ends in the missing
  // address answer.
  std::string key = type.find("geosite") != std::string::npos ? "geosite"
                    : type.find("geoip") != std::string::npos ? "geoip"
                    : type.find("mmdb") != std::string::npos  ? "mmdb"
                    : type.find("asn") != std::string::npos   ? "asn"
                                                              : type;
  std::string url;
  if (config_ && config_->document.contains("geox-url")) {
    url = str(config_->document["geox-url"], key.c_str());
  }
  if (url.empty()) return reply("no download address for " + name, 0);
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setTransferTimeout(60000);
  QNetworkReply* r = net_.get(request);
  const QString target =
      QDir(QString::fromStdString(homeDir_)).filePath(QString::fromStdString(name));
  connect(r, &QNetworkReply::finished, this, [r, reply, target, url] {
    r->deleteLater();
    if (r->error() != QNetworkReply::NoError) {
      return reply("download " + url + ": " + r->errorString().toStdString(), 0);
    }
    QSaveFile file(target);
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous data
    // file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(r->readAll()) < 0 || !file.commit()) {
      return reply("write " + target.toStdString() + ": " + file.errorString().toStdString(), 0);
    }
    reply("", 0);
  });
}

void Core::deleteFile(const json& data, Reply reply) {
  // The path is cleaned before it is compared, so with the home /h the path /h/../x becomes /x and
  // is refused. The slash added to the home in the comparison keeps /h2/a from passing as a path
  // below /h, and it also refuses the home folder itself.
  const QString path = QDir::cleanPath(QString::fromStdString(textOf(data)));
  const QString home = QDir::cleanPath(QString::fromStdString(homeDir_));
  // Only the client's own files, below its home folder.
  if (homeDir_.empty() || !QDir::isAbsolutePath(path) || !path.startsWith(home + "/")) {
    return reply("refusing to delete outside the home folder: " + path.toStdString(), 0);
  }
  QFileInfo info(path);
  bool ok = true;
  // A link to a folder is not treated as a folder: the link is removed below and what it points to
  // stays. A path that does not exist counts as deleted and answers with an empty text.
  if (info.isDir() && !info.isSymLink()) {
    ok = QDir(path).removeRecursively();
  } else if (info.exists() || info.isSymLink()) {
    ok = QFile::remove(path);
  }
  reply(ok ? "" : "remove " + path.toStdString() + ": failed", 0);
}

void Core::getRuntimeSnapshot(Reply reply) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are joined to whole milliseconds: 2 s and 345678 us give 2345.
  auto ms = [](const timeval& tv) { return tv.tv_sec * 1000LL + tv.tv_usec / 1000; };
  const long long threads = statusField("Threads");
  json snap = json::object();
  snap["schema"] = 1;
  snap["status"] = "ok";
  snap["uptime_s"] = uptime_.elapsed() / 1000;
  snap["process_cpu_user_ms"] = ms(usage.ru_utime);
  snap["process_cpu_kernel_ms"] = ms(usage.ru_stime);
  // No time window is measured here, so the window fields are 0 and the connection count is the
  // same at its start and end.
  snap["window_ms"] = 0;
  snap["window_cpu_ms"] = 0;
  snap["window_conns_start"] = static_cast<long long>(tracker_.size());
  snap["window_conns_end"] = static_cast<long long>(tracker_.size());
  snap["window_up_bytes"] = 0;
  snap["window_down_bytes"] = 0;
  snap["capture_cpu_ms"] = 0;
  snap["capture_wall_ms"] = 0;
  snap["handler_elapsed_ms"] = 0;
  // The thread count of the process fills both this field and threads_created.
  snap["goroutines"] = threads;
  snap["threads_created"] = threads;
  snap["groups_total"] = 0;
  snap["groups_omitted"] = 0;
  snap["goroutines_omitted"] = 0;
  snap["stacks_status"] = "skipped";
  snap["window_traffic_reset"] = false;
  reply(snap.dump(), 0);
}

}  // namespace devcore
