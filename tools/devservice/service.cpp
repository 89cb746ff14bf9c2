/*
 * Runs a local HTTPS double of a service API, with faults that tests can switch on. The
 * constructor seeds one demo account; start() makes the certificates, binds one server per host to
 * a shared port, then binds the control server and writes service.json. Each API request passes
 * through handle(), which records it, and answer(), which tries host faults, path faults and
 * crafted answers before the normal route() result. Accounts, orders and request records are used
 * under mutex_, while hostsMutex_ guards stopping and joining the host servers. stop() only
 * signals; waitForStop() joins the threads.
 */
#include "service.h"

#include <optional>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace devservice {
namespace {

// A crafted answer above this many bytes goes out uncompressed.
constexpr size_t kCompressedAnswerLimit = size_t(1) << 20;

// The machine's clock without clockOffsetMs_. Token expiry and request records use it, so shifting
// the service clock through nowMs() does not expire tokens.
long long realNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// High half first, so 0xAF gives "af". The digits are lower case, and verifySignature() compares
// them character by character, so clients must send lower case too.
std::string hex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// An empty input still has a digest, so a request without a body is signed over that digest and
// not over an empty field.
std::string md5Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return hex(out, len);
}

std::string sha256Hex(const std::string& data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return hex(out, sizeof out);
}

// SHA-256 yields 32 bytes, hence 64 characters here and the length test of 64 in
// verifySignature().
std::string hmacHex(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return hex(out, len);
}

// The text is twice as long as the count: 24 bytes give 48 characters.
std::string randomHex(int bytes) {
  std::vector<unsigned char> b(static_cast<size_t>(bytes));
  RAND_bytes(b.data(), bytes);
  return hex(b.data(), b.size());
}

// Collects the differences of all characters before deciding, so the time taken does not depend on
// where the first mismatch is. Only a difference in length returns early.
bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The cast matters: toupper is undefined for negative values, which a plain char may hold for
// non-ASCII bytes.
std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// rfind with position 0 can match only at the start, so the rest of s is not searched.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

constexpr const char* kApi = "/client-api/v1/";

}  // namespace

// These spellings are also what parseFault() accepts. A new mode needs a case here and an entry in
// the list there.
const char* faultName(Fault f) {
  switch (f) {
    case Fault::none: return "none";
    case Fault::refuse: return "refuse";
    case Fault::hang: return "hang";
    case Fault::http502: return "http502";
    case Fault::envelope503: return "envelope503";
    case Fault::html: return "html";
    case Fault::malformedCatalog: return "malformed_catalog";
    case Fault::redirect: return "redirect";
    case Fault::redirectAway: return "redirect_away";
    case Fault::drip: return "drip";
  }
  return "none";
}

// Leaves out untouched when the text names no mode.
bool parseFault(const std::string& text, Fault& out) {
  for (Fault f : {Fault::none, Fault::refuse, Fault::hang, Fault::http502, Fault::envelope503,
                  Fault::html, Fault::malformedCatalog, Fault::redirect, Fault::redirectAway, Fault::drip})
    if (text == faultName(f)) {
      out = f;
      return true;
    }
  return false;
}

Service::Service(Options options) : options_(std::move(options)) {
  User demo;
  demo.id = nextUserId_++;
  demo.email = "demo@quorvex.test";
  demo.password = "demo-password";
  demo.inviteCode = "DEMO2024";
  // planExpire counts seconds, not milliseconds.
  demo.planExpire = realNowMs() / 1000 + 30LL * 86400;
  demo.entryIps = {"127.0.0.1"};
  demo.accountStatus = options_.demoStatus;
  // Moves the date to yesterday, because statusCard() judges expiry by the date and not by
  // accountStatus.
  if (demo.accountStatus == "expired") demo.planExpire = realNowMs() / 1000 - 86400;
  demo.renewAfterInfo = options_.demoRenewAfterInfo;
  users_.push_back(demo);
  // Runs last, once the demo account is in users_.
  if (options_.keepState) loadState();
}

// Both calls are needed: destroying a std::thread that is still joinable ends the program. After
// an earlier stop() the first call does nothing.
Service::~Service() {
  stop();
  waitForStop();
}

// Signature checks, nonce ages and the reported server_time follow this shifted clock.
long long Service::nowMs() const { return realNowMs() + clockOffsetMs_; }

