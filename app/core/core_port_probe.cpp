/*
 * Judges whether a local TCP port is taken, and by which process. A probe tries a loopback connect
 * and, when asked to and nothing answered, a short-lived bind; probes of the same port queue
 * behind one another in a map of chained tasks that prober and observer share. The observer runs
 * such probes ahead of a bind, checks an occupied finding a second time, and stores the verdict
 * under a run number, so that a run overtaken by a newer one or by a reset drops its result. The
 * process queries at the end keep no state: they match inodes of listening sockets against the
 * open descriptors of given processes.
 */
#include "core/core_port_probe.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/time.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/json/record.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

using namespace std::chrono_literals;

// Budget for a loopback connect to settle; running out of it is evidence of its own (timedOut),
// not a failure.
constexpr std::chrono::milliseconds kConnectProbeWait{100};
// Pause before an occupied port is probed again, so that a listener just shutting down is not
// taken for a lasting one.
constexpr std::chrono::milliseconds kConfirmDelay{250};
// Counted in QString units, before the ellipsis: a cut detail is 201 long.
constexpr qsizetype kDetailLimit = 200;

// A failed system call with its errno. The number is kept beside the text because the
// classification looks at both.
struct SocketError {
  int code;
  QString message;  // "<call> failed: <strerror> (OS Error: <strerror>, errno = <n>)"
};

// Takes errno as an argument, so it is captured at the call site before strerror or the string
// work can change it.
SocketError socketError(const char* call, int code) {
  const QString os = QString::fromLocal8Bit(std::strerror(code));
  return SocketError{code, QStringLiteral("%1 failed: %2 (OS Error: %2, errno = %3)")
                               .arg(QString::fromLatin1(call), os)
                               .arg(code)};
}

// Owns one descriptor and closes it on leaving scope, which covers the many early returns below.
// Copying is deleted because two owners would close the same number twice. A negative descriptor,
// from a failed socket call, is held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; the error of close(2), 0 when fine.
  int close() {
    // The member becomes -1 before the close, so the destructor does not close again a number the
    // system may have handed to another file meanwhile.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

QCoro::Task<ConnectEvidence> connectProbe(int port, std::shared_ptr<QString> detail) {
  if (port < 1 || port > 65535) {
    *detail += QStringLiteral("connect: invalid port %1; ").arg(port);
    co_return ConnectEvidence::failed;
  }
  // Declared before the notifier, so on every exit the notifier is destroyed first and does not
  // watch a closed descriptor.
  auto socket =
      std::make_shared<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  std::optional<SocketError> error;
  if (socket->get() < 0) {
    error = socketError("socket", errno);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
      co_return ConnectEvidence::reachable;
    // EINPROGRESS is the normal answer of a non-blocking connect. Another errno is final and goes
    // straight to the classification below.
    if (errno != EINPROGRESS) {
      error = socketError("connect", errno);
    } else {
      // The socket turns writable when the connect ends, well or badly. The notifier completes
      // this task then, and the budget limits the wait to 100 ms.
      Completer<> writable;
      auto notifier = std::make_shared<QSocketNotifier>(socket->get(), QSocketNotifier::Write);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                       [writable]() mutable { writable.complete(); });
      QCoro::Task<> waiting = writable.task().wait();
      QCoro::Task<BudgetResult<void>> bounded =
          withBudget<void>(std::move(waiting), kConnectProbeWait);
      BudgetResult<void> waited = co_await bounded;
      // A socket stays writable, so an enabled notifier would keep firing while the coroutine
      // carries on.
      notifier->setEnabled(false);
      if (waited.timedOut()) co_return ConnectEvidence::timedOut;
      // Writable does not mean connected: SO_ERROR holds the outcome of the attempt, 0 for a
      // connection, otherwise the errno connect would have given.
      int code = 0;
      socklen_t length = sizeof(code);
      if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
      if (code == 0) co_return ConnectEvidence::reachable;
      error = socketError("connect", code);
    }
  }
  const QString os = QString::fromLocal8Bit(std::strerror(error->code));
  // Lower-cased because the classifier searches for lower-case words and its search heeds case.
  const auto classified = classifyConnectError(error->code, (error->message + u' ' + os).toLower());
  if (classified) co_return *classified;
  *detail += QStringLiteral("connect: %1; ").arg(error->message);
  co_return ConnectEvidence::failed;
}

