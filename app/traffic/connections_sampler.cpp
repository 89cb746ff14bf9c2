/*
 * Polls the core for its connection list while somebody watches and the client is visible, and
 * tells the listeners the outcome. A round goes from tick to poll, startFetch and fetchOnce, which
 * decodes the text on a worker; salvageConnectionsFetch then gets the fetch with the sampler as
 * its target, and tick sets the timer for the next round. inFlight_ remembers the fetch under way,
 * so that poll and sharedConnectionsFetch can join it. generation_ moves when the first watcher
 * comes or the last one leaves, which tells a coroutine that wakes later that its round is over.
 */
#include "traffic/connections_sampler.h"

#include <cxxabi.h>

#include <QHash>
#include <QSet>
#include <cstdlib>
#include <typeinfo>

#include "core/core_calls.h"
#include "core/detail/json_line.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

namespace {

constexpr qint64 kWarningWindowMs = 60'000;
// Compared with the failures in a row: counts 0 to 2 keep the 1000 ms pace, the third gives 5000
// ms, and a publish puts the count back to 0.
constexpr int kFailuresBeforeSlowPace = 3;

// __cxa_demangle hands back a malloc'd buffer, hence std::free as the deleter. If it fails, the
// raw type name is used.
QString typeNameOf(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// ok is false here, which tells a failed read from a core without connections: that one is ok with
// an empty list.
ConnectionsFetch failureValue() { return {{}, false, {}}; }

}  // namespace

// With a line written at 0 ms, warnings at 10 000 and 59 999 ms only raise the counter, and one at
// 60 000 ms is written with "+2 more". The monotonic clock keeps a change of the wall time out of
// this.
void RateLimitedWarning::warn(const QString& message, Clock& clock) noexcept {
  try {
    const qint64 now = clock.monotonicMs();
    if (lastMs_ && now - *lastMs_ < kWarningWindowMs) {
      ++suppressed_;
      return;
    }
    QString line = prefix_ + message;
    if (suppressed_ >= 1) line += QStringLiteral(" (+%1 more in last window)").arg(suppressed_);
    // The window moves before the write: if appLog throws, this line is lost but the next ones are
    // still held back.
    lastMs_ = now;
    suppressed_ = 0;
    appLog(line, LogLevel::warning);
  } catch (...) {
    // The log line itself failed: there is nowhere to tell.
  }
}

// Works on its argument and locals alone, which lets fetchOnce run it on a worker. An empty
// warning means a good read.
ConnectionsRead readConnectionsPayload(const QString& payload) {
  if (payload.isEmpty())
    return {failureValue(), QStringLiteral("empty payload: core busy (single-flight shed) or not ready")};
  // Counts UTF-16 units, while the parse error's offset below counts UTF-8 bytes; the two drift
  // apart once the payload has non-ASCII characters.
  const QString len = QString::number(payload.size());
  try {
    const std::string text = payload.toStdString();
    Json root;
    try {
      root = core_detail::parseJsonLine(text);
    } catch (const core_detail::JsonLineError&) {
      // The stock parser says where the text breaks, as the warning tells.
      root = Json::parse(text);
    }
    if (!root.is_object()) throw JsonReadError({}, QStringLiteral("top level is not a map"));
    auto it = root.find("connections");
    if (it == root.end()) return {failureValue(), QStringLiteral("payload missing connections key len=") + len};
    // A null list is a good answer with no connections; a missing key or any other type is a
    // failure.
    if (it->is_null()) return {{{}, true, {}}, {}};
    if (!it->is_array())
      return {failureValue(), QStringLiteral("connections field is ") + QString::fromLatin1(it->type_name()) +
                                  QStringLiteral(" len=") + len};
    ConnectionsFetch out;
    out.ok = true;
    out.connections.reserve(qsizetype(it->size()));
    QHash<QString, QString> typeById;
    typeById.reserve(qsizetype(it->size()));
    QSet<QString> ids;
    ids.reserve(qsizetype(it->size()));
    bool telling = false;  // the map says something a row's own type does not
    for (const Json& element : *it) {
      // Should one row throw, the catch below fails the whole answer: no partial list goes out.
      out.connections.push_back(TrackerInfo::fromJson(element));
      const TrackerInfo& read = out.connections.back();
      // Two rows with id a and types X and Y: insert replaces, so the map says Y for a while the
      // first row says X, and the map must be kept.
      if (ids.contains(read.id)) telling = true;  // a later duplicate's type wins for both
      ids.insert(read.id);
      auto id = element.find("id");
      auto meta = element.find("metadata");
      if (id != element.end() && id->is_string() && meta != element.end() && meta->is_object()) {
        auto type = meta->find("type");
        if (type != meta->end() && type->is_string() && !type->get_ref<const std::string&>().empty()) {
          const QString inbound = QString::fromStdString(type->get_ref<const std::string&>());
          // The map holds the type as the payload spells it; if fromJson read it differently, the
          // rows alone would lose that.
          if (inbound != read.metadata.type) telling = true;
          typeById.insert(QString::fromStdString(id->get_ref<const std::string&>()), inbound);
        }
      }
    }
    // Most answers name each id once with its row's own type: the map would
    // repeat the rows, and its thousands of strings would be freed wherever
    // the fetch's last holder lets go, mostly on the interface thread.
    if (telling) out.typeById = std::move(typeById);
    return {std::move(out), {}};
  } catch (const std::exception& e) {
    QString line = QStringLiteral("decode failed len=") + len + QStringLiteral(" type=") + typeNameOf(e);
    if (const auto* parse = dynamic_cast<const Json::parse_error*>(&e))
      line += QStringLiteral(" offset=") + QString::number(parse->byte);
    return {failureValue(), line};
  }
}

// Reads and warns on the calling thread. RateLimitedWarning has no lock, so call this where the
// limiter's other users run.
ConnectionsFetch parseConnectionsPayload(const QString& payload, Clock& clock,
                                         RateLimitedWarning& warnings) {
  ConnectionsRead read = readConnectionsPayload(payload);
  if (!read.warning.isEmpty()) warnings.warn(read.warning, clock);
  // A member of a local is not moved by itself on return; without the move the list would be
  // copied.
  return std::move(read.fetch);
}

// The clock and the limiter are kept by reference, so both must outlive the sampler.
ConnectionsSampler::ConnectionsSampler(FetchText fetchText, Clock& clock,
                                       RateLimitedWarning& payloadWarnings)
    : fetchText_(std::move(fetchText)), clock_(clock), payloadWarnings_(payloadWarnings) {}

std::shared_ptr<ConnectionsSampler> ConnectionsSampler::create(AppContext& context,
                                                               std::weak_ptr<CoreConnection> connection) {
  // Holds the connection weakly: a sampler does not keep the core link alive.
  FetchText fetch = [connection]() { return fetchConnectionsText(connection); };
  return std::make_shared<ConnectionsSampler>(std::move(fetch), context.service<ClockService>().clock(),
                                              context.service<ConnectionsPollWarnings>().limiter);
}

ConnectionsSampler::~ConnectionsSampler() = default;

void ConnectionsSampler::info(const QString& text) {
  try {
    appLog(QStringLiteral("[conn-sampler] ") + text);
  } catch (...) {
    // The log line itself failed: there is nowhere to tell.
  }
}

// This limiter is the sampler's own, so a run of poll failures does not hold back payload
// warnings.
void ConnectionsSampler::warn(const QString& text) { warnings_.warn(text, clock_); }

void ConnectionsSampler::notify() {
  std::erase_if(listeners_, [](const Listener& l) { return l.owned && l.owner.expired(); });
  // A listener may add another: call a copy.
  const std::vector<Listener> now = listeners_;
  for (const auto& l : now) {
    // Asked again, since a listener called earlier in this loop may have ended this one's owner.
    if (l.owned && l.owner.expired()) continue;
    try {
      l.call(state_);
    } catch (...) {
      appLog(QStringLiteral("[conn-sampler] listener threw: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

void ConnectionsSampler::countFailure() { countFailure(QString()); }

void ConnectionsSampler::countFailure(const QString& message) {
  // The list and lastGoodMs stay as they were, so listeners still have the last good data next to
  // the count.
  state_.failures += 1;
  notify();
  if (!message.isEmpty()) warn(message);
}

void ConnectionsSampler::publish(QList<TrackerInfo> connections) {
  state_ = {std::move(connections), clock_.nowMs(), 0};
  notify();
}

// ---- watchers and visibility

void ConnectionsSampler::addWatcher() {
  if (watchers_++ > 0) return;
  // Ends what an earlier watch left waiting: a resumeAfter begun under generation 2 now finds 3
  // and does not tick.
  ++generation_;
  // While hidden nothing starts; visibilityChanged ticks when the client shows again. The dropped
  // task runs on, as a QCoro task starts at once and does not need its handle.
  if (isVisible()) tick();
}

void ConnectionsSampler::removeWatcher() {
  // A call with no watcher left is ignored and does not take the count below 0.
  if (watchers_ == 0 || --watchers_ > 0) return;
  ++generation_;
  tickTimer_.reset();
  // A page's fetch is forgotten (its late answer is dropped by the
  // generation); one the traffic sampler started is still its own.
  if (inFlight_ && !inFlight_->shared) inFlight_.reset();
  // Nobody watches: the next watcher starts from an empty list, not from
  // connections that may have closed long ago.
  state_ = {};
  notify();
}

void ConnectionsSampler::setLifecyclePaused(bool paused) {
  // Taken before the flag moves: if the window is hidden already, a lifecycle pause changes
  // nothing and visibilityChanged returns at once.
  const bool was = isVisible();
  lifecyclePaused_ = paused;
  visibilityChanged(was);
}

void ConnectionsSampler::setWindowHidden(bool hidden) {
  const bool was = isVisible();
  windowHidden_ = hidden;
  visibilityChanged(was);
}

void ConnectionsSampler::visibilityChanged(bool wasVisible) {
  if (wasVisible == isVisible()) return;
  if (!isVisible()) {
    // The generation and the running fetch are left alone: the round ends by itself, and its tick
    // finds the sampler inactive and sets no timer.
    tickTimer_.reset();
    info(QStringLiteral("sampling paused (%1) fetchStarts=%2")
             .arg(lifecyclePaused_ ? QStringLiteral("app lifecycle") : QStringLiteral("window hidden"))
             .arg(fetchStarts_));
    return;
  }
  info(QStringLiteral("sampling resumed fetchStarts=%1").arg(fetchStarts_));
  if (watchers_ <= 0) return;
  if (!inFlight_) {
    tick();
  } else if (!inFlight_->watched) {
    // A tick now could meet its own fetch from before the pause and count a failure, so the tick
    // waits for that fetch's end. The flag keeps a second hide and show from adding another
    // waiter.
    inFlight_->watched = true;
    resumeAfter(weak_from_this(), inFlight_->fetch, generation_);
  }
}

QCoro::Task<> ConnectionsSampler::resumeAfter(std::weak_ptr<ConnectionsSampler> weak,
                                              SharedTask<ConnectionsFetch> fetch, quint64 generation) {
  try {
    co_await fetch;
  } catch (...) {
    // The poll logs the fetch's failure; this only waits for its end.
  }
  auto self = weak.lock();
  // The tick that began this fetch may have woken first and set the timer; ticking here too would
  // start a second chain.
  if (self && self->generation_ == generation && self->isActive() && !self->tickPending()) self->tick();
}

// ---- tick and poll

void ConnectionsSampler::scheduleTick() {
  const bool fast = !slow_ && state_.failures < kFailuresBeforeSlowPace;
  // The delay counts from the end of a round, as tick calls this after poll.
  tickTimer_ = clock_.startSingleShot(std::chrono::milliseconds(fast ? 1000 : 5000),
                                      [weak = weak_from_this()] {
                                        if (auto self = weak.lock()) self->tick();
                                      });
}

QCoro::Task<> ConnectionsSampler::tick() {
  if (!isActive()) co_return;
  // The sampler may be gone when the poll ends, so after the wait only locals are used until the
  // weak pointer locks. A failed poll still reaches scheduleTick.
  std::weak_ptr<ConnectionsSampler> weak = weak_from_this();
  const quint64 generation = generation_;
  try {
    auto run = poll(weak);
    co_await run;
  } catch (const std::exception& e) {
    if (auto self = weak.lock()) self->countFailure(QStringLiteral("tick error: ") + QString::fromUtf8(e.what()) + u'\n');
  }
  auto self = weak.lock();
  // If the last watcher left and a new one came during the poll, addWatcher has started its own
  // chain; without the generation test this one would run beside it.
  if (self && self->generation_ == generation && self->isActive()) self->scheduleTick();
}

QCoro::Task<ConnectionsFetch> ConnectionsSampler::fetchOnce(std::weak_ptr<ConnectionsSampler> weak,
                                                            FetchText text) {
  // text is a copy in the coroutine's frame, so it lasts through the wait even if the sampler
  // ends.
  auto fetch = text();
  QString payload = co_await fetch;
  // Thousands of connections take tens of ms to read: off the interface
  // thread, where the text is also freed. The warning is written back here,
  // where its limiter lives, and only while the sampler still stands: the
  // client may have ended during the read.
  auto reading = runOnWorker([payload = std::move(payload)]() mutable {
    // Moved into a local so that the text ends with this call; in the capture it would live as
    // long as the lambda.
    const QString text = std::move(payload);
    return readConnectionsPayload(text);
  });
  ConnectionsRead read = co_await std::move(reading);
  if (auto self = weak.lock(); self && !read.warning.isEmpty())
    self->payloadWarnings_.warn(read.warning, self->clock_);
  co_return std::move(read.fetch);
}

SharedTask<ConnectionsFetch> ConnectionsSampler::startFetch(bool shared) {
  SharedTask<ConnectionsFetch> fetch = SharedTask<ConnectionsFetch>::start(fetchOnce(weak_from_this(), fetchText_));
  // Set before settle runs: a fetch that has already ended may be cleared at once, and in the
  // other order it would stay here as in flight. For the same reason the local copy is returned.
  inFlight_ = InFlight{fetch, shared, false};
  settle(weak_from_this(), fetch);
  return fetch;
}

QCoro::Task<> ConnectionsSampler::settle(std::weak_ptr<ConnectionsSampler> weak,
                                         SharedTask<ConnectionsFetch> fetch) {
  QString failure;
  try {
    co_await fetch;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  auto self = weak.lock();
  if (!self) co_return;
  // After removeWatcher forgot this fetch, a newer one may stand here, and that one must stay.
  if (self->inFlight_ && self->inFlight_->fetch.sameAs(fetch)) self->inFlight_.reset();
  if (!failure.isEmpty()) self->warn(QStringLiteral("late fetch error: ") + failure + u'\n');
}

QCoro::Task<> ConnectionsSampler::poll(std::weak_ptr<ConnectionsSampler> weak) {
  auto self = weak.lock();
  if (!self || !self->isActive()) co_return;
  SharedTask<ConnectionsFetch> fetch;
  if (!self->inFlight_) {
    try {
      fetch = self->startFetch(false);
    } catch (const std::exception& e) {
      self->countFailure(QStringLiteral("fetch threw synchronously: ") + QString::fromUtf8(e.what()) + u'\n');
      co_return;
    }
    // Counts the fetches that poll starts; those begun by sharedConnectionsFetch are left out.
    ++self->fetchStarts_;
  } else if (self->inFlight_->shared) {
    // The traffic sampler's fetch: take it over instead of a second call.
    self->inFlight_->shared = false;
    // From here on it is the page's fetch: removeWatcher forgets it, and another poll that meets
    // it counts a failure.
    fetch = self->inFlight_->fetch;
  } else {
    self->countFailure(QStringLiteral("previous fetch still in flight"));
    co_return;
  }
  std::weak_ptr<ConnectionSalvageTarget> target = self;
  // Let go before the wait, or the coroutine would keep the sampler alive until the fetch ends.
  self.reset();
  auto handled = salvageConnectionsFetch(std::move(target), fetch.wait());
  co_await handled;
}

QCoro::Task<ConnectionsFetch> ConnectionsSampler::sharedConnectionsFetch() {
  SharedTask<ConnectionsFetch> fetch;
  if (inFlight_) {
    // Joined without touching the shared flag, so a page's fetch remains the page's.
    fetch = inFlight_->fetch;
  } else {
    try {
      // Marked shared, so it outlives the last watcher's leaving and the next poll can take it
      // over.
      fetch = startFetch(true);
    } catch (const std::exception& e) {
      warn(QStringLiteral("shared fetch threw synchronously: ") + QString::fromUtf8(e.what()) + u'\n');
      co_return failureValue();
    }
  }
  co_return co_await fetch;
}

}  // namespace quorvex

namespace quorvex {

std::function<QCoro::Task<ConnectionsFetch>()> sharedFetchPort(std::weak_ptr<ConnectionsSampler> sampler) {
  return [sampler]() -> QCoro::Task<ConnectionsFetch> {
    auto self = sampler.lock();
    if (!self) co_return ConnectionsFetch{{}, false, {}};
    auto fetch = self->sharedConnectionsFetch();
    // The task above has already run to its wait, where it needs just its own copy of the fetch,
    // so the sampler may end meanwhile.
    self.reset();
    co_return co_await fetch;
  };
}

}  // namespace quorvex