// Binds in the caller's thread and only accepts in the new one, so success means the port is
// already held. With port 0 the system chooses and the choice goes to port_. host.server is set
// only after a successful bind, so stopHost() skips a host that failed.
bool Service::listenHost(Host& host, int port) {
  auto server = std::make_unique<httplib::SSLServer>(credentials_.serverCert, credentials_.serverKey);
  if (!server->is_valid()) return false;
  // A hanging or dripping answer occupies a worker for many seconds; the other workers keep
  // serving this host meanwhile.
  server->new_task_queue = [] { return new httplib::ThreadPool(24); };
  server->set_keep_alive_max_count(100000);
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(1);  // short, so a refused host stops at once
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  installApiRoutes(*server, host.address);
  if (port == 0) {
    port = server->bind_to_any_port(host.address.c_str());
    if (port <= 0) return false;
    port_ = port;
  } else if (!server->bind_to_port(host.address.c_str(), port)) {
    return false;
  }
  host.server = std::move(server);
  // The thread keeps a raw pointer because stopHost() later moves the unique_ptr into retired. The
  // server object itself does not move, so the pointer stays good until joinRetired().
  httplib::SSLServer* raw = host.server.get();
  host.thread = std::thread([raw] { raw->listen_after_bind(); });
  return true;
}

// Does not wait for the thread. Server and thread are parked together, as the server must outlive
// the thread running inside it. A host without a server, whether refused or already stopped, is
// left alone.
void Service::stopHost(Host& host) {
  if (!host.server) return;
  host.server->stop();
  host.retired.emplace_back(std::move(host.server), std::move(host.thread));
}

// Joins before clearing, since clearing destroys the servers. This blocks until their running
// handlers return.
void Service::joinRetired(Host& host) {
  for (auto& [server, thread] : host.retired)
    if (thread.joinable()) thread.join();
  host.retired.clear();
}

bool Service::start() {
  try {
    makeCredentials(credentials_,
                    options_.certificateHosts.empty() ? options_.hosts : options_.certificateHosts,
                    {"localhost"}, options_.folder);
  } catch (const std::exception& e) {
    std::cerr << "[devservice] " << e.what() << "\n";
    return false;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    hosts_.clear();
    int port = options_.port;
    bool ok = true;
    for (const auto& address : options_.hosts) {
      auto host = std::make_unique<Host>();
      host->address = address;
      auto f = options_.initialFaults.find(address);
      host->fault = f == options_.initialFaults.end() ? Fault::none : f->second;
      // The first listening host picks the port (port_); the others share it.
      if (host->fault != Fault::refuse && !listenHost(*host, port)) {
        ok = false;
        hosts_.push_back(std::move(host));
        break;
      }
      // If the first host is set to refuse, port_ is still 0 here and the next listening host
      // makes the choice.
      if (port == 0) port = port_;
      hosts_.push_back(std::move(host));
    }
    // When every host refuses and no port was asked for, nothing picks one; port stays 0 and
    // start() reports failure after the last round.
    if (ok && port != 0) {
      port_ = port;
      break;
    }
    port_ = 0;
    // The threads must be joined here, because the next round clears hosts_.
    for (auto& h : hosts_) {
      stopHost(*h);
      joinRetired(*h);
    }
    if (options_.port != 0) {
      std::cerr << "[devservice] cannot listen on port " << options_.port << "\n";
      return false;
    }
  }
  if (port_ == 0) {
    std::cerr << "[devservice] no common free port for the hosts\n";
    return false;
  }
  installControlRoutes();
  controlPort_ = options_.controlPort ? (control_.bind_to_port("127.0.0.1", options_.controlPort)
                                             ? options_.controlPort
                                             : 0)
                                      : control_.bind_to_any_port("127.0.0.1");
  // Covers both failure values: 0 from the fixed-port branch and a negative result from
  // bind_to_any_port. The host servers already run by now; the destructor stops them after a false
  // return.
  if (controlPort_ <= 0) {
    std::cerr << "[devservice] cannot bind the control port\n";
    return false;
  }
  // Has to follow the bind, as the probe address contains the control port. The two demo lines
  // back each other up: 101 falls back to 102, and 102 to 101.
  if (options_.failoverOn) {
    const std::string probe = "http://127.0.0.1:" + std::to_string(controlPort_) + "/generate_204";
    auto fallback = [](int line) { return json{{"fallback_candidates", json::array({{{"line_id", line}, {"priority", 1}}})}}; };
    policyOverride_ = {{"global",
                        {{"enabled", true},
                         {"region_failover_enabled", true},
                         {"probe_urls", json::array({probe})},
                         {"probe_interval_sec", 60},
                         {"probe_timeout_ms", 3000}}},
                       {"by_line_id", {{"101", fallback(102)}, {"102", fallback(101)}}}};
  }
  controlThread_ = std::thread([this] { control_.listen_after_bind(); });
  return writeServiceFile();
}

