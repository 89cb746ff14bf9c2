#include "core/core_connection.h"

#include "core/core_call_health.h"
#include "core/core_calls.h"
#include "core/core_event_hub.h"
#include "core/detail/json_line.h"
#include "core/detail/utf8.h"
#include "core/detail/wait_shared.h"
#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

CoreConnection::CoreConnection(AppContext& context)
    : hub_(&context.service<CoreEventHub>()),
      health_(&context.service<CoreCallHealthTracker>()),
      clocks_(&context.service<ClockService>()) {}

CoreConnection::~CoreConnection() {
  // Nobody may stay parked on a link that no longer exists.
  auto pending = std::move(pending_);
  pending_.clear();
  deadlines_.clear();
  deadlineTimer_.reset();
  for (auto& [id, entry] : pending) {
    entry->due.reset();
    entry->complete(std::nullopt);
  }
  if (shutdownAck_) shutdownAck_->complete(false);
}

// --- session ---------------------------------------------------------------

void CoreConnection::setCurrentSession(std::shared_ptr<CoreSession> session) {
  disconnect(sessionAccepted_);
  const bool fresh = session != session_;
  session_ = std::move(session);
  if (!session_) return;
  // What the calls of an earlier core said is no verdict on this one.
  if (fresh) health().reset();
  if (session_->token()) ownReady_.complete();
  sessionAccepted_ = connect(session_.get(), &CoreSession::connectionAccepted, this,
                             [this] { ownReady_.complete(); });
}

void CoreConnection::clearCurrentSession(const std::shared_ptr<CoreSession>& session) {
  if (!session || session != session_) return;
  disconnect(sessionAccepted_);
  session_.reset();
  failPending(nullptr);
}

SessionToken CoreConnection::currentSessionToken() const {
  return session_ ? session_->token() : SessionToken();
}

bool CoreConnection::isActiveToken(const SessionToken& token) const {
  return token && session_ && session_->token() == token;
}

std::shared_ptr<CoreSession> CoreConnection::createSession(QString path,
                                                           CoreSession::StaleTest staleTest) {
  std::weak_ptr<CoreConnection> weak = weak_from_this();
  return CoreSession::create(
      std::move(path), std::move(staleTest),
      [weak](QByteArray line, SessionToken token) -> std::optional<QCoro::Task<>> {
        if (auto self = weak.lock()) return self->onCoreLine(std::move(line), std::move(token));
        return std::nullopt;
      },
      [weak](SessionToken token) {
        if (auto self = weak.lock()) self->onTransportDisconnect(std::move(token));
      });
}

QCoro::Task<std::optional<QString>> CoreConnection::waitReady(std::chrono::milliseconds budget) {
  if (session_) {
    if (session_->token()) co_return std::nullopt;  // connected: nothing to wait for
    CoreSession::ConnectedSignal signal = session_->connectedSignal();
    auto wait = core_detail::waitShared(signal.task(), budget);
    auto waited = co_await wait;
    if (waited.timedOut()) co_return QStringLiteral("timed out after ") + formatDuration(budget);
    if (waited.failed() || !*waited.value) co_return QStringLiteral("core session retired");
    co_return std::nullopt;
  }
  Completer<> own = ownReady_;
  auto wait = core_detail::waitShared(own.task(), budget);
  auto waited = co_await wait;
  if (waited.timedOut()) co_return QStringLiteral("timed out after ") + formatDuration(budget);
  if (waited.failed()) co_return waited.errorMessage;
  co_return std::nullopt;
}

SharedTask<bool> CoreConnection::armShutdownAcknowledgement(SessionToken token) {
  if (shutdownAck_) shutdownAck_->complete(false);
  shutdownAwaitedToken_ = std::move(token);
  shutdownAck_.emplace();
  return shutdownAck_->task();
}

// --- inbound ---------------------------------------------------------------

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void logDispatchFailure(const std::exception& e) {
  appLog(QStringLiteral("[core-ipc] transport line dispatch failed (line dropped): ") +
             QString::fromUtf8(e.what()),
         LogLevel::warning);
}

}  // namespace

