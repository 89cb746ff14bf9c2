// The core link's hot paths: one small call to the development core and
// back over the Unix socket, and turning a large getProxies answer into the
// group records the screens show, beside simdjson's own readers of the
// same line.
//
//   bench_core_ipc [--benchmark_filter=...]
//
// The round trips report p50_us (the median call) besides the mean: against
// the development core, against a peer thread that answers at once (the
// client's own cost), a raw socket ping-pong of the same lines (the
// reference), and the same ping-pong awaited through the event loop (what
// the event loop itself costs), bare and with the sources a connected
// client's loop carries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../support/spin_until.h"
#include "core/core_calls.h"
#include "core/core_proxies.h"
#include "core/detail/json_line.h"
#include "foundation/app_context.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A caller that awaits one call and says when it is over itself: no
// further task is chained to it, so the loop measures the call and not
// the harness.
QCoro::Task<> oneCall(std::weak_ptr<CoreConnection> connection, bool* answered, bool* done) {
  auto call = invokeCoreAction(std::move(connection), CoreAction::getMemory, nullptr,
                               CoreInvokeOptions{5s});
  auto answer = co_await call;
  *answered = answer.has_value();
  *done = true;
}

#ifdef QUORVEX_DEVCORE_PATH
void BM_RoundTripSmallCall(benchmark::State& state) {
  AppContext context;
  QTemporaryDir dir;
  auto connection = context.service<CoreClient>().connectionPtr();
  auto session = connection->createSession(dir.path() + "/core.sock", [] { return false; });
  QCoro::waitFor(session->bind());
  connection->setCurrentSession(session);
  QProcess core;
  core.start(QStringLiteral(QUORVEX_DEVCORE_PATH), {session->socketPath()});
  if (!core.waitForStarted(5000) ||
      !spinUntil([&] { return session->token() != nullptr; }, 10000)) {
    state.SkipWithError("the development core did not connect");
    return;
  }
  session->setExpectedPeerPid(static_cast<pid_t>(core.processId()));

  std::vector<double> micros;
  for (auto _ : state) {
    bool answered = false;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    auto task = oneCall(connection, &answered, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto end = std::chrono::steady_clock::now();
    if (!answered) {
      state.SkipWithError("no answer");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  core.terminate();
  core.waitForFinished(3000);
  QCoro::waitFor(session->retire());
}
BENCHMARK(BM_RoundTripSmallCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
#endif

// A peer that answers every getMemory line at once, until the socket ends.
void answerEveryLine(int fd, const std::atomic<bool>& stop) {
  std::string buffer;
  char chunk[4096];
  while (!stop) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      const auto at = line.find("\"id\":\"") + 6;
      const std::string id = line.substr(at, line.find('"', at) - at);
      const std::string answer = R"({"method":"getMemory","data":"123","id":")" + id + "\"}\n";
      if (write(fd, answer.data(), answer.size()) < 0) return;
    }
  }
}

// The same call against a bare peer thread that answers at once: what the
// client side and the socket cost without the core's own work.
void BM_RoundTripBarePeer(benchmark::State& state) {
  AppContext context;
  QTemporaryDir dir;
  auto connection = context.service<CoreClient>().connectionPtr();
  auto session = connection->createSession(dir.path() + "/core.sock", [] { return false; });
  QCoro::waitFor(session->bind());
  connection->setCurrentSession(session);
  const std::string path = session->socketPath().toStdString();
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    answerEveryLine(fd, stop);
    close(fd);
  });
  if (!spinUntil([&] { return session->token() != nullptr; }, 5000)) {
    state.SkipWithError("the peer did not connect");
    stop = true;
    peer.join();
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    bool answered = false;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    auto task = oneCall(connection, &answered, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!answered) {
      state.SkipWithError("no answer");
      break;
    }
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  stop = true;
  QCoro::waitFor(session->retire());
  peer.join();
}
BENCHMARK(BM_RoundTripBarePeer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The floor under both: the same request and answer lines over a Unix
// socket pair, written and read with plain blocking calls, no client code.
void BM_RawSocketPingPong(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("no socket pair");
  std::atomic<bool> stop{false};
  std::thread peer([fd = fds[1], &stop] { answerEveryLine(fd, stop); });
  std::vector<double> micros;
  std::string pending;
  char chunk[4096];
  long id = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string request =
        R"({"method":"getMemory","data":"","id":")" + std::to_string(++id) + "\"}\n";
    if (write(fds[0], request.data(), request.size()) < 0) break;
    while (pending.find('\n') == std::string::npos) {
      const ssize_t n = read(fds[0], chunk, sizeof(chunk));
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    pending.erase(0, pending.find('\n') + 1);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  shutdown(fds[0], SHUT_RDWR);
  peer.join();
  close(fds[0]);
  close(fds[1]);
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(BM_RawSocketPingPong)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same lines over a socket pair, the answer awaited through a socket
// notifier and the event loop instead of a blocking read; no client code.
// With `clientSources` the loop also carries what a connected client's loop
// always has besides its socket: the listener the core connected to (idle)
// and an armed deadline, so poll watches one more descriptor and sleeps with
// a time-out.
void eventLoopPingPong(benchmark::State& state, bool clientSources) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("no socket pair");
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  int idle[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, idle) != 0) {
    close(fds[0]);
    close(fds[1]);
    return state.SkipWithError("no socket pair");
  }
  std::atomic<bool> stop{false};
  std::thread peer([fd = fds[1], &stop] { answerEveryLine(fd, stop); });
  std::string pending;
  bool answered = false;
  {
    std::unique_ptr<QSocketNotifier> listener;
    QTimer deadline;
    if (clientSources) {
      listener = std::make_unique<QSocketNotifier>(idle[0], QSocketNotifier::Read);
      deadline.setSingleShot(true);
      deadline.start(30000);
    }
    QSocketNotifier readable(fds[0], QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
      char chunk[4096];
      const ssize_t n = read(fds[0], chunk, sizeof(chunk));
      if (n > 0) pending.append(chunk, static_cast<std::size_t>(n));
      answered = pending.find('\n') != std::string::npos;
    });
    std::vector<double> micros;
    long id = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const std::string request =
          R"({"method":"getMemory","data":null,"id":")" + std::to_string(++id) + "\"}\n";
      if (write(fds[0], request.data(), request.size()) < 0) break;
      answered = false;
      while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      pending.erase(0, pending.find('\n') + 1);
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
    if (!micros.empty()) {
      std::sort(micros.begin(), micros.end());
      state.counters["p50_us"] = micros[micros.size() / 2];
      state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  peer.join();
  for (int fd : {fds[0], fds[1], idle[0], idle[1]}) close(fd);
}