bool Service::writeServiceFile() {
  json hosts = json::array();
  for (const auto& h : options_.hosts) hosts.push_back(h);
  json doc{{"port", port_},
           {"hosts", hosts},
           {"control_port", controlPort_},
           {"ca", options_.folder + "/ca.pem"},
           {"node_port", options_.nodePort},
           {"second_node_port", options_.secondNodePort},
           {"test_url", "http://127.0.0.1:" + std::to_string(controlPort_) + "/generate_204"},
           {"pid", int(::getpid())},
           {"demo", {{"email", users_.front().email}, {"password", users_.front().password}}}};
  const std::string path = options_.folder + "/service.json";
  const std::string tmp = path + ".tmp";
  {
    // The enclosing block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    out << doc.dump(2) << "\n";
    if (!out) return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return false;
  std::cout << "[devservice] listening on port " << port_ << " hosts=";
  for (const auto& h : options_.hosts) std::cout << h << " ";
  std::cout << "control=127.0.0.1:" << controlPort_ << std::endl;
  return true;
}

// Blocks until stop() has ended the control server. By then stop() has already retired the hosts,
// so their threads can be joined.
void Service::waitForStop() {
  if (controlThread_.joinable()) controlThread_.join();
  // Taken only after the control thread has ended. Holding it during that join would block stop()
  // at the same mutex before it reaches control_.stop(), and neither would finish.
  std::lock_guard lock(hostsMutex_);
  for (auto& h : hosts_) joinRetired(*h);
}

// Any thread may ask; only the thread in waitForStop (or the destructor)
// joins the control thread.
void Service::stop() {
  // The exchange lets one caller through. Later callers return at once, even while the first is
  // still stopping servers, so the state is saved once.
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(hostsMutex_);
    for (auto& h : hosts_) stopHost(*h);
  }
  control_.stop();
  if (options_.keepState) saveState();
}

// One handler takes every path, so unknown paths are recorded and can be faulted as well. The
// address is copied into it, which is how handle() knows the host that was called.
void Service::installApiRoutes(httplib::Server& server, const std::string& address) {
  auto h = [this, address](const httplib::Request& req, httplib::Response& res) {
    handle(address, req, res);
  };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Delete(".*", h);
  server.Options(".*", h);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Keeps any error body the handler wrote.
    if (res.body.empty()) res.set_content("", "text/plain");
  });
  // HEAD is answered by httplib from the GET handler.
}

// --- request handling ---

void Service::handle(const std::string& address, const httplib::Request& req,
                     httplib::Response& res) {
  // The record is stored before answer() runs, so a request that hangs or is dropped can already
  // be seen. The lock is released in between because answer() takes mutex_ itself and may sleep
  // for seconds.
  long long id = 0;
  {
    std::lock_guard lock(mutex_);
    Recorded r;
    r.host = address;
    r.method = req.method;
    r.path = req.path;
    for (auto it = req.params.begin(); it != req.params.end(); ++it)
      r.query += (r.query.empty() ? "" : "&") + it->first + "=" + it->second;
    r.body = req.body;
    r.headers = json::object();
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      // Names are compared and stored in lower case, however the client spelled them. If a name
      // repeats, the last value remains.
      if (startsWith(lower, "x-") || lower == "authorization" || lower == "content-type")
        r.headers[lower] = v;
    }
    r.atMs = realNowMs();
    r.id = ++nextRequestId_;
    id = r.id;
    requests_.push_back(std::move(r));
    // Drops the oldest half in one go rather than one entry per request: at 20001 records, 10001
    // remain.
    if (requests_.size() > 20000) requests_.erase(requests_.begin(), requests_.begin() + 10000);
  }
  answer(address, req, res);
  const std::string type = res.get_header_value("Content-Type");
  // Large and non-JSON answers are not kept. Streamed answers have an empty body at this point.
  if (type.find("json") == std::string::npos || res.body.size() > 65536) return;
  std::lock_guard lock(mutex_);
  // Looks the record up by id, since other requests may have added or trimmed records meanwhile.
  // The search starts at the newest end, and a trimmed record is simply not found.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (it->id == id) {
      it->response = res.body;
      break;
    }
}

