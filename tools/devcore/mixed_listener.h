#pragma once
// The mixed port: HTTP proxy (absolute-URI requests and CONNECT) and SOCKS5
// (no authentication, CONNECT) on one TCP listener, told apart by the first
// byte. Every tunnel is routed by the router and tracked.
#include <QHostAddress>
#include <QTcpServer>
#include <functional>
#include <string>
#include <vector>

#include "dialer.h"
#include "tracker.h"

namespace devcore {

struct RouteDecision {
  enum class Action { Direct, Proxy, Reject, Unsupported };
  Action action = Action::Direct;
  Upstream upstream;
  std::vector<std::string> chains;  // outermost last, e.g. ["node", "Proxy"]
  std::string rule;
  std::string rulePayload;
  std::string nodeType;  // for Unsupported: the node type this core cannot speak
};

struct ListenerHooks {
  std::function<RouteDecision(const std::string& host, int port)> route;
  std::function<void(const TrackedConnection&)> opened;
  std::function<void(const std::string& level, const std::string& text)> log;
  // Whether a peer is served at all; every peer when unset.
  std::function<bool(const QHostAddress& peer)> admits;
};

class MixedListener : public QObject {
  Q_OBJECT
 public:
  MixedListener(ConnectionTracker& tracker, ListenerHooks hooks, QObject* parent = nullptr);
  ~MixedListener() override;

  bool listen(const QHostAddress& address, quint16 port, std::string* error);
  void close();
  bool isListening() const { return server_.isListening(); }
  QHostAddress address() const { return server_.serverAddress(); }
  quint16 port() const { return server_.serverPort(); }

 private:
  ConnectionTracker& tracker_;
  ListenerHooks hooks_;
  QTcpServer server_;
};

}  // namespace devcore