// What no client on this event loop can go under.
void BM_EventLoopPingPong(benchmark::State& state) { eventLoopPingPong(state, false); }
BENCHMARK(BM_EventLoopPingPong)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The floor under the client against the bare peer: the loop as a connected
// client's loop stands, still without client code.
void BM_EventLoopPingPongClientSources(benchmark::State& state) { eventLoopPingPong(state, true); }
BENCHMARK(BM_EventLoopPingPongClientSources)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// 5,000 nodes in 50 groups of 100, plus GLOBAL over every group, as the
// core writes its answer.
std::string proxiesAnswerLine(const std::string& edition = "") {
  Json proxies = Json::object();
  Json all = Json::array();
  for (int n = 0; n < 5000; ++n) {
    const std::string name = "节点 " + std::to_string(n) + edition + " | HK-" + std::to_string(n % 97);
    proxies[name] = {{"name", name},   {"type", n % 2 ? "Vmess" : "Shadowsocks"},
                     {"udp", true},    {"xudp", false},
                     {"tfo", false},   {"history", Json::array({{{"time", "x"}, {"delay", 88}}})},
                     {"alive", true},  {"extra", Json::object()},
                     {"mptcp", false}, {"smux", false}};
    all.push_back(name);
  }
  Json global = {
      {"name", "GLOBAL"}, {"type", "Selector"}, {"now", "group-0"}, {"all", Json::array()}};
  for (int g = 0; g < 50; ++g) {
    const std::string name = "group-" + std::to_string(g);
    Json members = Json::array();
    for (int n = g * 100; n < (g + 1) * 100; ++n) members.push_back(all[n]);
    proxies[name] = {
        {"name", name},   {"type", g % 5 == 0 ? "URLTest" : "Selector"},       {"now", members[0]},
        {"all", members}, {"testUrl", "https://www.gstatic.com/generate_204"}, {"hidden", false},
        {"icon", ""}};
    all.push_back(name);
    global["all"].push_back(name);
  }
  proxies["GLOBAL"] = global;
  all.push_back("GLOBAL");
  Json result = {{"method", "getProxies"},
                 {"data", {{"proxies", proxies}, {"all", all}}},
                 {"id", "getProxies#1700000000000000abcdefgh"}};
  return result.dump();
}