// The first stage that applies wins: host fault, website page, path fault, crafted answer, then
// route(). The refuse fault needs no case because such a host does not listen; envelope503 and
// malformed_catalog pass the switch and act on the JSON at the end.
void Service::answer(const std::string& address, const httplib::Request& req, httplib::Response& res) {
  Fault fault = Fault::none;
  {
    std::lock_guard lock(mutex_);
    for (auto& host : hosts_)
      if (host->address == address) fault = host->fault;
  }

  switch (fault) {
    case Fault::hang: {
      // At most 400 turns of 50 ms, so 20 seconds. Each turn looks again, so lifting the fault or
      // stopping the service frees the worker early. The sleep comes before the lock, so other
      // requests are not held up.
      for (int i = 0; i < 400 && !stopping_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex_);
        bool still = false;
        for (auto& host : hosts_) still = still || (host->address == address && host->fault == Fault::hang);
        if (!still) break;
      }
      res.status = 504;
      return;
    }
    case Fault::http502:
      res.status = 502;
      return;
    case Fault::drip: {
      // Ends when the client hangs up (the write fails), at a reset or at
      // the end of the body.
      static const std::string body = R"({"code":0,"message":"","data":{"pad":"slow network, one byte at a time"}})";
      const int resets = resets_;
      res.status = 200;
      // Not a type the server compresses: a compressor would hold the bytes back.
      res.set_chunked_content_provider("application/octet-stream", [this, resets](size_t offset, httplib::DataSink& sink) {
        // httplib calls this again after each byte with a larger offset. The text has 73 bytes, so
        // at 200 ms each it takes about 14.6 seconds. It runs after answer() has returned, which
        // is why body is static.
        if (offset >= body.size() || stopping_ || resets_ != resets) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(dripMs_.load()));
        return sink.write(body.data() + offset, 1);
      });
      return;
    }
    case Fault::html:
      res.status = 200;
      res.set_content("<!DOCTYPE html><html><body><h1>Welcome</h1></body></html>", "text/html");
      return;
    case Fault::redirect:
      // Points back at the same host, where the same fault still applies: /a leads to /moved/a,
      // then to /moved/moved/a, for as long as the fault is set.
      res.set_redirect("https://" + address + ":" + std::to_string(port_) + "/moved" + req.path, 302);
      return;
    case Fault::redirectAway:
      // What a network's login portal does: everything goes to its own page.
      res.set_redirect("http://portal.invalid/login", 302);
      return;
    default: break;
  }

  if (!startsWith(req.path, "/client-api/")) {
    if (req.path == "/favicon.ico") {
      res.status = 200;
      res.set_content("ico", "image/x-icon");
    } else if (startsWith(req.path, "/user") || req.path == "/" || req.path == "/tos" ||
               startsWith(req.path, "/checkout") || startsWith(req.path, "/auth")) {
      // Opening the checkout page counts as paying. The ten characters of "/checkout/" are cut
      // off, so "/checkout/T1" fulfils order T1.
      if (startsWith(req.path, "/checkout/")) {
        std::lock_guard lock(mutex_);
        fulfilOrder(req.path.substr(10));
      }
      res.status = 200;
      res.set_content("<html><body>Quorvex " + req.path + "</body></html>", "text/html");
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
    return;
  }

  // A shop fault for this path's next call.
  std::string pathFault;
  {
    std::lock_guard lock(mutex_);
    // A key ending in "/" stands for every path under it.
    for (auto& [key, queue] : pathFaults_) {
      // Key "/a/" matches "/a/b", while "/a" matches only itself. Each matching call uses up one
      // queued fault, and a drained queue lets later calls through normally.
      const bool hit = req.path == key || (!key.empty() && key.back() == '/' && startsWith(req.path, key));
      if (!hit || queue.empty()) continue;
      pathFault = queue.front();
      queue.erase(queue.begin());
      break;
    }
  }
  // A dropped connection: the headers go out, the body never does.
  auto drop = [&res] {
    res.status = 200;
    res.set_content_provider(
        64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
  };
  if (pathFault == "hang") {
    const int resets = resets_;
    // Up to 600 turns of 50 ms, so 30 seconds. A reset ends the wait because it changes resets_.
    for (int i = 0; i < 600 && !stopping_ && resets_ == resets; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.status = 504;
    return;
  }
  // Here nothing has been applied yet. With "apply_drop" the request goes through route() first
  // and only its answer is lost, so the client sees the same cut connection in both cases.
  if (pathFault == "drop_before") return drop();
  if (!pathFault.empty() && pathFault != "apply_drop") {
    // Needed for envelope(), whose meta() may advance the revision counters.
    std::lock_guard lock(mutex_);
    int code = 0;
    std::string message = "ok";
    json data = nullptr;
    if (pathFault == "malformed") {
      // The envelope is well formed with code 0; only the types inside data are wrong.
      data = {{"categories", "not a list"}, {"status", 42}, {"intent_id", json::array()}};
    } else if (pathFault == "quote_changed") {
      code = 1013;
      message = "报价已变化";
      data = {{"code", "QUOTE_CHANGED"}, {"actual_amount", 26.0}, {"terminal_persisted", true}};
    } else if (pathFault == "no_log_id") {
      // A success that carries no number.
      data = json::object();
    } else if (pathFault.rfind("status:", 0) == 0) {
      // Skips the seven characters of "status:", so "status:paid" answers with "paid".
      data = {{"status", pathFault.substr(7)}};
    } else if (pathFault == "stale" || pathFault == "stale_retry") {
      data = {{"status", "stale"}, {"can_retry_same_key", pathFault == "stale_retry"}};
    } else {
      // A numeric fault is the code itself: "1009" answers with code 1009. Codes 1013 and 1006
      // also carry terminal_persisted; the others leave data null.
      code = std::atoi(pathFault.c_str());
      message = code == 1009 ? "处理中" : code == 1013 ? "报价已变化" : code == 1006 ? "已拒绝" : "失败";
      if (code == 1013 || code == 1006) data = {{"terminal_persisted", true}};
    }
    const json body = envelope(code, message, data, nullptr);
    res.status = 200;
    res.set_content(body.dump(), "application/json; charset=utf-8");
    return;
  }

  std::optional<CraftedAnswer> crafted;
  {
    std::lock_guard lock(mutex_);
    // Matches the exact path and is not used up, unlike a path fault. The copy lets a large answer
    // be built without holding mutex_.
    if (auto it = crafted_.find(req.path); it != crafted_.end()) crafted = it->second;
  }
  if (crafted) {
    res.status = 200;
    if (crafted->kind == "deep") {
      // Depth 3 gives [[[]]] as data.
      const auto depth = static_cast<size_t>(crafted->depth);
      res.set_content(R"({"code":0,"message":"","data":)" + std::string(depth, '[') +
                          std::string(depth, ']') + "}",
                      "application/json");
    } else if (crafted->kind == "padded") {
      const std::string head = R"({"code":0,"message":"","data":{"pad":")";
      const std::string tail = R"("}})";
      const auto wanted = static_cast<size_t>(crafted->bytes);
      // Head and tail take 41 bytes together, so 100 wanted bytes need 59 of padding. A smaller
      // wish than 41 still gives the complete 41-byte JSON.
      const size_t pad = wanted > head.size() + tail.size() ? wanted - head.size() - tail.size() : 0;
      // Letters that hardly compress: the answer stays as large on the wire.
      const auto letter = [](size_t at) {
        // Depends on the position alone, so the streamed and the plain form carry the same padding
        // wherever chunks are cut.
        return char('a' + ((static_cast<uint64_t>(at) * 2654435761u) >> 16) % 26);
      };
      if (!crafted->chunked) {
        std::string padding(pad, 'x');
        for (size_t i = 0; i < pad; ++i) padding[i] = letter(i);
        res.set_content(head + padding + tail, "application/json");
      } else {
        // No declared length: the client learns the size only while reading.
        const size_t total = head.size() + pad + tail.size();
        // The provider runs after answer() has returned, so everything it needs is captured by
        // value.
        res.set_chunked_content_provider(
            "application/json",
            [head, tail, pad, total, letter](size_t offset, httplib::DataSink& sink) {
              if (offset >= total) {
                sink.done();
                return true;
              }
              // 64 KiB at a time: a total of 100000 bytes goes out as 65536 and then 34464. A
              // chunk may span head, padding and tail, so the loop below picks the source for each
              // position.
              std::string chunk(std::min<size_t>(64 * 1024, total - offset), 'x');
              for (size_t i = 0; i < chunk.size(); ++i) {
                const size_t at = offset + i;
                if (at < head.size())
                  chunk[i] = head[at];
                else if (at >= head.size() + pad)
                  chunk[i] = tail[at - head.size() - pad];
                else
                  chunk[i] = letter(at - head.size());
              }
              return sink.write(chunk.data(), chunk.size());
            });
      }
    } else if (crafted->text.size() > kCompressedAnswerLimit) {
      // Served as the double's own answers are, which the server does not
      // compress: its brotli at full quality took 13 s for a 12 MB profile.
      res.set_content(crafted->text, "application/json; charset=utf-8");
    } else {
      res.set_content(crafted->text, "application/json");
    }
    return;
  }

  int httpStatus = 200;
  json body;
  {
    std::lock_guard lock(mutex_);
    if (fault == Fault::envelope503) {
      body = envelope(503, "Service Unavailable", nullptr, nullptr);
    } else {
      body = route(address, req, httpStatus);
      if (fault == Fault::malformedCatalog) {
        // Replaces the catalog after route() has run. Its version is above the current one, and
        // site_urls holds a number and a bare word.
        body["meta"]["endpoint_catalog"] = {
            {"version", catalogVersion_ + 100}, {"ttl_seconds", 86400}, {"site_urls", {42, "x"}}};
      }
    }
    if (!requests_.empty()) {
      // Notes the code on the newest record of this host and path that has no verdict yet. Answers
      // that returned earlier do not reach this step.
      for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->host == address && it->path == req.path && it->verdict.empty()) {
          it->verdict = std::to_string(body.value("code", -1));
          break;
        }
    }
  }
  if (pathFault == "apply_drop") return drop();
  res.status = httpStatus;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// The pointer leads into users_ itself, so changes through it last. Null when the id is unknown.