// Binds and listens on the wildcard address of one family, then closes again. addressInUse and
// bindable leave the detail text alone; failed adds the failing call to it, except when closing
// fails, which goes to the log.
BindEvidence bindOnce(bool ipv6, int port, QString& detail) {
  const QString host = ipv6 ? QStringLiteral("::") : QStringLiteral("0.0.0.0");
  Fd socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Sorts an error into taken or failed. The number decides first; the text "in use" catches an
  // address conflict reported under another number.
  auto fail = [&](const SocketError& e) {
    const QString os = QString::fromLocal8Bit(std::strerror(e.code));
    if (e.code == 48 || e.code == 98 || e.code == 10048 || e.code == 10013 ||
        (e.message + u' ' + os).toLower().contains(QStringLiteral("in use")))
      return BindEvidence::addressInUse;
    detail += QStringLiteral("bind: %1; ").arg(e.message);
    return BindEvidence::failed;
  };
  if (socket.get() < 0) return fail(socketError("socket", errno));
  // Lets the bind pass over connections of an earlier listener still in TIME_WAIT. On Linux a
  // socket that is listening still conflicts, so a live server is found all the same.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  int result;
  if (ipv6) {
    const int off = 0;  // one listener for both families, as a server would bind
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_any;
    result = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    result = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // The listen belongs to the test: with SO_REUSEADDR on both sides Linux can let two sockets bind
  // the same port while neither listens, and the conflict then shows only here.
  if (result != 0 || ::listen(socket.get(), 1) != 0) return fail(socketError("bind", errno));
  // Closed by hand instead of by the destructor so that the error can be seen. A listener that did
  // not close cleanly could itself hold the port, hence failed and not bindable.
  if (const int closeError = socket.close()) {
    appLog(QStringLiteral(
               "[port-probe] transient listener close failed → failed (host=%1 port=%2): %3")
               .arg(host)
               .arg(port)
               .arg(socketError("close", closeError).message));
    return BindEvidence::failed;
  }
  return BindEvidence::bindable;
}

// A bind is a plain system call here: it cannot outlast its 1 s limit.
BindEvidence bindProbe(int port, bool lanOpen, QString& detail) {
  // The loopback address alone is tried here, so a listener on another address of the machine does
  // not count as a conflict.
  if (!lanOpen) {
    // The loopback listener the core binds without LAN access.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return bindOnce(false, port, detail);
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.get(), 1) != 0) {
      const SocketError e = socketError("bind", errno);
      const QString os = QString::fromLocal8Bit(std::strerror(e.code));
      if (e.code == 98 || e.code == 48 || e.code == 10048 || e.code == 10013 ||
          (e.message + u' ' + os).toLower().contains(QStringLiteral("in use")))
        return BindEvidence::addressInUse;
      detail += QStringLiteral("bind: %1; ").arg(e.message);
      return BindEvidence::failed;
    }
    if (const int closeError = socket.close()) {
      appLog(QStringLiteral("[port-probe] transient listener close failed → failed (host=127.0.0.1 "
                            "port=%1): %2")
                 .arg(port)
                 .arg(socketError("close", closeError).message));
      return BindEvidence::failed;
    }
    return BindEvidence::bindable;
  }
  // IPv4 decides first, and anything but bindable is returned as it is. Its listener is closed
  // before the IPv6 one opens, which matters because the latter also covers IPv4 and would collide
  // with it. From IPv6 only addressInUse counts: on a machine without IPv6 that socket fails, its
  // error stays in the detail text, and the port is still bindable.
  const BindEvidence any = bindOnce(false, port, detail);
  if (any != BindEvidence::bindable) return any;
  return bindOnce(true, port, detail) == BindEvidence::addressInUse ? BindEvidence::addressInUse
                                                                    : BindEvidence::bindable;
}