// A delay for every node under the groups' address, as after a test of
// them all: the delay sort then reorders every group.
DelayTable measuredDelays() {
  DelayTable delays;
  auto& row = delays[QStringLiteral("https://www.gstatic.com/generate_204")];
  for (int n = 0; n < 5000; ++n)
    row.insert(QStringLiteral("节点 %1 | HK-%2").arg(n).arg(n % 97), n % 7 == 0 ? -1 : 40 + (n * 37) % 900);
  return delays;
}

// Answers in turn: the same one each time (as each refresh of an unchanged
// profile), or by `editions` other node names in turn, so no answer names
// the proxies of the one before (as after a profile switch).
void decodeProxiesAnswer(benchmark::State& state, const DelayTable& delays, int editions = 1) {
  AppContext context;
  // Kept as the link keeps a large line for its worker.
  std::vector<std::string> lines;
  for (int e = 0; e < editions; ++e)
    lines.push_back(core_detail::paddedLine(proxiesAnswerLine(e ? std::string(1, '-').append(std::to_string(e)) : std::string())));
  SelectionMap selection;
  qsizetype members = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::string& line = lines[turn++ % lines.size()];
    // What the link does with a large answer: records straight from the
    // line, then the groups over them.
    Json header;
    ProxiesAnswer answer;
    if (!core_detail::readProxiesLine(line, header, answer)) {
      state.SkipWithError("the line was not read as records");
      break;
    }
    CoreResult result = CoreResult::fromJson(std::move(header));
    QList<Group> groups = buildProxyGroups(answer, ProxiesSortType::delay, delays, selection,
                                           "https://www.gstatic.com/generate_204");
    members = 0;
    for (const Group& g : groups) members += g.all.size();
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups_members"] = static_cast<double>(members);
  state.counters["line_bytes"] = static_cast<double>(lines.front().size());
}

// Nothing measured yet, as at the first groups after a start.
void BM_DecodeProxiesAnswer5000(benchmark::State& state) { decodeProxiesAnswer(state, {}); }
BENCHMARK(BM_DecodeProxiesAnswer5000)->Unit(benchmark::kMillisecond);

// Each answer with other names than the one before.
void BM_DecodeProxiesAnswer5000NewNames(benchmark::State& state) {
  decodeProxiesAnswer(state, {}, 2);
}
BENCHMARK(BM_DecodeProxiesAnswer5000NewNames)->Unit(benchmark::kMillisecond);

void BM_DecodeProxiesAnswer5000Measured(benchmark::State& state) {
  decodeProxiesAnswer(state, measuredDelays());
}
BENCHMARK(BM_DecodeProxiesAnswer5000Measured)->Unit(benchmark::kMillisecond);

