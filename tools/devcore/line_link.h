#pragma once
// The link back to the client: a Unix socket carrying one JSON message per
// line in each direction.
#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <functional>

#include "yaml_json.h"

namespace devcore {

class LineLink : public QObject {
  Q_OBJECT
 public:
  // Inbound lines longer than maxLine bytes are dropped whole.
  explicit LineLink(qsizetype maxLine, QObject* parent = nullptr);

  bool connectTo(const QString& path, int timeoutMs);
  void send(const json& message);

  std::function<void(const json&)> onMessage;
  std::function<void()> onClosed;

 private:
  void readAvailable();
  void handleLine(QByteArray line);

  QLocalSocket socket_;
  QByteArray buffer_;
  qsizetype maxLine_;
  bool discarding_ = false;  // inside an oversized line, until its end
};

}  // namespace devcore