std::optional<QCoro::Task<>> CoreConnection::onCoreLine(QByteArray line, SessionToken token) {
  if (!isActiveToken(token)) {
    appLog(QStringLiteral("[core-ipc] stale line dropped (not the active connection)"),
           LogLevel::warning);
    return std::nullopt;
  }
  const char* begin = line.constData();
  const char* end = begin + line.size();
  while (begin < end && isAsciiSpace(*begin)) ++begin;
  while (end > begin && isAsciiSpace(end[-1])) --end;
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  // Code units never outnumber bytes, so short lines need no count; and
  // every three bytes are at least one unit, so long ones need none either.
  const auto size = static_cast<qsizetype>(text.size());
  if (size >= kWorkerDecodeChars &&
      (size >= 3 * kWorkerDecodeChars ||
       core_detail::utf16LengthOfUtf8(text.data(), size) >= kWorkerDecodeChars)) {
    const qsizetype offset = begin - line.constData();
    return decodeLargeLine(std::move(line), offset, size, std::move(token));
  }
  try {
    // Small lines are read here, in one pass where the frame is plain.
    CoreResult result;
    // Lines arrive with room past their end (the reader keeps it), so the
    // parser reads them where they lie.
    const qsizetype roomAfter =
        line.data_ptr().freeSpaceAtEnd() + (line.constData() + line.size() - end);
    const bool padded = roomAfter >= static_cast<qsizetype>(core_detail::kLinePadding);
    // A plain answer's id stays bytes in the line: the calls are keyed by them.
    std::optional<std::string_view> idBytes;
    if (!core_detail::readResultLine(text, result, padded, idBytes)) {
      Json value = core_detail::parseJsonLine(text);
      if (!value.is_object())
        throw JsonReadError(
            {}, QStringLiteral("a core line must hold a map, got ") + jsonKindName(value));
      result = CoreResult::fromJson(std::move(value));
    }
    dispatch(std::move(result), token, nullptr, idBytes);
  } catch (const std::exception& e) {
    logDispatchFailure(e);
  }
  return std::nullopt;
}

QCoro::Task<> CoreConnection::decodeLargeLine(QByteArray line, qsizetype offset, qsizetype length,
                                              SessionToken token) {
  std::weak_ptr<CoreConnection> weak = weak_from_this();
  try {
    struct Decoded {
      Json value;
      ProxiesAnswerPtr proxies;
    };
    // A proxies answer becomes its records without a tree of every node.
    // The worker takes the line and makes the padded copy the records keep
    // itself: a copy of megabytes is no work for the interface thread.
    auto decode = runOnWorker([line = std::move(line), offset, length]() mutable {
      auto copy = std::make_shared<const std::string>(
          core_detail::paddedLine(std::string_view(line.constData() + offset, static_cast<std::size_t>(length))));
      line = QByteArray();
      Decoded out;
      auto answer = std::make_shared<ProxiesAnswer>();
      if (core_detail::readProxiesLine(*copy, out.value, *answer)) {
        answer->line = copy;
        out.proxies = std::move(answer);
      } else {
        out.value = core_detail::parseJsonLine(*copy);
      }
      return out;
    });
    Decoded decoded = co_await decode;
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->isActiveToken(token)) {
      appLog(QStringLiteral("[core-ipc] line dropped after decode — connection retired "
                            "while parsing (ownership changed mid-flight)"),
             LogLevel::warning);
      co_return;
    }
    if (!decoded.value.is_object())
      throw JsonReadError(
          {}, QStringLiteral("a core line must hold a map, got ") + jsonKindName(decoded.value));
    self->dispatch(CoreResult::fromJson(std::move(decoded.value)), token,
                   std::move(decoded.proxies));
  } catch (const std::exception& e) {
    logDispatchFailure(e);
  }
}