// Runs connect first, then bind. A reachable port skips the bind, as something has answered there
// already; notRun then means either that or that the caller did not ask. The sample is built after
// both steps because both may add to the detail.
QCoro::Task<PortProbeSample> probeOnce(int port, bool lanOpen, bool runBind) {
  auto detail = std::make_shared<QString>();
  QCoro::Task<ConnectEvidence> connecting = connectProbe(port, detail);
  const ConnectEvidence connect = co_await connecting;
  BindEvidence bind = BindEvidence::notRun;
  if (runBind && connect != ConnectEvidence::reachable) bind = bindProbe(port, lanOpen, *detail);
  PortProbeSample sample{connect, bind, *detail};
  if (connect == ConnectEvidence::failed || bind == BindEvidence::failed)
    appLog(QStringLiteral("[port-probe] port=%1 sample degraded: %2").arg(port).arg(sample.text()));
  co_return sample;
}

// Queues probes of one port so that the listener one of them opens is not mistaken by the next for
// a foreign server. Different ports do not wait for each other. The map is held by shared pointer
// and so outlives its prober while a probe is suspended.
QCoro::Task<PortProbeSample> probeInLine(std::shared_ptr<QHash<int, SharedTask<>>> chains, int port,
                                         bool lanOpen, bool runBind) {
  // Reading the old tail and putting in the new one happen with no suspension between them, so
  // callers line up in call order. With probes A and B on port 7890, B finds A's entry, replaces
  // it with its own and waits for A.
  const SharedTask<> previous = chains->value(port, SharedTask<>::ready());
  Completer<> done;
  const SharedTask<> mine = done.task();
  chains->insert(port, mine);
  co_await previous;  // a chain entry never fails
  std::optional<PortProbeSample> sample;
  // An exception becomes a failed sample, so the steps below still run; were it to escape, the
  // probes queued behind this one would wait on an entry nobody completes.
  try {
    QCoro::Task<PortProbeSample> probing = probeOnce(port, lanOpen, runBind);
    sample = co_await probing;
  } catch (const std::exception& e) {
    sample = PortProbeSample{ConnectEvidence::failed, BindEvidence::notRun,
                             QStringLiteral("connect: %1; ").arg(QString::fromUtf8(e.what()))};
  }
  // Removed only while still the tail. In the example above A finds B's entry and leaves it; B
  // finds its own and removes it, so the map does not grow with ports used once.
  if (chains->value(port).sameAs(mine)) chains->remove(port);
  done.complete();
  co_return *sample;
}

}  // namespace

// One line for the log; the detail part is left out when there is nothing to tell.
QString PortProbeSample::text() const {
  QString out = QStringLiteral("connect=%1 bind=%2").arg(memberName(connect), memberName(bind));
  if (!detail.isEmpty()) out += QStringLiteral(" detail=") + detail;
  return out;
}

// Maps a connect error to refused or timedOut, or to nothing when it is neither. Code 111 gives
// refused whatever the text says; a missing code becomes 0, which is in neither list, so the text
// alone decides. The message must be lower case already.
std::optional<ConnectEvidence> classifyConnectError(std::optional<int> code,
                                                    const QString& message) {
  const int c = code.value_or(0);
  if (c == 61 || c == 111 || c == 1225 || c == 10061 || message.contains(QStringLiteral("refused")))
    return ConnectEvidence::refused;
  if (c == 60 || c == 110 || c == 10060 || message.contains(QStringLiteral("timed out")) ||
      message.contains(QStringLiteral("timeout")))
    return ConnectEvidence::timedOut;
  return std::nullopt;
}

// The map is created here once and shared from then on, never replaced, so holders of the pointer
// see the same queues.
PortProber::PortProber() : chains_(std::make_shared<QHash<int, SharedTask<>>>()) {}

QCoro::Task<PortProbeSample> PortProber::probe(int port, bool lanOpen, bool runBind) {
  return probeInLine(chains_, port, lanOpen, runBind);
}

// Hands out the queues themselves, letting the observer's probes take their turn with those
// started through probe().
std::shared_ptr<QHash<int, SharedTask<>>> PortProber::chains() const {
  return chains_;
}

// --- observation -------------------------------------------------------------

