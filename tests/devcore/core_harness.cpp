/*
 * Runs the core binary as a child process and exchanges JSON messages with it, one per line, over
 * a local socket on which the harness listens and the core connects. A request carries an id made
 * here, and its answer is found by that id; events have an empty id. Both kinds share one stream,
 * so whoever waits for one message parks the others in pending_ for a later call. start() has to
 * succeed before anything is sent. A small second class supplies a loopback port that refuses
 * connections.
 */
#include "core_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <stdexcept>

namespace devcore::test {

// The environment is a copy that start() hands to the process, so changes have to be made before
// that. The home directory is created here because writeHomeFile() creates files but no
// directories.
CoreHarness::CoreHarness() : env_(QProcessEnvironment::systemEnvironment()) {
  QDir().mkpath(home());
}

CoreHarness::~CoreHarness() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

bool CoreHarness::start(int connectTimeoutMs) {
  const QString path = dir_.path() + "/core.sock";
  // Listening comes first, since the core is given the path to connect to as it starts.
  if (!server_.listen(path)) return false;
  process_.setProcessEnvironment(env_);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(DEVCORE_BINARY, {path});
  if (!process_.waitForStarted(5000)) return false;
  pid_ = process_.processId();
  if (!server_.waitForNewConnection(connectTimeoutMs)) return false;
  link_ = server_.nextPendingConnection();
  return link_ != nullptr;
}

bool CoreHarness::startInitialized(const std::string& configYaml) {
  if (!start()) return false;
  // The payload is dumped to text first, so data travels as a string that itself holds JSON.
  auto init = call("initClash", json{{"home-dir", home().toStdString()}, {"version", 1}}.dump());
  if (!init || (*init)["data"] != true) return false;
  if (configYaml.empty()) return true;
  // The setupConfig request carries no configuration text, so the file has to be in place before
  // it. An empty string as the answer's data means success.
  writeHomeFile("config.yaml", configYaml);
  auto setup = call("setupConfig", json{{"selected-map", json::object()}, {"test-url", ""}}.dump());
  return setup && (*setup)["data"] == "";
}

void CoreHarness::writeHomeFile(const QString& name, const std::string& text) {
  QFile file(home() + "/" + name);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(text.data(), static_cast<qint64>(text.size()));
}

void CoreHarness::sendRaw(const QByteArray& line) {
  sendBytes(line + "\n");
}

void CoreHarness::sendBytes(const QByteArray& bytes) {
  link_->write(bytes);
  link_->flush();
}

std::string CoreHarness::send(const std::string& method, const json& data) {
  json request = json::object();
  request["method"] = method;
  request["data"] = data;
  // The counter runs across all methods, so a first initClash gets "initClash#1" and a following
  // setupConfig "setupConfig#2".
  request["id"] = method + "#" + std::to_string(++counter_);
  sendRaw(QByteArray::fromStdString(request.dump()));
  return request["id"].get<std::string>();
}

std::optional<json> CoreHarness::readMessage(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    const qsizetype nl = buffer_.indexOf('\n');
    if (nl >= 0) {
      QByteArray line = buffer_.left(nl);
      // Bytes after the newline stay for the next call, as one read can bring several lines or
      // part of one.
      buffer_.remove(0, nl + 1);
      return json::parse(line.toStdString());
    }
    if (deadline.hasExpired() || !link_ || link_->state() != QLocalSocket::ConnectedState) {
      // One last read on timeout or a closed link, so that complete lines sent before the end are
      // still returned.
      if (link_) buffer_ += link_->readAll();
      if (buffer_.indexOf('\n') >= 0) continue;
      return std::nullopt;
    }
    // Waits in slices of at most 100 ms, then looks at the buffer, the deadline and the link
    // again.
    if (link_->waitForReadyRead(
            static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)))) {
      buffer_ += link_->readAll();
    }
  }
}

std::optional<json> CoreHarness::call(const std::string& method, const json& data, int timeoutMs) {
  return awaitId(send(method, data), timeoutMs);
}

std::optional<json> CoreHarness::awaitId(const std::string& id, int timeoutMs) {
  // The answer may have been read already while another message was awaited.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)["id"] == id) {
      json found = *it;
      pending_.erase(it);
      return found;
    }
  }
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    auto message = readMessage(static_cast<int>(deadline.remainingTime()));
    if (!message) break;
    if ((*message)["id"] == id) return message;
    pending_.push_back(*message);
  }
  return std::nullopt;
}

json CoreHarness::ask(const std::string& method, const json& data, int timeoutMs) {
  auto result = call(method, data, timeoutMs);
  if (!result) throw std::runtime_error("no answer to " + method);
  return (*result)["data"];
}

std::optional<json> CoreHarness::waitEvent(const std::string& type, int timeoutMs) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // The id is tested first because an answer's data may be a plain string, on which looking up
    // "type" would throw.
    if ((*it)["id"] == "" && (*it)["data"]["type"] == type) {
      json event = (*it)["data"];
      pending_.erase(it);
      return event;
    }
  }
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    auto message = readMessage(static_cast<int>(deadline.remainingTime()));
    if (!message) break;
    if ((*message)["id"] == "" && (*message)["data"]["type"] == type) return (*message)["data"];
    pending_.push_back(*message);
  }
  return std::nullopt;
}

bool CoreHarness::waitExit(int timeoutMs) {
  return process_.waitForFinished(timeoutMs);
}

void CoreHarness::closeLink() {
  if (link_) link_->disconnectFromServer();
}

bool CoreHarness::linkOpen() const {
  return link_ && link_->state() == QLocalSocket::ConnectedState;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address has port 0, so the system picks a free one and getsockname() tells which. The
  // socket is bound but never listens: connecting to the port is refused while it stays reserved.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace devcore::test