void CoreConnection::dispatch(CoreResult&& result, const SessionToken& token,
                              ProxiesAnswerPtr proxies, std::optional<std::string_view> idBytes) {
  std::shared_ptr<PendingAnswer> pending;
  auto found = pending_.end();
  if (idBytes)
    found = pending_.find(*idBytes);
  else if (result.id)
    found = findPending(*result.id);
  if (found != pending_.end()) pending = found->second;
  std::optional<CoreAnswer> answer;
  if (pending && !pending->isCompleted()) {
    // A whole configuration's tree is moved to its caller, not copied on
    // the interface thread (an event's data is still read below).
    if (result.method == CoreAction::getConfig && !result.isEvent())
      answer.emplace(CoreConfigAnswer::fromResult(std::move(result)));
    else if (result.method == CoreAction::getConfig)
      answer.emplace(CoreConfigAnswer::fromResult(result));
    else if (proxies)
      answer.emplace(std::in_place_type<ProxiesAnswerPtr>, std::move(proxies));
    else
      answer.emplace(std::move(result.data));
  }
  if (!isActiveToken(token)) {
    appLog(QStringLiteral("[core-ipc] result dropped after parse — connection retired "
                          "while decoding payload (ownership changed mid-flight)"),
           LogLevel::warning);
    return;
  }
  if (result.isEvent()) {
    hub_->add(CoreEvent::fromJson(result.data));
    return;
  }
  // A late answer within the grace finds its slot parked, ended already;
  // an answered one goes now too: a repeat of the id would be ignored
  // anyway, so the slot and its deadline need not wait for the wait's end.
  if (pending && (pending->waitEnded || answer)) {
    clearDeadline(*pending);
    erasePendingAt(found);
  }
  if (!answer) return;
  pending->complete(std::move(answer));
}

void CoreConnection::failPending(const SessionToken& onlyOn) {
  QList<std::shared_ptr<PendingAnswer>> ended;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!onlyOn || it->second->writtenOn == onlyOn) {
      clearDeadline(*it->second);
      ended.push_back(it->second);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& entry : ended) entry->complete(std::nullopt);
}

void CoreConnection::removePending(const std::shared_ptr<PendingAnswer>& pending) {
  clearDeadline(*pending);
  if (auto it = pending_.find(pending->id.view()); it != pending_.end() && it->second == pending)
    erasePendingAt(it);
}

namespace {

// Kept nodes, enough for the calls that are usually in flight at once.
constexpr std::size_t kSpareNodes = 32;

}  // namespace

void CoreConnection::addPending(std::shared_ptr<PendingAnswer> pending) {
  const std::string_view key = pending->id.view();
  // The same identifier twice: the later call takes the slot.
  if (auto it = pending_.find(key); it != pending_.end()) pending_.erase(it);
  if (sparePending_.empty()) {
    pending_.emplace(key, std::move(pending));
    return;
  }
  PendingTable::node_type node = std::move(sparePending_.back());
  sparePending_.pop_back();
  node.key() = key;
  node.mapped() = std::move(pending);
  pending_.insert(std::move(node));
}

void CoreConnection::erasePendingAt(PendingTable::iterator at) {
  PendingTable::node_type node = pending_.extract(at);
  node.mapped().reset();
  if (sparePending_.size() < kSpareNodes) sparePending_.push_back(std::move(node));
}

namespace {

// Every identifier the link makes is short ASCII; no other can match one.
std::optional<std::string_view> asciiKey(const QString& id, char (&bytes)[RequestId::kCapacity]) {
  if (static_cast<std::size_t>(id.size()) > sizeof(bytes)) return std::nullopt;
  char* out = bytes;
  for (const QChar c : id) {
    if (c.unicode() >= 0x80) return std::nullopt;
    *out++ = static_cast<char>(c.unicode());
  }
  return std::string_view(bytes, static_cast<std::size_t>(out - bytes));
}

}  // namespace

CoreConnection::PendingTable::iterator CoreConnection::findPending(const QString& id) {
  char bytes[RequestId::kCapacity];
  const auto key = asciiKey(id, bytes);
  return key ? pending_.find(*key) : pending_.end();
}

