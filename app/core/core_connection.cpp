#include "core/core_connection.h"

#include "core/core_call_health.h"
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
    : hub_(&context.service<CoreEventHub>()), health_(&context.service<CoreCallHealthTracker>()) {}

CoreConnection::~CoreConnection() {
  // Nobody may stay parked on a link that no longer exists.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& entry : pending) entry->slot.complete(std::nullopt);
  if (shutdownAck_) shutdownAck_->complete(false);
}

// --- session ---------------------------------------------------------------

void CoreConnection::setCurrentSession(std::shared_ptr<CoreSession> session) {
  disconnect(sessionAccepted_);
  session_ = std::move(session);
  if (!session_) return;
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
      [weak](QByteArray line, SessionToken token) -> QCoro::Task<> {
        if (auto self = weak.lock()) return self->onCoreLine(std::move(line), std::move(token));
        return []() -> QCoro::Task<> { co_return; }();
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

QCoro::Task<> CoreConnection::onCoreLine(QByteArray line, SessionToken token) {
  if (!isActiveToken(token)) {
    appLog(QStringLiteral("[core-ipc] stale line dropped (not the active connection)"),
           LogLevel::warning);
    co_return;
  }
  std::weak_ptr<CoreConnection> weak = weak_from_this();
  try {
    QByteArray text = line.trimmed();
    line.clear();
    // Code units never outnumber bytes, so short lines need no count.
    const bool large =
        text.size() >= kWorkerDecodeChars &&
        core_detail::utf16LengthOfUtf8(text.constData(), text.size()) >= kWorkerDecodeChars;
    Json value;
    ProxiesAnswerPtr proxies;
    if (large) {
      // The worker gets its own copy; built outside the co_await on purpose.
      auto copy = std::make_shared<const std::string>(
          core_detail::paddedLine(std::string_view(text.constData(), text.size())));
      text.clear();
      struct Decoded {
        Json value;
        ProxiesAnswerPtr proxies;
      };
      // A proxies answer becomes its records without a tree of every node.
      auto decode = runOnWorker([copy] {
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
      value = std::move(decoded.value);
      proxies = std::move(decoded.proxies);
    } else {
      value = core_detail::parseJsonLine(std::string_view(text.constData(), text.size()));
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->isActiveToken(token)) {
      appLog(QStringLiteral("[core-ipc] line dropped after decode — connection retired "
                            "while parsing (ownership changed mid-flight)"),
             LogLevel::warning);
      co_return;
    }
    if (!value.is_object())
      throw JsonReadError(
          {}, QStringLiteral("a core line must hold a map, got ") + jsonKindName(value));
    self->dispatch(CoreResult::fromJson(std::move(value)), token, std::move(proxies));
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[core-ipc] transport line dispatch failed (line dropped): ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
}

void CoreConnection::dispatch(CoreResult result, const SessionToken& token,
                              ProxiesAnswerPtr proxies) {
  std::shared_ptr<PendingAnswer> pending;
  if (result.id) pending = pending_.value(*result.id);
  std::optional<CoreAnswer> answer;
  if (pending && !pending->slot.isCompleted()) {
    if (result.method == CoreAction::getConfig)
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
  if (!answer) return;
  pending->slot.complete(std::move(answer));
  // Answered: a repeat of the id would be ignored anyway, so the slot and
  // its clean-up timer go now rather than when the wait would have ended.
  if (pending_.value(*result.id) == pending) pending_.remove(*result.id);
}

void CoreConnection::failPending(const SessionToken& onlyOn) {
  QList<std::shared_ptr<PendingAnswer>> ended;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!onlyOn || it.value()->writtenOn == onlyOn) {
      ended.push_back(it.value());
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& entry : ended) entry->slot.complete(std::nullopt);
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
    : connection_(std::make_shared<CoreConnection>(context)) {}

}  // namespace quorvex
