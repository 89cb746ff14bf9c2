/*
 * Carries one JSON message per line in each direction over a non-blocking Unix stream socket,
 * driven by socket notifiers. Bytes read collect in a buffer that is cut into lines; a line goes
 * through a narrow fast reader or, failing that, the general parser, and then to the message
 * callback. Sending writes straight to the socket, and what does not fit waits in a backlog that a
 * write notifier drains. A send before connecting or after closing is silently dropped.
 */
#include "line_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "diag.h"

namespace devcore {

LineLink::LineLink(qsizetype maxLine, QObject* parent) : QObject(parent), maxLine_(maxLine) {}

LineLink::~LineLink() {
  if (fd_ >= 0) ::close(fd_);
}

// Retries with a fresh socket about every 10 ms while the error is EAGAIN or EINTR and time is
// left. The clock is checked after a failed try, so a timeout of 0 still makes one attempt. The
// wait blocks the calling thread.
bool LineLink::connectTo(const QString& path, int timeoutMs) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, since sun_path keeps a closing NUL, which the zeroed addr
  // supplies. With the 108 bytes Linux gives it, a name of 107 bytes fits.
  if (static_cast<std::size_t>(name.size()) >= sizeof(addr.sun_path)) {
    diag("cannot connect to " + path.toStdString() + ": path too long");
    return false;
  }
  std::memcpy(addr.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  QElapsedTimer waited;
  waited.start();
  int error = 0;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      break;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      fd_ = fd;
      break;
    }
    // Saved first, because close() may overwrite errno.
    error = errno;
    ::close(fd);
    // A listener whose queue is full takes us a moment later.
    if ((error != EAGAIN && error != EINTR) || waited.elapsed() >= timeoutMs) break;
    QThread::msleep(10);
  }
  if (fd_ < 0) {
    diag("cannot connect to " + path.toStdString() + ": " + std::strerror(error));
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &LineLink::readAvailable);
  return true;
}

void LineLink::send(const json& message) {
  if (fd_ < 0 || closed_) return;
  // Invalid UTF-8 is replaced in the output; the default handler would throw.
  sendLine(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void LineLink::sendLine(std::string line) {
  if (fd_ < 0 || closed_) return;
  line += '\n';
  // Older bytes still wait, so this line queues behind them; written now, it would land inside an
  // unfinished message.
  if (!backlog_.isEmpty()) {
    backlog_.append(line.data(), static_cast<qsizetype>(line.size()));
    return;
  }
  // Out now, not when the event loop next runs: whatever the handler does
  // after answering (freeing what it built) stays off the peer's wait.
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return;  // the client went away; the read side reports the end
  }
  if (sent == line.size()) return;
  // Keeps just the unsent tail: if 300 of 1000 bytes went out, 700 wait here.
  backlog_ = QByteArray(line.data() + sent, static_cast<qsizetype>(line.size() - sent));
  if (!writable_) {
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, &LineLink::flushBacklog);
  }
  writable_->setEnabled(true);
}