bool CoreConnection::isPending(const QString& id) const {
  char bytes[RequestId::kCapacity];
  const auto key = asciiKey(id, bytes);
  return key && pending_.contains(*key);
}

// --- requests --------------------------------------------------------------

namespace {

// Answer slots live in blocks kept per thread for the next calls, as many
// as are usually in flight, instead of one allocation per call.
// Set when the thread's kept blocks went (at its end): later slots are
// allocated and freed plainly.
thread_local bool slotsClosed = false;

template <class T>
struct SlotAllocator {
  using value_type = T;
  static constexpr std::size_t kSpareSlots = 32;
  SlotAllocator() = default;
  template <class U>
  SlotAllocator(const SlotAllocator<U>&) noexcept {}
  static std::vector<void*>& kept() {
    thread_local struct Kept {
      std::vector<void*> blocks;
      Kept() { blocks.reserve(kSpareSlots); }
      ~Kept() {
        slotsClosed = true;
        for (void* block : blocks) ::operator delete(block);
      }
    } kept;
    return kept.blocks;
  }
  T* allocate(std::size_t n) {
    if (n == 1 && !slotsClosed) {
      auto& blocks = kept();
      if (!blocks.empty()) {
        void* block = blocks.back();
        blocks.pop_back();
        return static_cast<T*>(block);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1 && !slotsClosed) {
      auto& blocks = kept();
      // Never grows: room for every kept block was reserved up front.
      if (blocks.size() < kSpareSlots) {
        blocks.push_back(p);
        return;
      }
    }
    ::operator delete(p);
  }
  friend bool operator==(const SlotAllocator&, const SlotAllocator&) { return true; }
};

std::shared_ptr<CoreConnection::PendingAnswer> newSlot() {
  return std::allocate_shared<CoreConnection::PendingAnswer>(
      SlotAllocator<CoreConnection::PendingAnswer>());
}

}  // namespace

std::shared_ptr<CoreConnection::PendingAnswer> CoreConnection::writeRequestNow(
    CoreAction action, const Json& data, std::chrono::milliseconds wait) {
  if (!session_ || !session_->isConnectedNow()) return nullptr;
  // The clock is read once per call, through the service found once: the
  // look-up costs more than reading it.
  const Clock& clock = clocks_->clock();
  const qint64 deadline = clock.monotonicMs() + wait.count();
  auto pending = newSlot();
  pending->id = makeRequestId(action, clock.nowUs());
  QByteArray line = CoreRequest::encodeLine(action, data, pending->id);
  addPending(pending);
  CoreWriteResult written;
  try {
    written = session_->writeLineNow(std::move(line));
  } catch (...) {
    removePending(pending);
    throw;
  }
  if (written.outcome != CoreWriteOutcome::written) {
    // The connection is closing: no answer will come.
    removePending(pending);
    pending->complete(std::nullopt);
    return pending;
  }
  pending->writtenOn = written.token;
  startAnswerDeadline(pending, deadline);
  return pending;
}

// --- deadline wheel --------------------------------------------------------

void CoreConnection::startAnswerDeadline(const std::shared_ptr<PendingAnswer>& pending,
                                         qint64 deadlineMs) {
  setDeadline(*pending, deadlineMs);
}

void CoreConnection::setDeadline(PendingAnswer& pending, qint64 atMs) {
  clearDeadline(pending);
  pending.due = insertDeadline(atMs, &pending);
  // Armed for a later time (or not at all): this one comes first. An
  // earlier arming stays; it finds nothing due and arms again.
  if (!armedFor_ || atMs < *armedFor_) armDeadlineTimer();
}

void CoreConnection::clearDeadline(PendingAnswer& pending) {
  if (!pending.due) return;
  eraseDeadline(*pending.due);
  pending.due.reset();
  // Nothing left to wait for: an idle link must not wake for a deadline
  // whose call has long been answered.
  if (deadlines_.empty() && armedFor_ && deadlineTimer_) {
    deadlineTimer_->stop();
    armedFor_.reset();
  }
}

CoreConnection::Deadlines::iterator CoreConnection::insertDeadline(qint64 atMs,
                                                                   PendingAnswer* entry) {
  if (spareDeadlines_.empty()) return deadlines_.emplace(atMs, entry);
  Deadlines::node_type node = std::move(spareDeadlines_.back());
  spareDeadlines_.pop_back();
  node.key() = atMs;
  node.mapped() = entry;
  return deadlines_.insert(std::move(node));
}

void CoreConnection::eraseDeadline(Deadlines::iterator at) {
  Deadlines::node_type node = deadlines_.extract(at);
  if (spareDeadlines_.size() < kSpareNodes) spareDeadlines_.push_back(std::move(node));
}

void CoreConnection::armDeadlineTimer() {
  Clock& clock = clocks_->clock();
  if (!deadlineTimer_ || deadlineClock_ != &clock) {
    deadlineTimer_ = clock.createTimer();
    deadlineTimer_->setSingleShot(true);
    deadlineTimer_->setCallback([this] { onDeadlines(); });
    deadlineClock_ = &clock;
  }
  if (deadlines_.empty()) {
    deadlineTimer_->stop();
    armedFor_.reset();
    return;
  }
  const qint64 at = deadlines_.begin()->first;
  armedFor_ = at;
  deadlineTimer_->start(std::chrono::milliseconds(std::max<qint64>(0, at - clock.monotonicMs())));
}

void CoreConnection::onDeadlines() {
  armedFor_.reset();
  const qint64 now = deadlineClock_->monotonicMs();
  QList<std::shared_ptr<PendingAnswer>> ended;
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const auto [at, entry] = *deadlines_.begin();
    eraseDeadline(deadlines_.begin());
    entry->due.reset();
    const auto found = pending_.find(entry->id.view());
    if (found == pending_.end() || found->second.get() != entry) continue;
    std::shared_ptr<PendingAnswer> pending = found->second;
    if (entry->waitEnded) {
      erasePendingAt(found);  // the grace is over: a late answer finds nothing
      continue;
    }
    // The caller hears "no answer" now; the slot stays parked a little
    // longer, so a late answer is recognised and dropped.
    entry->waitEnded = true;
    entry->due = insertDeadline(at + kAnswerCleanupGrace.count(), entry);
    ended.push_back(std::move(pending));
  }
  armDeadlineTimer();
  // Last: a resumed caller may start calls of its own, or end this link.
  for (auto& entry : ended) entry->complete(std::nullopt);
}