User* Service::userById(int id) {
  for (auto& u : users_)
    if (u.id == id) return &u;
  return nullptr;
}

// Safe to repeat: an unknown or already fulfilled order changes nothing. An order with an intent
// is one part of a split payment, and the plan is extended only when the parts reach the target.
// With 60.00 paid of 100.00, an order of 40.00 gives 6000 + 4000 = 10000 and completes the intent.
void Service::fulfilOrder(const std::string& tradeno) {
  auto it = orders_.find(tradeno);
  if (it == orders_.end() || it->second["status"] == "fulfilled") return;
  it->second["status"] = "fulfilled";
  if (!it->second.contains("intent")) return;
  it->second["applied"] = true;  // a chunk applies nothing on its own
  auto intent = intents_.find(it->second["intent"].get<std::string>());
  if (intent == intents_.end()) return;
  json& in = intent->second;
  // Sums are done in whole hundredths. Rounding is needed because 0.29 * 100 is slightly below 29
  // as a double and would be cut to 28.
  const long long paid = std::llround(in["paid_amount"].get<double>() * 100) +
                         std::llround(it->second["amount"].get<double>() * 100);
  const long long target = std::llround(in["target_amount"].get<double>() * 100);
  in["paid_amount"] = paid / 100.0;
  // Paying more than the target leaves 0 remaining, not a negative amount.
  in["remaining_amount"] = std::max(0LL, target - paid) / 100.0;
  in["paid_count"] = in["paid_count"].get<long long>() + 1;
  in["pending_tradeno"] = "";
  if (paid < target) return;
  in["status"] = "completed";
  if (User* u = userById(in["user"].get<int>())) {
    // One ledger entry for the whole target, written when the last part arrives.
    charge(*u, "split", target, intent->first);
    // Adds to the present expiry, so remaining days are kept.
    u->planExpire += 30LL * 86400;
    u->hasBought = true;
    // Reported through meta(), which is how a client can notice the change.
    u->subscriptionRevision++;
  }
}

