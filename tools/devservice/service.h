#pragma once
// The service double: several HTTPS hosts on loopback addresses sharing one
// port, each with its own fault mode, one in-memory service state behind
// them, and a plain-HTTP control API on 127.0.0.1 for tests.
#include <httplib.h>

#include <atomic>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "certs.h"

namespace devservice {

using json = nlohmann::ordered_json;

// drip: the answer's headers, then its body one byte every dripMs (a slow
// or stalling network), until the client gives up.
enum class Fault { none, refuse, hang, http502, envelope503, html, malformedCatalog, redirect, redirectAway, drip };
const char* faultName(Fault f);

// The two demo lines' node ports of the last run kept in <folder>/state.json
// (0 where none was kept). A second run listens there again, so the
// profiles the client kept from the first run still reach their nodes.
std::array<int, 2> keptNodePorts(const std::string& folder);
bool parseFault(const std::string& text, Fault& out);

struct Options {
  std::vector<std::string> hosts;
  // The addresses the server certificate names; empty: every host. A host
  // left out answers with a certificate for another name.
  std::vector<std::string> certificateHosts;
  int port = 0;
  int controlPort = 0;
  // Each demo line has a node of its own: "香港 01" on nodePort, "日本 01"
  // on secondNodePort.
  int nodePort = 0;
  int secondNodePort = 0;
  std::string folder;
  std::string signingKey;
  int skewWindowSeconds = 300;
  int accessTokenTtlSeconds = 3600;
  std::map<std::string, Fault> initialFaults;
  // Keeps the accounts and their sessions in <folder>/state.json across
  // runs, so that a returning user of the local run stays signed in.
  bool keepState = false;
  // The demo account's status at start ("active", "expired", "disabled",
  // "traffic_exhausted") and how many user/info answers pass before an
  // expired plan renews (-1: never).
  std::string demoStatus = "active";
  int demoRenewAfterInfo = -1;
  // The failover policy starts on for the two demo lines, each the other's
  // fallback, probed at the double's own /generate_204 (the local run's).
  bool failoverOn = false;
  // More nodes in the demo subscription ("扩展 00001" …, all on nodePort, in
  // "节点选择"), for runs with a large group.
  int extraNodes = 0;
};

struct User {
  int id = 0;
  std::string email;
  std::string password;
  bool twoFactor = false;
  std::string gaCode = "123456";
  std::string inviteCode;
  int inviteNum = 0;
  std::string planName = "Pro 月付";
  std::string planType = "P";
  int cls = 3;
  long long planExpire = 0;
  long long transferUsed = 0;
  long long transferTotal = 100LL * 1024 * 1024 * 1024;
  bool hasBought = true;
  std::string accountStatus = "active";
  int deviceLimit = 5;
  std::set<std::string> devices;
  long long subscriptionRevision = 1;
  std::vector<std::string> entryIps;
  // Set: the subscription carries a DNS block with these name servers.
  std::vector<std::string> dnsServers;
  std::string defaultRegion = "香港";
  long long balanceFen = 0;
  int lastLanCount = -1;
  // The signed-in device count the account reports (-1: its sign-ins).
  int deviceCountOverride = -1;
  std::string csSession;
  // The status card's purchase rule: "in_app", "web" or "none".
  std::string purchaseMode = "in_app";
  std::string purchasePath = "/user/shop";
  // A blocked plan renews once this many more user/info answers went out
  // unchanged (-1: no renewal waits).
  int renewAfterInfo = -1;
};

// A crafted answer that replaces a path's real one (for hostile-service
// tests): a body nested `depth` deep, an envelope padded to `bytes` (sent
// with its length or, chunked, without), or a literal text.
struct CraftedAnswer {
  std::string kind;  // "deep", "padded" or "text"
  long long depth = 0;
  long long bytes = 0;
  bool chunked = false;
  std::string text;
};

struct Recorded {
  std::string host;
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  json headers;  // the headers the client chose (x-*, authorization, content-type)
  std::string verdict;
  long long atMs = 0;
  long long id = 0;
  // The JSON answer's text (small answers only), so a test can tell the
  // texts the service sent from the client's own.
  std::string response;
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();
  // Binds everything and writes service.json; false on failure (logged).
  bool start();
  void waitForStop();
  void stop();
  // Stops or restarts one demo line's node (0: "香港 01", 1: "日本 01");
  // answers whether the node is in the asked state.
  void setNodeControl(std::function<bool(int node, bool running)> control) { nodeControl_ = std::move(control); }