void CoreConnection::onTransportDisconnect(SessionToken token) {
  if (shutdownAck_ && shutdownAwaitedToken_ && shutdownAwaitedToken_ == token) {
    auto ack = std::move(*shutdownAck_);
    shutdownAck_.reset();
    shutdownAwaitedToken_.reset();
    ack.complete(true);
  }
  // Requests carried by that connection can no longer be answered.
  if (token) failPending(token);
  if (isActiveToken(token)) {
    hub_->add(CoreEvent{CoreEventType::crash, Json("socket done")});
    return;
  }
  appLog(QStringLiteral("[core-ipc] stale transport disconnect dropped (not the active transport) "
                        "— a late onDone "
                        "must not crash-flip the current core"),
         LogLevel::warning);
}

// --- holder ----------------------------------------------------------------

CoreClient::CoreClient(AppContext& context)
    : context_(&context), connection_(std::make_shared<CoreConnection>(context)) {
  // A call still waiting when the context ends (an apply begun after the
  // exit's core stop) resumes while the services its caller uses stand,
  // not later from this connection's destruction among services gone.
  closingHook_ = context.onClosing([link = std::weak_ptr<CoreConnection>(connection_)] {
    if (auto c = link.lock()) c->endAllPending();
  });
}

CoreClient::~CoreClient() { context_->dropClosingHook(closingHook_); }

}  // namespace quorvex