void LineLink::flushBacklog() {
  while (!backlog_.isEmpty()) {
    const ssize_t n =
        ::send(fd_, backlog_.constData(), static_cast<std::size_t>(backlog_.size()), MSG_NOSIGNAL);
    if (n > 0) {
      backlog_.remove(0, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    backlog_.clear();  // the client went away
    break;
  }
  // A socket with room stays writable, so a notifier left on with an empty backlog would fire
  // without pause.
  writable_->setEnabled(false);
}

void LineLink::readAvailable() {
  if (closed_) return;
  char chunk[65536];
  bool atEnd = false;
  while (true) {
    const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
    if (n > 0) {
      buffer_.append(chunk, n);
      takeLines();
      // A short read means the socket was drained. Later data, or the end of the stream, wakes the
      // notifier again.
      if (static_cast<std::size_t>(n) < sizeof(chunk)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    atEnd = true;
    break;
  }
  if (atEnd) closeLink();
}

// Sets closed_ before the leftover text is handled, so an answer to that last message is dropped.
// onClosed runs after it.
void LineLink::closeLink() {
  closed_ = true;
  readable_->setEnabled(false);
  if (writable_) writable_->setEnabled(false);
  // Text left without a line end is still a message.
  if (!buffer_.isEmpty() && !discarding_) handleLine(std::exchange(buffer_, {}));
  if (onClosed) onClosed();
}

// Cuts buffer_ at LF, CR or CRLF and keeps the unfinished rest. For "abc\r\ndef" the end is 3, the
// next start is 5, and "def" stays for the next read.
void LineLink::takeLines() {
  qsizetype start = 0;
  while (true) {
    qsizetype end = -1;
    // Read through a constant view: indexing the buffer itself checks for
    // a shared copy at every byte.
    const char* bytes = buffer_.constData();
    for (qsizetype i = start; i < buffer_.size(); ++i) {
      if (bytes[i] == '\n' || bytes[i] == '\r') {
        end = i;
        break;
      }
    }
    if (end < 0) break;
    QByteArray line = buffer_.sliced(start, end - start);
    qsizetype skip = end + 1;
    // If a read ends between CR and LF, the LF later ends an empty line, which handleLine()
    // ignores.
    if (buffer_[end] == '\r' && skip < buffer_.size() && buffer_[skip] == '\n') ++skip;
    start = skip;
    // This end belongs to the oversized line, so the text before it is dropped and normal reading
    // resumes after it.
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
    if (closed_) return;
  }
  buffer_.remove(0, start);
  // A line can pass the limit before its end arrives. Clearing the buffer on each read until then
  // keeps it from growing with the line.
  if (!discarding_ && buffer_.size() > maxLine_) {
    diag("dropping an inbound line longer than " + std::to_string(maxLine_) + " bytes");
    discarding_ = true;
  }
  if (discarding_) buffer_.clear();
}

namespace {

// Reads the small frame every plain call is written as,
// {"method":"…","data":…,"id":"…"} with short ASCII texts and a literal or
// text as data, without the general parser. Anything else is left to it.
class FlatRequest {
 public:
  explicit FlatRequest(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Matches this exact key order and spacing up to the last byte. out is assigned only after a
  // full match, so a failed try leaves it untouched for the general parser.
  bool read(json& out) {
    std::string_view method, id;
    json data;
    if (!take(R"({"method":)") || !text(method) || !take(R"(,"data":)") || !value(data) ||
        !take(R"(,"id":)") || !text(id) || !take("}") || at_ != end_)
      return false;
    out = json::object();
    out["method"] = std::string(method);
    out["data"] = std::move(data);
    out["id"] = std::string(id);
    return true;
  }

 private:
  bool take(std::string_view part) {
    if (static_cast<std::size_t>(end_ - at_) < part.size() ||
        std::string_view(at_, part.size()) != part)
      return false;
    at_ += part.size();
    return true;
  }
  // Printable ASCII without escapes; anything else goes to the parser.
  bool text(std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* begin = ++at_;
    while (at_ != end_ && *at_ != '"') {
      const auto c = static_cast<unsigned char>(*at_);
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    out = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
    ++at_;
    return true;
  }
  bool value(json& out) {
    std::string_view plain;
    if (take("null")) {
      out = nullptr;
    } else if (take("true")) {
      out = true;
    } else if (take("false")) {
      out = false;
    } else if (text(plain)) {
      out = std::string(plain);
    } else {
      return false;
    }
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

void LineLink::handleLine(QByteArray line) {
  line = line.trimmed();
  if (line.isEmpty()) return;
  json message;
  if (FlatRequest(std::string_view(line.constData(), static_cast<std::size_t>(line.size())))
          .read(message)) {
    if (onMessage) onMessage(message);
    return;
  }
  message = json::parse(line.constBegin(), line.constEnd(), nullptr, false);
  if (message.is_discarded()) {
    diag("malformed JSON line dropped (" + std::to_string(line.size()) + " bytes)");
    return;
  }
  // Only the method is checked here; data and id may be missing or of another type when onMessage
  // gets the object.
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    diag("line dropped: not a request object with a method");
    return;
  }
  if (onMessage) onMessage(message);
}

}  // namespace devcore