QString verdictText(const std::optional<bool>& verdict) {
  // No verdict is a third state: the probes could not tell, which must not read as free.
  if (!verdict) return QStringLiteral("unknown");
  return *verdict ? QStringLiteral("occupied") : QStringLiteral("free");
}

namespace {

// The observation time as the summary gives it: wall-clock digits with
// milliseconds and no zone; an unset time is the empty text.
struct ObservedAtCodec {
  static Json write(const QDateTime& at) {
    return Json(at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  }
};

// What an observation shows of itself; the write-skip fields belong to the
// system-proxy writer, which has not skipped anything when this is made.
struct ObservationSummary {
  int schemaVersion = 1;
  int observationId = 0;
  int observedPort = 0;
  QString preBindVerdict;
  ConnectEvidence connectEvidence = ConnectEvidence::failed;
  BindEvidence bindEvidence = BindEvidence::notRun;
  // These two stay unset unless a second probe was made, that is, unless the first one found the
  // port occupied.
  std::optional<ConnectEvidence> confirmConnectEvidence;
  std::optional<BindEvidence> confirmBindEvidence;
  QString detail;
  QDateTime observedAt;
  bool g1WriteSkipped = false;
  std::optional<QString> skippedAt;

  QV_VALUE_RECORD(ObservationSummary, QV_FIELD(schemaVersion, "schema_version"),
                  QV_FIELD(observationId, "observation_id"),
                  QV_FIELD(observedPort, "observed_port"),
                  QV_FIELD(preBindVerdict, "pre_bind_verdict"),
                  QV_FIELD(connectEvidence, "connect_evidence"),
                  QV_FIELD(bindEvidence, "bind_evidence"),
                  QV_FIELD(confirmConnectEvidence, "confirm_connect_evidence"),
                  QV_FIELD(confirmBindEvidence, "confirm_bind_evidence"),
                  QV_FIELD(detail, "detail"),
                  QV_FIELD(observedAt, "observed_at", rec::codec<ObservedAtCodec>),
                  QV_FIELD(g1WriteSkipped, "g1_write_skipped"),
                  QV_FIELD(skippedAt, "skipped_at"))
};

}  // namespace

// Joins the details of both probes with " | ", skipping empty ones, and cuts the result to the
// limit so that a long system message does not swell the record.
Json PreBindObservation::toJson() const {
  QStringList details;
  if (!initial.detail.isEmpty()) details << initial.detail;
  if (confirm && !confirm->detail.isEmpty()) details << confirm->detail;
  QString detail = details.join(QStringLiteral(" | "));
  if (detail.size() > kDetailLimit) detail = detail.left(kDetailLimit) + QStringLiteral("…");
  ObservationSummary summary;
  summary.observationId = id;
  summary.observedPort = port;
  summary.preBindVerdict = verdictText(verdict);
  summary.connectEvidence = initial.connect;
  summary.bindEvidence = initial.bind;
  if (confirm) {
    summary.confirmConnectEvidence = confirm->connect;
    summary.confirmBindEvidence = confirm->bind;
  }
  summary.detail = detail;
  summary.observedAt = observedAt;
  return rec::writeRecord(summary);
}

ProxyPortObserver::ProxyPortObserver(AppContext& context)
    : prober_(&context.service<PortProber>()), state_(std::make_shared<State>()) {}

// Raising the sequence is what stops a run still waiting on a probe: it finds its number outdated
// and stores nothing. The last observation is kept, though it no longer counts as current.
void ProxyPortObserver::reset() {
  ++state_->sequence;
  state_->verdict.reset();
  state_->observedPort.reset();
}

// Claims notOurs only for the observed port with an occupied verdict. An unset optional equals no
// value, so before the first run, after a reset or for another port the answer is unknown; a free
// verdict gives unknown too.
PortOwnership ProxyPortObserver::ownership(int port) const {
  return state_->observedPort == port && state_->verdict == true ? PortOwnership::notOurs
                                                                 : PortOwnership::unknown;
}

namespace {

using ProbeFn = std::function<QCoro::Task<PortProbeSample>(int port)>;

// One observation run. The state is held weakly, so a suspended run does not keep a destroyed
// observer's state alive, and after each wait the run checks that the state exists and still
// carries its number. Since a QCoro task starts at once, the number is taken during the call and
// the latest call wins.
QCoro::Task<> observe(std::weak_ptr<ProxyPortObserver::State> weak, ProbeFn probe, int port) {
  auto state = weak.lock();
  const int run = ++state->sequence;
  // There is no port to observe, but the sequence has moved on already, so an older run cannot
  // bring its verdict back.
  if (port < 1) {
    state->verdict.reset();
    state->observedPort.reset();
    co_return;
  }
  // Drops the strong reference before the first wait; kept, it would defeat the weak pointer.
  state.reset();
  auto isCurrent = [&] {
    auto s = weak.lock();
    return s && s->sequence == run;
  };
  try {
    QCoro::Task<PortProbeSample> first = probe(port);
    const PortProbeSample initial = co_await first;
    if (!isCurrent()) co_return;

    std::optional<bool> verdict;
    // For a connect nobody answered, the bind decides: in use means occupied, failed means
    // unknown, and bindable as well as notRun mean free.
    auto fromBind = [](BindEvidence bind) -> std::optional<bool> {
      if (bind == BindEvidence::addressInUse) return true;
      if (bind == BindEvidence::failed) return std::nullopt;
      return false;
    };
    switch (initial.connect) {
      case ConnectEvidence::reachable:
        verdict = true;
        break;
      case ConnectEvidence::refused:
      case ConnectEvidence::timedOut:
        verdict = fromBind(initial.bind);
        break;
      // The connect proves nothing here, so only a bind conflict settles the matter; otherwise the
      // verdict stays unknown.
      case ConnectEvidence::failed:
        if (initial.bind == BindEvidence::addressInUse) verdict = true;
        break;
    }

    std::optional<PortProbeSample> confirm;
    // Only an occupied verdict is checked again, as it is the one that leads to notOurs.
    if (verdict == true) {
      QCoro::Task<> pause = appClock().sleep(kConfirmDelay);
      co_await pause;
      if (!isCurrent()) co_return;
      QCoro::Task<PortProbeSample> second = probe(port);
      confirm = co_await second;
      if (!isCurrent()) co_return;
      const bool quiet = confirm->connect == ConnectEvidence::refused ||
                         confirm->connect == ConnectEvidence::timedOut;
      const bool bindOk =
          confirm->bind == BindEvidence::bindable || confirm->bind == BindEvidence::notRun;
      // The second probe can clear the verdict but not turn it into unknown. Reachable at first,
      // then refused with the bind notRun: free. Reachable at first, then failed with the bind
      // notRun: still occupied. A successful bind clears it whatever the connect said.
      if ((quiet && bindOk) || confirm->bind == BindEvidence::bindable) verdict = false;
    }

    auto s = weak.lock();
    if (!s || s->sequence != run) co_return;
    // Verdict and port are set together, the port only when there is a verdict, so ownership()
    // cannot pair a port with an old finding. The observation is stored even when unknown, with
    // the run number as its id.
    s->verdict = verdict;
    s->observedPort = verdict ? std::optional<int>(port) : std::nullopt;
    s->last = PreBindObservation{run, port, verdict, initial, confirm, appClock().now()};
    QString line =
        QStringLiteral("[proxy-ownership] pre-bind observe port=%1 verdict=%2 initial(%3)")
            .arg(port)
            .arg(verdictText(verdict), initial.text());
    if (confirm) line += QStringLiteral(" confirm(%1)").arg(confirm->text());
    // The legend of every line, whatever the verdict.
    line += QStringLiteral(" (occupied ⇒ notOurs ⇒ G1 skips the system-proxy write)");
    appLog(line);
  } catch (const std::exception& e) {
    // A failed run clears the verdict only if it is still the current one; otherwise it would wipe
    // the result of a newer run.
    if (auto s = weak.lock(); s && s->sequence == run) {
      s->verdict.reset();
      s->observedPort.reset();
    }
    appLog(QStringLiteral("[proxy-ownership] pre-bind probe failed → unknown: ") +
           QString::fromUtf8(e.what()));
  }
}

}  // namespace

// The callback holds the queues and not the observer, so it stays usable in a suspended run after
// the observer is gone. With no bind made, a refused or timed-out connect is enough for free.
QCoro::Task<> ProxyPortObserver::observeBeforeBind(int port, bool lanOpen) {
  // Without the bind probe: the bind evidence of these samples is notRun.
  ProbeFn probe = [chains = prober_->chains(), lanOpen](int p) {
    return probeInLine(chains, p, lanOpen, false);
  };
  return observe(state_, std::move(probe), port);
}

QCoro::Task<> observeProxyPortBeforeBind(ProxyPortObserver& observer, int port, bool lanOpen) {
  return observer.observeBeforeBind(port, lanOpen);
}

// Nothing before the first observation. The record is current only when no later run or reset has
// moved the sequence and the port observed is the configured one, so an old record can still be
// shown and told apart.
std::optional<Json> mixedPortProbeRecord(const ProxyPortObserver& observer, int configuredPort) {
  const std::optional<PreBindObservation>& last = observer.lastObservation();
  if (!last) return std::nullopt;
  Json record = last->toJson();
  record["is_current"] = last->id == observer.sequence() && last->port == configuredPort;
  return record;
}

void resetPortObserver(ProxyPortObserver& observer) {
  observer.reset();
}

PortOwnership portOwnership(int port) {
  return AppContext::current().service<ProxyPortObserver>().ownership(port);
}

namespace {

// A local address of a /proc/net table: 32-bit words in hex, each in the
// machine's byte order (little-endian here).
QHostAddress tableAddress(const QByteArray& hex) {
  // Each 32-bit word is reversed on its own; the order of the words stays. "0100007F" gives the
  // bytes 01 00 00 7F, reversed 7F 00 00 01, which is 127.0.0.1. A length other than 4 or 16 bytes
  // gives a null address.
  const QByteArray raw = QByteArray::fromHex(hex);
  if (raw.size() != 4 && raw.size() != 16) return {};
  QByteArray bytes(raw.size(), '\0');
  for (qsizetype word = 0; word < raw.size(); word += 4)
    for (int i = 0; i < 4; ++i) bytes[word + i] = raw[word + 3 - i];
  const auto* b = reinterpret_cast<const quint8*>(bytes.constData());
  if (raw.size() == 4) return QHostAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
  return QHostAddress(b);
}

// The sockets listening on `port` in one /proc/net table: inode and local address.
void listeningSockets(const QString& table, int port, QHash<QString, QHostAddress>& out) {
  // A table that cannot be opened adds nothing, and entries from an earlier table stay in the
  // output.
  QFile file(table);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  file.readLine();  // the header
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    // sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode
    if (fields.size() < 10) continue;
    const QByteArray& local = fields[1];
    const int colon = local.lastIndexOf(':');
    if (colon < 0) continue;
    bool ok = false;
    // The port is hexadecimal as well: "0100007F:1F90" is port 8080.
    const int localPort = local.mid(colon + 1).toInt(&ok, 16);
    if (!ok || localPort != port) continue;
    if (fields[3] != "0A") continue;  // TCP_LISTEN
    out.insert(QString::fromLatin1(fields[9]), tableAddress(local.left(colon)));
  }
}

// Both tables are needed: an IPv6 listener that also serves IPv4 appears in tcp6 alone.
QHash<QString, QHostAddress> listeningSockets(int port) {
  QHash<QString, QHostAddress> sockets;
  listeningSockets(QStringLiteral("/proc/net/tcp"), port, sockets);
  listeningSockets(QStringLiteral("/proc/net/tcp6"), port, sockets);
  return sockets;
}

// The state the /proc tables write as 0A.
constexpr unsigned char kTcpListen = 10;

// The kernel's answer for the listening TCP sockets alone (a few, where the
// /proc tables format every socket of the machine, milliseconds apiece);
// none when the socket-diagnostics interface is not there.
std::optional<QSet<QString>> listeningInodesFromKernel(int port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Closing {
    int fd;
    ~Closing() { ::close(fd); }
  } closing{fd};
  // Limits each receive to one second, so a silent kernel leads to the fallback instead of a hang.
  const timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  QSet<QString> out;
  // The two families take one dump each, and the first is read to its end before the second is
  // asked for, so their answers do not mix on the shared socket.
  for (const unsigned char family : {static_cast<unsigned char>(AF_INET), static_cast<unsigned char>(AF_INET6)}) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = family;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    // A bit mask of states, not a state: bit 10 alone, 1024, asks for listeners only.
    ask.request.idiag_states = 1u << kTcpListen;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
      return std::nullopt;
    alignas(nlmsghdr) char buffer[16384];
    // A dump may span several datagrams and ends with NLMSG_DONE. A timeout or an error part way
    // discards what was gathered, since a partial set would look like a complete answer.
    for (bool done = false; !done;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      int left = int(got);
      for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The request does not name a port, so the filter is applied here; the port arrives in
        // network byte order.
        if (found->idiag_state == kTcpListen && ntohs(found->id.idiag_sport) == port)
          out.insert(QString::number(found->idiag_inode));
      }
    }
  }
  return out;
}

