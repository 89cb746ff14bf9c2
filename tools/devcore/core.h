#pragma once
// The core's side of the link: one handler per action of the catalogue, the
// loaded configuration with its selections and delay history, the mixed
// listener, connections, traffic, log subscription and providers.
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "config.h"
#include "mixed_listener.h"
#include "providers.h"
#include "rules.h"
#include "script.h"
#include "tracker.h"

namespace devcore {

class LineLink;

class Core : public QObject {
  Q_OBJECT
 public:
  Core(LineLink& link, TestScript script, QObject* parent = nullptr);
  ~Core() override;

  void handle(const json& request);

  // Hand-off versions the core consumes and vault descriptor versions it
  // reads, as the capability handshake announces them.
  json capabilities() const;

 private:
  using Reply = std::function<void(json data, int code)>;

  void dispatch(const std::string& method, const json& data, Reply reply);
  void answer(const json& method, const json& id, const json& data, int code);

  // actions
  void initClash(const json& data, Reply reply);
  void getIsInit(const json& data, Reply reply);
  void validateConfig(const json& data, Reply reply);
  void getConfig(const json& data, Reply reply);
  void setupConfig(const json& data, Reply reply);
  void updateConfig(const json& data, Reply reply);
  void getProxies(Reply reply);
  void changeProxy(const json& data, Reply reply);
  void asyncTestDelay(const json& data, Reply reply);
  void startListener(Reply reply);
  void stopListener(Reply reply);
  void getExternalProviders(Reply reply);
  void getExternalProvider(const json& data, Reply reply);
  void updateExternalProvider(const json& data, Reply reply);
  void sideLoadExternalProvider(const json& data, Reply reply);
  void updateGeoData(const json& data, Reply reply);
  void deleteFile(const json& data, Reply reply);
  void getRuntimeSnapshot(Reply reply);

  // Reads the YAML text a path or a vault descriptor points at.
  struct Source {
    bool ok = false;
    std::string text;
    std::string error;  // plain text, or a "@vault:v1:envelope:..." answer
  };
  Source readSource(const json& data);
  std::string applyConfig(CoreConfig config, const json& params);

  // members of a group, its provider proxies included
  std::vector<std::string> membersOf(const std::string& group) const;
  std::string nowOf(const std::string& group) const;
  bool isGroup(const std::string& name) const;
  const ProxyNode* findNode(const std::string& name) const;
  std::string currentMode() const;
  // depth: how many dialer-proxy hops led here (a loop ends in a reject).
  RouteDecision routeFor(const std::string& target, int depth = 0) const;
  RouteDecision route(const std::string& host, int port) const;
  json proxyJson(const std::string& name) const;
  // The same with the name already looked up (group declaration, node).
  json proxyJson(const std::string& name, bool group, const ProxyGroupDecl* decl,
                 const ProxyNode* node) const;
  void recordDelay(const std::string& name, int delay);
  void testDelay(const std::string& name, const std::string& url, int timeoutMs,
                 std::function<void(int)> done);
  void healthCheckGroups();
  // Health probes run a few at a time: a check of every member at once gave
  // the event loop one timer per member, and its timer list is sorted.
  void pumpHealthChecks();

  bool rebindListener(std::string* error);
  // Whether the mixed port serves this peer: loopback only unless shared.
  bool admitsPeer(const QHostAddress& peer) const;
  void pushEvent(const std::string& type, json data);
  void log(const std::string& level, const std::string& text);

  LineLink& link_;
  TestScript script_;
  QNetworkAccessManager net_;
  QElapsedTimer uptime_;
  // getMemory answers from this, read from /proc at most once a second.
  long long rssBytes_ = 0;
  QElapsedTimer rssAge_;

  bool init_ = false;
  std::string homeDir_;
  int version_ = 0;
  std::optional<CoreConfig> config_;
  // The configuration a setup replaced, freed once the answer is out.
  std::optional<CoreConfig> retired_;
  // updateConfig values that hold over the file until the next setup
  std::optional<int> portOverride_;
  std::optional<bool> allowLanOverride_;
  std::optional<std::string> modeOverride_;
  std::optional<std::string> logLevelOverride_;
  json runtimeSettings_ = json::object();

  std::map<std::string, std::string> selected_;  // the user's choices
  std::map<std::string, std::string> autoNow_;   // health-check picks of automatic groups
  std::map<std::string, std::deque<json>> history_;
  std::map<std::string, int> lastDelay_;
  struct HealthProbe {
    std::string member;
    std::string url;
    std::function<void(int)> done;
  };
  static constexpr int kHealthParallel = 32;
  std::deque<HealthProbe> healthQueue_;
  int healthInFlight_ = 0;
  bool pumpingHealth_ = false;
  std::string testUrl_ = "https://www.gstatic.com/generate_204";
  RuleMatcher matcher_;

  // fences of changeProxy: the core epoch, and per selection session the
  // newest sequence taken per group and the floor set by setupConfig
  std::string epoch_;
  std::map<std::string, std::map<std::string, long long>> fenceSeq_;
  std::map<std::string, long long> fenceFloor_;
  // newest hand-off generation consumed per client session
  std::map<std::string, long long> handoffGen_;
  // hand-off files already taken: a one-time key is never used twice
  std::set<std::string> consumedPacks_;
  // QUORVEX_DEVCORE_NO_HANDOFF: a core that predates hand-off descriptors
  bool handoffSupported_ = true;

  ConnectionTracker tracker_;
  std::unique_ptr<MixedListener> listener_;
  bool listenerWanted_ = false;
  ProviderRegistry providers_;
  bool logging_ = false;
};

}  // namespace devcore
