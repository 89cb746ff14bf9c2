#pragma once
// The link back to the client: a Unix socket carrying one JSON message per
// line in each direction. The descriptor is read and written directly: one
// read per wake-up and one write per message, nothing queued through the
// event loop.
#include <QByteArray>
#include <QObject>
#include <functional>

#include "yaml_json.h"

class QSocketNotifier;

namespace devcore {

class LineLink : public QObject {
  Q_OBJECT
 public:
  // Inbound lines longer than maxLine bytes are dropped whole.
  explicit LineLink(qsizetype maxLine, QObject* parent = nullptr);
  ~LineLink() override;

  bool connectTo(const QString& path, int timeoutMs);
  void send(const json& message);
  // One message's text as it stands, without the line feed.
  void sendLine(std::string line);

  std::function<void(const json&)> onMessage;
  std::function<void()> onClosed;

 private:
  void readAvailable();
  void flushBacklog();
  void closeLink();
  void takeLines();
  void handleLine(QByteArray line);

  int fd_ = -1;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  QByteArray backlog_;  // what the socket had no room for yet, in order
  QByteArray buffer_;
  qsizetype maxLine_;
  bool discarding_ = false;  // inside an oversized line, until its end
  bool closed_ = false;
};

}  // namespace devcore