// An empty set from the kernel is a real answer, nobody listens, and is returned as such; only a
// missing answer leads to the slower tables.
QSet<QString> listeningInodes(int port) {
  if (std::optional<QSet<QString>> asked = listeningInodesFromKernel(port)) return *asked;
  QSet<QString> inodes;
  const QHash<QString, QHostAddress> sockets = listeningSockets(port);
  for (auto it = sockets.cbegin(); it != sockets.cend(); ++it) inodes.insert(it.key());
  return inodes;
}

// The inodes of the sockets process `pid` has open.
QSet<QString> socketInodesOf(qint64 pid) {
  QSet<QString> inodes;
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  // System is needed in the filter because socket links point at no existing file, and QDir leaves
  // such links out otherwise. A process that is gone or whose directory is unreadable yields an
  // empty set.
  const QStringList entries = fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  for (const QString& entry : entries) {
    const QString target = QFile::symLinkTarget(fds.filePath(entry));
    // "socket:[<inode>]"
    if (target.isEmpty()) continue;
    // The link target comes back as an absolute path, so its last part is taken. For
    // "socket:[12345]", 14 characters, the cut starts at 8 and takes 5: "12345".
    const QString name = QFileInfo(target).fileName();
    if (name.startsWith(QLatin1String("socket:["))) inodes.insert(name.mid(8, name.size() - 9));
  }
  return inodes;
}

}  // namespace