// The records alone, before the groups are built over them.
void BM_ReadProxiesLine5000(benchmark::State& state) {
  const std::string line = core_detail::paddedLine(proxiesAnswerLine());
  for (auto _ : state) {
    Json header;
    ProxiesAnswer answer;
    if (!core_detail::readProxiesLine(line, header, answer)) {
      state.SkipWithError("the line was not read as records");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ReadProxiesLine5000)->Unit(benchmark::kMillisecond);

// The same through the whole tree, as a small answer (or one the records
// refuse) is read.
void BM_DecodeProxiesTree5000(benchmark::State& state) {
  AppContext context;
  const std::string line = proxiesAnswerLine();
  DelayTable delays;
  SelectionMap selection;
  qsizetype members = 0;
  for (auto _ : state) {
    // The transport's decode of the line, then the records.
    CoreResult result = CoreResult::fromJson(core_detail::parseJsonLine(line));
    QList<Group> groups = buildProxyGroups(result.data, ProxiesSortType::delay, delays, selection,
                                           "https://www.gstatic.com/generate_204");
    members = 0;
    for (const Group& g : groups) members += g.all.size();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups_members"] = static_cast<double>(members);
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeProxiesTree5000)->Unit(benchmark::kMillisecond);

// The same from the decoded answer: what the state controller's worker does.
void BM_GroupsFromDecodedAnswer5000(benchmark::State& state) {
  AppContext context;
  const Json answer = CoreResult::fromJson(core_detail::parseJsonLine(proxiesAnswerLine())).data;
  for (auto _ : state) {
    QList<Group> groups = buildProxyGroups(answer, ProxiesSortType::delay, {}, {},
                                           "https://www.gstatic.com/generate_204");
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_GroupsFromDecodedAnswer5000)->Unit(benchmark::kMillisecond);

// The line alone, as the transport decodes it.
void BM_DecodeLineOnly5000(benchmark::State& state) {
  const std::string line = proxiesAnswerLine();
  for (auto _ : state) {
    Json value = core_detail::parseJsonLine(line);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DecodeLineOnly5000)->Unit(benchmark::kMillisecond);

// The reference: simdjson's own DOM parse of the same line and a walk that
// touches every name, as any reader of the answer must.
void BM_SimdjsonDomParse5000(benchmark::State& state) {
  const std::string line = proxiesAnswerLine();
  const simdjson::padded_string padded(line);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) {
      state.SkipWithError("simdjson refused the line");
      break;
    }
    std::size_t names = 0;
    simdjson::dom::object proxies;
    if (root["data"]["proxies"].get(proxies)) break;
    for (auto [key, value] : proxies) {
      std::string_view name;
      if (!value["name"].get(name)) names += name.size();
      simdjson::dom::array members;
      if (!value["all"].get(members)) names += members.size();
    }
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_SimdjsonDomParse5000)->Unit(benchmark::kMillisecond);

// A value walked whole, every scalar read as what it is: what a reader on
// simdjson's on-demand API must do to refuse a line that breaks anywhere,
// as the records do (a value they skip may not hide an error).
std::size_t checkedWalk(simdjson::ondemand::value value, bool& broken) {
  namespace sj = simdjson::ondemand;
  std::size_t seen = 0;
  sj::json_type type;
  if (value.type().get(type)) {
    broken = true;
    return 0;
  }
  switch (type) {
    case sj::json_type::object: {
      sj::object object;
      if (value.get_object().get(object)) break;
      for (auto field : object) {
        std::string_view key;
        sj::value member;
        if (field.unescaped_key().get(key) || field.value().get(member)) {
          broken = true;
          return seen;
        }
        seen += key.size() + checkedWalk(member, broken);
      }
      return seen;
    }
    case sj::json_type::array: {
      sj::array array;
      if (value.get_array().get(array)) break;
      for (auto item : array) {
        sj::value element;
        if (item.get(element)) {
          broken = true;
          return seen;
        }
        seen += checkedWalk(element, broken);
      }
      return seen;
    }
    case sj::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) break;
      return text.size();
    }
    case sj::json_type::number: {
      double number = 0;
      if (value.get_double().get(number)) break;
      return 1;
    }
    case sj::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag)) break;
      return 1;
    }
    case sj::json_type::null:
      if (!value.is_null()) break;
      return 1;
  }
  broken = true;
  return seen;
}

void BM_SimdjsonOnDemandCheckedWalk5000(benchmark::State& state) {
  const std::string line = proxiesAnswerLine();
  const simdjson::padded_string padded(line);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    simdjson::ondemand::document document;
    simdjson::ondemand::object top;
    if (parser.iterate(padded).get(document) || document.get_object().get(top)) {
      state.SkipWithError("simdjson refused the line");
      break;
    }
    bool broken = false;
    std::size_t seen = 0;
    for (auto field : top) {
      simdjson::ondemand::value member;
      if (field.value().get(member)) broken = true;
      else seen += checkedWalk(member, broken);
    }
    if (broken) {
      state.SkipWithError("the walk found the line broken");
      break;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_SimdjsonOnDemandCheckedWalk5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