 private:
  struct Host {
    std::string address;
    Fault fault = Fault::none;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Stopped servers whose last connections may still be finishing.
    std::vector<std::pair<std::unique_ptr<httplib::SSLServer>, std::thread>> retired;
  };

  bool listenHost(Host& host, int port);
  // Closes the host's listening socket at once; its open connections finish
  // on their own (joined at shutdown).
  void stopHost(Host& host);
  void joinRetired(Host& host);
  void installApiRoutes(httplib::Server& server, const std::string& address);
  void installControlRoutes();
  void handle(const std::string& address, const httplib::Request& req, httplib::Response& res);
  void answer(const std::string& address, const httplib::Request& req, httplib::Response& res);
  json route(const std::string& address, const httplib::Request& req, int& httpStatus);

  // Everything below runs with mutex_ held.
  long long nowMs() const;
  json meta(const User* user);
  json envelope(int code, const std::string& message, json data, const User* user);
  std::string verifySignature(const httplib::Request& req, int& code);
  User* userByToken(const httplib::Request& req, int& code);
  User* userByEmail(const std::string& email);
  std::pair<std::string, std::string> issueTokens(User& user);
  json userInfo(const User& u) const;
  std::string subscriptionYaml(const User& u) const;
  json statusCard(const User& u) const;
  bool writeServiceFile();
  void loadState();
  void saveState();

  Options options_;
  Credentials credentials_;
  std::vector<std::unique_ptr<Host>> hosts_;
  int port_ = 0;
  httplib::Server control_;
  std::thread controlThread_;
  int controlPort_ = 0;
  std::atomic<bool> stopping_{false};
  // Raised by every reset: a path's hanging answer then ends.
  std::atomic<int> resets_{0};

  std::mutex mutex_;
  std::mutex hostsMutex_;  // starting and stopping listeners
  std::vector<User> users_;
  std::map<std::string, std::pair<int, long long>> accessTokens_;  // token -> user, expiry ms
  std::map<std::string, int> refreshTokens_;                       // token -> user
  std::map<std::string, long long> nonces_;                        // nonce -> seen ms
  std::map<std::string, std::pair<std::string, long long>> mail_;  // email|type -> code, expiry
  std::vector<Recorded> requests_;
  long long nextRequestId_ = 0;
  long long clockOffsetMs_ = 0;
  json extraMeta_ = json::object();
  long long catalogVersion_ = 1;
  long long messagesRevision_ = 1;
  long long policyRevision_ = 1;
  // Set by /__control/rising-revisions: every answer announces a newer
  // revision of these (a service whose revisions are noise).
  bool risingMessages_ = false;
  bool risingPolicy_ = false;
  bool risingSubscription_ = false;
  long long subscriptionRise_ = 0;
  // The pause between two bytes of a dripping answer.
  std::atomic<int> dripMs_{200};
  // Fields of the failover policy's answer set by /__control/failover-policy.
  json policyOverride_ = json::object();
  std::function<bool(int, bool)> nodeControl_;
  // The published app release and whether the update check lags behind it.
  json release_ = json::object();
  bool releaseLagging_ = false;
  std::map<std::string, json> orders_;
  std::map<std::string, CraftedAnswer> crafted_;  // path -> answer, until reset
  std::map<std::string, json> intents_;
  std::map<std::string, json> customPurchases_;
  // path -> the modes of its next calls, one per call (a shop fault).
  std::map<std::string, std::vector<std::string>> pathFaults_;
  // Every purchase the service applied: one entry per charge.
  std::vector<json> ledger_;
  void charge(const User& u, const std::string& kind, long long amountFen, const std::string& ref);
  // Marks an order paid; a chunk's payment counts towards its intent, which
  // applies the plan (one charge) once the last chunk is paid.
  void fulfilOrder(const std::string& tradeno);
  User* userById(int id);
  std::vector<json> uploads_;
  int nextUserId_ = 1000;
  int counter_ = 1;
};

}  // namespace devservice