// Only records the charge; amounts are in hundredths, so 26.00 is stored as 2600.
void Service::charge(const User& u, const std::string& kind, long long amountFen, const std::string& ref) {
  ledger_.push_back({{"user", u.id}, {"kind", kind}, {"amount_fen", amountFen}, {"ref", ref}});
}

// Returns an empty text and code 0 on success, otherwise the reason. A time outside the window has
// its own code, 1012; every other refusal is 1014. The nonce is stored last, so a request refused
// earlier does not use it up.
std::string Service::verifySignature(const httplib::Request& req, int& code) {
  code = 0;
  if (req.get_header_value("X-Site") != "quorvex") {
    code = 1014;
    return "X-Site must be quorvex";
  }
  const std::string ts = req.get_header_value("X-Timestamp");
  const std::string nonce = req.get_header_value("X-Nonce");
  const std::string sig = req.get_header_value("X-Signature");
  if (ts.empty() || nonce.size() != 16 || sig.size() != 64) {
    code = 1014;
    return "signature headers missing";
  }
  long long seconds = 0;
  try {
    size_t used = 0;
    seconds = std::stoll(ts, &used);
    // stoll stops quietly at the first non-digit, so "123abc" would pass as 123. The throw lands
    // in the catch below like any other bad number.
    if (used != ts.size()) throw std::invalid_argument("ts");
  } catch (...) {
    code = 1014;
    return "bad timestamp";
  }
  // The client must join the same five fields in this order, with the method in upper case.
  const std::string canonical =
      upper(req.method) + "|" + req.path + "|" + ts + "|" + nonce + "|" + md5Hex(req.body);
  if (!constantTimeEqual(hmacHex(options_.signingKey, canonical), sig)) {
    code = 1014;
    return "signature mismatch";
  }
  const long long now = nowMs();
  // With a window of 300 and the clock at 1000, a stamp of 700 passes and 699 does not.
  if (std::llabs(now / 1000 - seconds) > options_.skewWindowSeconds) {
    code = 1012;
    return "timestamp outside the window";
  }
  // Nonces are kept for twice the window, because a request stamped 300 seconds ahead stays
  // acceptable for about 600 seconds. Dropping them sooner would let it be sent again.
  for (auto it = nonces_.begin(); it != nonces_.end();)
    it = now - it->second > 2LL * options_.skewWindowSeconds * 1000 ? nonces_.erase(it) : std::next(it);
  if (!nonces_.emplace(nonce, now).second) {
    code = 1014;
    return "nonce replayed";
  }
  return {};
}

