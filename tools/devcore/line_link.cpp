#include "line_link.h"

#include "diag.h"

namespace devcore {

LineLink::LineLink(qsizetype maxLine, QObject* parent) : QObject(parent), maxLine_(maxLine) {
  connect(&socket_, &QLocalSocket::readyRead, this, &LineLink::readAvailable);
  connect(&socket_, &QLocalSocket::disconnected, this, [this] {
    readAvailable();
    // Text left without a line end is still a message.
    if (!buffer_.isEmpty() && !discarding_) handleLine(std::exchange(buffer_, {}));
    if (onClosed) onClosed();
  });
}

bool LineLink::connectTo(const QString& path, int timeoutMs) {
  socket_.connectToServer(path);
  if (!socket_.waitForConnected(timeoutMs)) {
    diag("cannot connect to " + path.toStdString() + ": " + socket_.errorString().toStdString());
    return false;
  }
  return true;
}

void LineLink::send(const json& message) {
  if (socket_.state() != QLocalSocket::ConnectedState) return;
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  socket_.write(line.data(), static_cast<qint64>(line.size()));
  // Out now, not when the event loop next runs: whatever the handler does
  // after answering (freeing what it built) stays off the peer's wait.
  socket_.flush();
}

void LineLink::readAvailable() {
  buffer_.append(socket_.readAll());
  while (true) {
    qsizetype end = -1;
    for (qsizetype i = 0; i < buffer_.size(); ++i) {
      if (buffer_[i] == '\n' || buffer_[i] == '\r') {
        end = i;
        break;
      }
    }
    if (end < 0) break;
    QByteArray line = buffer_.left(end);
    qsizetype skip = end + 1;
    if (buffer_[end] == '\r' && skip < buffer_.size() && buffer_[skip] == '\n') ++skip;
    buffer_.remove(0, skip);
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    if (line.size() > maxLine_) {
      diag("dropped an inbound line of " + std::to_string(line.size()) + " bytes (limit " +
           std::to_string(maxLine_) + ")");
      continue;
    }
    handleLine(std::move(line));
  }
  if (!discarding_ && buffer_.size() > maxLine_) {
    diag("dropping an inbound line longer than " + std::to_string(maxLine_) + " bytes");
    discarding_ = true;
  }
  if (discarding_) buffer_.clear();
}

void LineLink::handleLine(QByteArray line) {
  line = line.trimmed();
  if (line.isEmpty()) return;
  json message = json::parse(line.constBegin(), line.constEnd(), nullptr, false);
  if (message.is_discarded()) {
    diag("malformed JSON line dropped (" + std::to_string(line.size()) + " bytes)");
    return;
  }
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    diag("line dropped: not a request object with a method");
    return;
  }
  if (onMessage) onMessage(message);
}

}  // namespace devcore