// True when the process holds at least one listening socket on the port. The descriptors are read
// only if there is a listener at all, which spares the walk through /proc for a free port.
bool processListensOn(qint64 pid, int port) {
  if (pid <= 0 || port <= 0) return false;
  const QSet<QString> inodes = listeningInodes(port);
  return !inodes.isEmpty() && socketInodesOf(pid).intersects(inodes);
}

// Reads the /proc tables directly, as the kernel query above returns inodes without addresses. The
// order of the result is that of a hash and carries no meaning.
QList<QHostAddress> listenAddressesOf(qint64 pid, int port) {
  QList<QHostAddress> addresses;
  if (pid <= 0 || port <= 0) return addresses;
  const QSet<QString> own = socketInodesOf(pid);
  const QHash<QString, QHostAddress> sockets = listeningSockets(port);
  for (auto it = sockets.cbegin(); it != sockets.cend(); ++it)
    if (own.contains(it.key())) addresses << it.value();
  return addresses;
}

// Takes the sockets of the given processes away from the listeners and looks at what is left. With
// listeners 11 and 12 and own processes holding 11, 12 remains and the answer is other; ours needs
// every listener accounted for. Sockets of an own process whose descriptors cannot be read are not
// subtracted and so count as other.
PortListener portListener(int port, const std::vector<qint64>& own) {
  if (port <= 0) return PortListener::none;
  QSet<QString> inodes = listeningInodes(port);
  if (inodes.isEmpty()) return PortListener::none;
  for (const qint64 pid : own)
    if (pid > 0) inodes.subtract(socketInodesOf(pid));
  return inodes.isEmpty() ? PortListener::ours : PortListener::other;
}

}  // namespace quorvex