// Not a plain read: with the rising switches on, every call moves the counters. Without a user,
// the subscription, entry address and region fields are left out.
json Service::meta(const User* user) {
  json hosts = json::array();
  for (const auto& h : options_.hosts) hosts.push_back(h);
  if (risingMessages_) ++messagesRevision_;
  if (risingPolicy_) ++policyRevision_;
  json m{{"server_time", nowMs() / 1000},
         {"api_domains", hosts},
         {"app_messages_revision", messagesRevision_},
         {"failover_policy_revision", policyRevision_}};
  if (user) {
    // The rise is added on top and the user's own revision stays as it is: revision 5 is reported
    // as 6, then 7.
    m["subscription_revision"] = user->subscriptionRevision + (risingSubscription_ ? ++subscriptionRise_ : 0);
    m["entry_server_ips"] = user->entryIps;
    m["default_region"] = user->defaultRegion;
  }
  // Copied last, so an extra field can replace any field set above.
  for (auto it = extraMeta_.begin(); it != extraMeta_.end(); ++it) m[it.key()] = it.value();
  return m;
}

json Service::envelope(int code, const std::string& message, json data, const User* user) {
  return json{{"code", code}, {"message", message}, {"data", std::move(data)}, {"meta", meta(user)}};
}

User* Service::userByEmail(const std::string& email) {
  for (auto& u : users_)
    if (u.email == email) return &u;
  return nullptr;
}

// Code 1003 means no bearer header, 1002 an unknown token or a missing user, and 1001 an expired
// token. Expired tokens are not removed here, so they keep answering 1001 and not 1002.
User* Service::userByToken(const httplib::Request& req, int& code) {
  const std::string auth = req.get_header_value("authorization");
  if (!startsWith(auth, "Bearer ")) {
    code = 1003;
    return nullptr;
  }
  auto it = accessTokens_.find(auth.substr(7));
  if (it == accessTokens_.end()) {
    code = 1002;
    return nullptr;
  }
  if (it->second.second < realNowMs()) {
    code = 1001;
    return nullptr;
  }
  for (auto& u : users_)
    if (u.id == it->second.first) {
      code = 0;
      return &u;
    }
  code = 1002;
  return nullptr;
}

// Earlier tokens of the user are left alone. The access token is stored with its expiry in
// milliseconds, the refresh token without one.
std::pair<std::string, std::string> Service::issueTokens(User& user) {
  std::string access = "at_" + randomHex(24);
  std::string refresh = "rt_" + randomHex(24);
  accessTokens_[access] = {user.id, realNowMs() + options_.accessTokenTtlSeconds * 1000LL};
  refreshTokens_[refresh] = user.id;
  return {access, refresh};
}

json Service::userInfo(const User& u) const {
  return json{{"id", u.id},
              {"email", u.email},
              {"plan_name", u.planName},
              {"plan_type", u.planType},
              {"plan_expire", u.planExpire},
              {"transfer_used", u.transferUsed},
              {"transfer_total", u.transferTotal},
              {"class", u.cls},
              {"has_bought", u.hasBought},
              {"account_status", u.accountStatus},
              {"device_limit", u.deviceLimit},
              {"device_count", u.deviceCountOverride >= 0 ? u.deviceCountOverride : int(u.devices.size())},
              {"effective_device_count", u.deviceCountOverride >= 0 ? u.deviceCountOverride : int(u.devices.size())},
              {"lan_share_total", std::max(0, u.lastLanCount)},
              {"lan_share_self_count", std::max(0, u.lastLanCount)},
              {"suspend_reason", ""},
              {"invite_code", u.inviteCode},
              {"invite_num", u.inviteNum},
              {"payback_rate", 0.1}};
}

// Spaces and line breaks in these strings are YAML structure. The revision in the first line makes
// the text differ after each revision change, even if the nodes are the same.
std::string Service::subscriptionYaml(const User& u) const {
  std::ostringstream y;
  y << "# Quorvex development subscription for " << u.email << " (revision "
    << u.subscriptionRevision << ")\n";
  y << "proxies:\n";
  y << "  - name: \"香港 01\"\n    type: socks5\n    server: 127.0.0.1\n    port: "
    << options_.nodePort << "\n    udp: false\n";
  y << "  - name: \"日本 01\"\n    type: socks5\n    server: 127.0.0.1\n    port: "
    << options_.secondNodePort << "\n    udp: false\n";
  auto extraName = [](int i) {
    char name[32];
    // Counts from one, so index 0 becomes "扩展 00001".
    std::snprintf(name, sizeof name, "扩展 %05d", i + 1);
    return std::string(name);
  };
  for (int i = 0; i < options_.extraNodes; ++i)
    y << "  - name: \"" << extraName(i) << "\"\n    type: socks5\n    server: 127.0.0.1\n    port: "
      << options_.nodePort << "\n    udp: false\n";
  // A provider of its own, so what a sign-out clears of the providers is seen.
  y << "proxy-providers:\n  spare:\n    type: inline\n    payload:\n"
    << "      - name: \"新加坡 01\"\n        type: socks5\n        server: 127.0.0.1\n        port: "
    << options_.nodePort << "\n        udp: false\n";
  y << "proxy-groups:\n";
  y << "  - name: \"节点选择\"\n    type: select\n    proxies:\n      - \"香港 01\"\n      - \"日本 01\"\n";
  // Must stay directly after the first group's list, since these lines continue it.
  for (int i = 0; i < options_.extraNodes; ++i) y << "      - \"" << extraName(i) << "\"\n";
  y << "  - name: \"🇭🇰 香港\"\n    type: select\n    proxies:\n      - \"香港 01\"\n";
  if (!u.dnsServers.empty()) {
    y << "dns:\n  enable: true\n  nameserver:\n";
    for (const std::string& server : u.dnsServers) y << "    - " << server << "\n";
  }
  // The last rule names the first group, so both must be renamed together.
  y << "rules:\n  - DOMAIN-SUFFIX,local,DIRECT\n  - MATCH,节点选择\n";
  return y.str();
}

// Builds the card from the account. The large flag is not shown on it and only feeds the basis,
// where 214748364800 is 200 * 1024 * 1024 * 1024.
json Service::statusCard(const User& u) const {
  std::string planType = upper(u.planType);
  if (planType == "0") planType.clear();
  const bool large = (planType == "P" || planType.empty()) && u.hasBought && u.cls >= 3 &&
                     u.transferTotal >= 214748364800LL;
  // Yields for example "active|3|1700000000|1|P|1". A change in any of these fields gives a new
  // basis; traffic used is not among them.
  const std::string basisText = u.accountStatus + "|" + std::to_string(u.cls) + "|" +
                                std::to_string(u.planExpire) + "|" + (u.hasBought ? "1" : "0") +
                                "|" + planType + "|" + (large ? "1" : "0");
  // The card says what the account is: a demo run with an expired plan must
  // not read "active" above the block dialog.
  const bool expired = u.planExpire * 1000 < nowMs();
  // Expiry was judged by the shifted clock, so moving that clock can turn the card without
  // touching the account.
  const json primary = {
      {"key", expired ? "plan-expired" : "plan-active"},
      {"tone", expired ? "error" : "ok"},
      {"title", expired ? "套餐已过期" : "套餐有效"},
      {"lines", json::array({u.planName})},
      {"actions", json::array({{{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}}})}};
  return json{{"enabled", true},
              {"contract_version", 1},
              {"basis", sha256Hex(basisText).substr(0, 16)},
              {"max_age", 600},
              {"show_usage", true},
              {"purchase", {{"mode", u.purchaseMode}, {"path", u.purchasePath}}},
              {"primary", primary},
              {"notices", json::array()},
              {"generated_at", nowMs() / 1000}};
}

}  // namespace devservice
