// The request core of ApiClient: host choice, one send, meta side effects,
// renewal and re-signing, and the pool scan with its shared slot.
#include <QElapsedTimer>
#include <algorithm>

#include <QRegularExpression>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "api/endpoint_service.h"
#include "api/entry_pool.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/secure_storage.h"
#include "foundation/async/failure.h"

namespace quorvex {

using Self = QPointer<ApiClient>;
using std::chrono::milliseconds;

namespace {

// A purchase's idempotency key travels in some paths; logs show 8 characters.
QString loggedPath(const QString& path) {
  static const QRegularExpression key(QStringLiteral("/([0-9a-f]{8})[0-9a-f]{24}$"));
  QString out = path;
  return out.replace(key, QStringLiteral("/\\1…"));
}

constexpr milliseconds kSendLimit{8000};
constexpr milliseconds kScanLimit{3000};

void requireAlive(const Self& self) {
  if (!self) throw ApiClientGone();
}

bool isGet(const QByteArray& method) { return method.toUpper() == "GET"; }

QString describe(const std::exception_ptr& e) { return describeException(e); }

QString typeName(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const TransportFailure&) {
    return QStringLiteral("TransportFailure");
  } catch (const UnusableApiEnvelope&) {
    return QStringLiteral("UnusableApiEnvelope");
  } catch (const ApiResponseDecodeFailure&) {
    return QStringLiteral("ApiResponseDecodeFailure");
  } catch (const std::exception&) {
    return QStringLiteral("exception");
  } catch (...) {
    // Only a name for the line that logs the failure.
    return QStringLiteral("unknown");
  }
}

QCoro::Task<ScanOutcome> awaitOrCancel(SharedTask<ScanOutcome> task,
                                       std::optional<CancelToken> cancel, QString uri) {
  if (!cancel) co_return co_await task;
  Completer<ScanOutcome> result;
  const int id = cancel->subscribe([result, token = *cancel, uri]() mutable {
    result.fail(std::make_exception_ptr(TransportFailure(
        TransportFailureKind::cancelled, uri, QStringLiteral("cancelled"), token.reason())));
  });
  [](SharedTask<ScanOutcome> t, Completer<ScanOutcome> r) -> QCoro::Task<> {
    try {
      r.complete(co_await t);
    } catch (...) {
      r.fail(std::current_exception());
    }
  }(task, result);
  try {
    ScanOutcome out = co_await result.task();
    cancel->unsubscribe(id);
    co_return out;
  } catch (...) {
    cancel->unsubscribe(id);
    throw;
  }
}

}  // namespace

struct ApiPipeline {
  static bool voided(const Self& self, const ApiRequest& r) {
    return r.authenticated && !self->session().isGenerationActive(r.generation);
  }

  static bool isTooLarge(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const TransportFailure& t) {
      return t.kind() == TransportFailureKind::cancelled &&
             t.innerMessage() == QLatin1String(kBodyTooLargeReason);
    } catch (...) {
      // A classification: the caller logs the failure.
      return false;
    }
  }

  static ApiEnvelope superseded(const QString& place) {
    appLog("[auth-gen] " + place +
               QStringLiteral(":会话已作废,本次请求按 -1 安静失败(不记域名健康、不改任何账号状态)"),
           LogLevel::warning);
    return supersededResult();
  }

  static bool beforeSignIn(const Self& self, const ApiRequest& r) {
    return self->session().isInvalidated() || isSignInPath(r.path);
  }

  static QString genSuffix(const Self& self, quint64 gen) {
    return QStringLiteral("(发起=%1,现=%2)").arg(gen).arg(self->session().currentGeneration());
  }

  // The send's two checks of the generation, before the request leaves and
  // when its answer is back: the line says what is done about it, and the
  // request fails quietly.
  static std::optional<ApiEnvelope> movedAround(const Self& self, const ApiRequest& req, const QString& exchange,
                                                const QString& moment, const QString& consequence,
                                                const QString& place) {
    if (!voided(self, req)) return std::nullopt;
    appLog("[auth-gen] " + exchange + " **" + moment + "**发现代次已变" + genSuffix(self, req.generation) +
               consequence,
           LogLevel::warning);
    return superseded(place);
  }

  static QCoro::Task<ApiEnvelope> guarded(Self self, ApiRequest req) {
    try {
      co_return co_await core(self, std::move(req));
    } catch (const ApiResponseDecodeFailure& failure) {
      if (self) self->setIdle();
      appLog(QStringLiteral("[ApiClient] response decode failed without host replay: ") +
                 QString::fromUtf8(failure.what()),
             LogLevel::warning);
      co_return ApiEnvelope::failure(failure.message(), failure.code());
    }
  }

  // --- the request core ---
  static QCoro::Task<ApiEnvelope> core(Self self, ApiRequest req) {
    requireAlive(self);
    req.seq = ++self->seq_;
    const bool get = isGet(req.method);
    const QString M = QString::fromLatin1(req.method.toUpper());
    auto& pool = self->context_.service<DomainResolver>();

    std::optional<QString> remembered;
    int rememberedFailures = 0;
    if (!get && !self->workingDomain()) {
      if (req.path == "/client-api/v1/auth/refresh") {
        appLog(QStringLiteral("[ApiClient] token refresh has no verified working domain; skip "
                              "physical send and wait for normal GET discovery"),
               LogLevel::warning);
        self->setIdle();
        co_return ApiEnvelope::failure(localizedMessage(QStringLiteral("The server entry is not ready yet; please try again later"), QStringLiteral("apiEntryNotReady")));
      }
      self->publish(QStringLiteral("probing"), 1, 1, req.lane);
      std::optional<QString> discovered;
      try {
        discovered = co_await pool.resolve(false);
      } catch (...) {
        appLog("[ApiClient] safe GET discovery before " + M + " " + req.path +
                   " failed: " + describe(std::current_exception()),
               LogLevel::warning);
      }
      requireAlive(self);
      if (req.cancel && req.cancel->isCancelled()) {
        self->setIdle();
        req.cancel->throwIfCancelled(req.path);
      }
      if (voided(self, req)) co_return superseded(QStringLiteral("POST 安全探路结束后"));
      auto wd = self->workingDomain();
      if (wd && !pool.isCoolingDown(*wd)) {
        remembered = *wd;
      } else if (discovered && isBareHost(*discovered) && !pool.isCoolingDown(*discovered)) {
        self->setWorkingDomain(*discovered);
        remembered = *discovered;
      } else {
        appLog("[ApiClient] safe GET discovery found no host; " + M + " " + req.path +
                   " was not sent",
               LogLevel::warning);
        self->setIdle();
        if (pool.lastResolveMetUnverifiedIdentity())
          co_return ApiEnvelope::failure(serverIdentityText());
        co_return noHostResult(beforeSignIn(self, req));
      }
      rememberedFailures = pool.failureCount(*remembered);
    }

    HeaderList headers = co_await self->buildHeaders(req.authenticated);
    requireAlive(self);
    if (remembered && pool.failureCount(*remembered) != rememberedFailures) {
      if (self->workingDomain_ == *remembered) self->workingDomain_.reset();
      appLog("[ApiClient] " + M + " " + req.path + " was not sent: freshly probed host " +
                 *remembered + " failed while request headers were being built",
             LogLevel::warning);
      self->setIdle();
      co_return ApiEnvelope::failure(localizedMessage(QStringLiteral("The server entry just changed; please try again"), QStringLiteral("apiEntryChanged")));
    }

    QSet<QString> tried;
    std::optional<ApiEnvelope> gatewayAnswer;
    std::exception_ptr transportError;
    bool attempted = false;
    if (auto wd = self->workingDomain()) {
      const QString host = *wd;
      attempted = true;
      tried.insert(host);
      self->publish(QStringLiteral("working_domain"), 1, 1, req.lane);
      HostAttempt at = co_await attemptHost(self, req, host, headers);
      if (at.superseded) co_return superseded(QStringLiteral("working-domain 返回后"));
      if (at.answer) co_return *at.answer;
      if (at.gateway) gatewayAnswer = at.gateway;
      if (at.transport) transportError = at.transport;
    }

    if (!get && attempted) {
      self->setIdle();
      if (gatewayAnswer) co_return *gatewayAnswer;
      if (transportError) co_return transportResultOf(self, req, transportError);
      co_return ApiEnvelope::failure(localizedMessage(QStringLiteral("The outcome of the request is unknown; please check before trying again"), QStringLiteral("apiResultUnknown")));
    }

    co_return co_await afterScan(self, req, headers, tried, gatewayAnswer, transportError);
  }

  // One send to a host with its answer classified: an answer for the caller,
  // or a failure of the host (gateway code, unusable envelope, transport).
  struct HostAttempt {
    std::optional<ApiEnvelope> answer;
    std::optional<ApiEnvelope> gateway;
    bool unusable = false;
    std::exception_ptr transport;
    bool superseded = false;
  };

  static QCoro::Task<HostAttempt> attemptHost(Self self, ApiRequest req, QString host,
                                              HeaderList headers) {
    const bool get = isGet(req.method);
    HostAttempt at;
    try {
      ApiEnvelope env = co_await sendOnce(self, req, host, headers, kSendLimit, false);
      requireAlive(self);
      if (voided(self, req)) {
        at.superseded = true;
        co_return at;
      }
      if (!isGatewayCode(env.code)) {
        self->markHostSucceeded(host);
        self->setIdle();
        at.answer = env;
        co_return at;
      }
      self->markHostFailed(host, !get);
      at.gateway = env;
    } catch (const UnusableApiEnvelope& u) {
      requireAlive(self);
      self->markHostFailed(host, true);
      at.gateway = ApiEnvelope::failure(u.message(), u.code());
      at.unusable = true;
    } catch (const ApiResponseDecodeFailure& d) {
      requireAlive(self);
      if (d.penalize()) self->markHostFailed(host, true);
      throw;
    } catch (const TransportFailure& t) {
      requireAlive(self);
      if (t.kind() == TransportFailureKind::cancelled) {
        self->setIdle();
        throw;
      }
      self->markHostFailed(host, !get);
      at.transport = std::current_exception();
    }
    co_return at;
  }

  static ApiEnvelope transportResultOf(const Self& self, const ApiRequest& req,
                                       const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const TransportFailure& t) {
      return transportResult(req.method.toUpper(), t, beforeSignIn(self, req), error);
    } catch (...) {
      appLog(QStringLiteral("[http] request failed without a transport failure: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      return ApiEnvelope::failure(localizedMessage(QStringLiteral("The outcome of the request is unknown; please check before trying again"), QStringLiteral("apiResultUnknown")));
    }
  }

  static void recordEvidence(const ScanOutcome& scan, std::optional<ApiEnvelope>& gateway,
                             std::exception_ptr& transport) {
    if (scan.kind == ScanOutcomeKind::gatewayExhausted && !gateway)
      gateway = ApiEnvelope::failure(scan.gatewayMessage, scan.gatewayCode.value_or(-1));
    if (scan.kind == ScanOutcomeKind::transportExhausted && !transport)
      transport = scan.transportError;
  }

  static QCoro::Task<ApiEnvelope> afterScan(Self self, ApiRequest req, HeaderList headers,
                                            QSet<QString> tried,
                                            std::optional<ApiEnvelope> gatewayAnswer,
                                            std::exception_ptr transportError) {
    const bool get = isGet(req.method);
    const bool isPrivate = req.replay;
    ScanOutcome scan;
    try {
      scan = co_await scanPool(self, req, tried, isPrivate);
    } catch (const TransportFailure& t) {
      if (self && t.kind() == TransportFailureKind::cancelled) self->setIdle();
      throw;
    }
    requireAlive(self);
    if (voided(self, req)) co_return superseded(QStringLiteral("池扫描结束后"));
    if (get && !isPrivate && scan.kind == ScanOutcomeKind::aborted) {
      appLog("[domain-pool] 搭车到的扫描**无证据中止**(" + scan.abortReason +
                 QStringLiteral(")—— 不把它的空结果当成整池不可达,改由共享 single-flight 恢复一次"),
             LogLevel::warning);
      scan = co_await scanPool(self, req, tried, false);
      requireAlive(self);
      if (voided(self, req)) co_return superseded(QStringLiteral("共享恢复扫描结束后"));
    }
    recordEvidence(scan, gatewayAnswer, transportError);
    if (scan.ownerAnswer) {
      self->markHostSucceeded(scan.winner);
      self->setIdle();
      co_return *scan.ownerAnswer;
    }
    while (scan.kind == ScanOutcomeKind::winner) {
      const QString host = scan.winner;
      self->publish(QStringLiteral("confirmed"), 1, 1, req.lane);
      HostAttempt at = co_await attemptHost(self, req, host, headers);
      if (at.superseded) co_return superseded(QStringLiteral("搭车重发返回后"));
      if (at.answer) co_return *at.answer;
      QString stage = QStringLiteral("搭车传输失败后的共享扫描结束后");
      if (at.gateway) {
        gatewayAnswer = at.gateway;
        stage = at.unusable ? QStringLiteral("搭车异常响应后的共享扫描结束后")
                            : QStringLiteral("搭车网关错误后的共享扫描结束后");
      }
      if (at.transport) transportError = at.transport;
      const bool wasTried = tried.contains(host);
      tried.insert(host);
      if (!get || wasTried) break;
      scan = co_await scanPool(self, req, tried, false);
      requireAlive(self);
      if (voided(self, req)) co_return superseded(stage);
      recordEvidence(scan, gatewayAnswer, transportError);
      if (scan.ownerAnswer) {
        self->markHostSucceeded(scan.winner);
        self->setIdle();
        co_return *scan.ownerAnswer;
      }
    }
    self->setIdle();
    if (gatewayAnswer) co_return *gatewayAnswer;
    if (get && scan.kind == ScanOutcomeKind::transportExhausted)
      self->lastFailureAt_ = appClock().now();
    if (!transportError) {
      if (scan.kind == ScanOutcomeKind::aborted) {
        appLog("[domain-pool] 扫描无证据中止(" + scan.abortReason +
                   QStringLiteral(")且没有传输层异常 —— **不盖 lastFailureAt**(没发过包就不能说用户没网)"),
               LogLevel::warning);
        co_return ApiEnvelope::failure(localizedMessage(QStringLiteral("The server entry check did not finish; please try again"), QStringLiteral("apiScanIncomplete")));
      }
      co_return noHostResult(beforeSignIn(self, req));
    }
    co_return transportResultOf(self, req, transportError);
  }

  // --- the pool scan ---
  static QString contractOf(const Self& self, const ApiRequest& r) {
    try {
      Json query = Json::array();
      for (const auto& [k, v] : r.query) query.push_back(Json::array({k, v}));
      Json arr = Json::array({QString::fromLatin1(r.method.toUpper()), r.path, query,
                              r.body.value_or(Json()), r.authenticated, r.refreshed, r.epoch,
                              r.generation});
      return QString::fromStdString(arr.dump());
    } catch (...) {
      appLog("[domain-pool] request contract is not JSON-encodable; run this scan without "
             "sharing: " +
                 describe(std::current_exception()) + "\n",
             LogLevel::warning);
      return "unshareable:" + QString::number(++self->unshareableCounter_);
    }
  }

  static QCoro::Task<ScanOutcome> scanPool(Self self, ApiRequest req, QSet<QString> tried,
                                           bool isPrivate) {
    requireAlive(self);
    if (req.cancel) req.cancel->throwIfCancelled(req.path);
    const QString contract = contractOf(self, req);
    if (!isPrivate) {
      while (true) {
        if (req.cancel) req.cancel->throwIfCancelled(req.path);
        if (!self->scanSlot_) break;
        auto slotTask = self->scanSlot_->done.task();
        if (self->scanSlot_->tried == tried && self->scanSlot_->contract == contract) {
          try {
            ScanOutcome joined = co_await awaitOrCancel(slotTask, req.cancel, req.path);
            joined.ownerAnswer.reset();
            co_return joined;
          } catch (const TransportFailure& t) {
            if (t.kind() == TransportFailureKind::cancelled && req.cancel &&
                req.cancel->isCancelled())
              throw;
            appLog("[domain-pool] 兼容扫描 owner 异常中止: " + QString::fromUtf8(t.what()),
                   LogLevel::warning);
            ScanOutcome out;
            out.abortReason = "owner 抛出 " + transportFailureKindName(t.kind()) + ": " +
                              QString::fromUtf8(t.what());
            co_return out;
          } catch (...) {
            const QString e = describe(std::current_exception());
            appLog("[domain-pool] 兼容扫描 owner 异常中止: " + e + "\n", LogLevel::warning);
            ScanOutcome out;
            out.abortReason = "owner 抛出: " + e;
            co_return out;
          }
        }
        try {
          co_await awaitOrCancel(slotTask, req.cancel, req.path);
        } catch (const TransportFailure& t) {
          if (t.kind() == TransportFailureKind::cancelled && req.cancel && req.cancel->isCancelled())
            throw;
          appLog("[domain-pool] 等待不兼容扫描 owner 时异常，继续竞争兼容槽: " +
                     QString::fromUtf8(t.what()),
                 LogLevel::warning);
        } catch (...) {
          appLog("[domain-pool] 等待不兼容扫描 owner 时异常，继续竞争兼容槽: " +
                     describe(std::current_exception()),
                 LogLevel::warning);
        }
        requireAlive(self);
      }
    }
    std::optional<Completer<ScanOutcome>> handle;
    if (!isPrivate) {
      self->scanSlot_.emplace();
      self->scanSlot_->tried = tried;
      self->scanSlot_->contract = contract;
      handle = self->scanSlot_->done;
    }

    auto& pool = self->context_.service<DomainResolver>();
    const bool get = isGet(req.method);
    QStringList hosts;
    for (const auto& h : pool.allHosts())
      if (!tried.contains(h)) hosts << h;
    if (!get && hosts.size() > 1) hosts = hosts.mid(0, 1);

    ScanOutcome out;
    std::optional<ApiEnvelope> lastGateway;
    std::exception_ptr lastTransport;
    std::exception_ptr pendingError;
    QString reason;
    if (hosts.isEmpty()) reason = QStringLiteral("没有可扫描候选");
    try {
      HeaderList headers;
      if (!hosts.isEmpty()) headers = co_await self->buildHeaders(req.authenticated);
      requireAlive(self);
      const int n = int(hosts.size());
      for (int i = 0; i < n; ++i) {
        const QString host = hosts[i];
        if (req.cancel && req.cancel->isCancelled()) {
          reason = QStringLiteral("调用方已取消");
          break;
        }
        self->publish(QStringLiteral("scanning"), i + 1, n, req.lane);
        try {
          ApiEnvelope env = co_await sendOnce(self, req, host, headers, kScanLimit, false);
          requireAlive(self);
          if (voided(self, req)) {
            reason = QStringLiteral("会话已作废");
            break;
          }
          if (isGatewayCode(env.code)) {
            pool.penalize(host);
            lastGateway = env;
            continue;
          }
          try {
            co_await pool.rememberSuccess(host);
          } catch (...) {
            appLog("[domain-pool] " + host +
                       " 已返回可用 API envelope，但健康缓存写入失败；本次仍按成功返回: " +
                       describe(std::current_exception()),
                   LogLevel::warning);
          }
          requireAlive(self);
          self->setWorkingDomain(host);
          out.kind = ScanOutcomeKind::winner;
          out.winner = host;
          out.ownerAnswer = env;
          break;
        } catch (const UnusableApiEnvelope& u) {
          requireAlive(self);
          self->markHostFailed(host, true);
          lastGateway = ApiEnvelope::failure(u.message(), u.code());
        } catch (const ApiResponseDecodeFailure& d) {
          requireAlive(self);
          if (d.penalize()) self->markHostFailed(host, true);
          throw;
        } catch (const TransportFailure& t) {
          requireAlive(self);
          if (t.kind() == TransportFailureKind::cancelled) {
            reason = QStringLiteral("调用方已取消");
            pendingError = std::current_exception();
            break;
          }
          pool.penalize(host);
          lastTransport = std::current_exception();
        }
      }
    } catch (const ApiClientGone&) {
      if (handle) handle->fail(std::current_exception());
      throw;
    } catch (...) {
      pendingError = std::current_exception();
      const QString e = describe(pendingError);
      reason = "扫描 owner 异常: " + e;
      appLog("[domain-pool] owner 异常中止，不把它当成全池不可达: " + e + "\n", LogLevel::warning);
      out = ScanOutcome{};
    }
    if (out.kind != ScanOutcomeKind::winner) {
      if (!reason.isEmpty()) {
        out.kind = ScanOutcomeKind::aborted;
        out.abortReason = reason;
      } else if (lastGateway) {
        out.kind = ScanOutcomeKind::gatewayExhausted;
        out.gatewayCode = lastGateway->code;
        out.gatewayMessage = lastGateway->message.isEmpty()
                                 ? localizedMessage(QStringLiteral("The server entry sent an unexpected response"), QStringLiteral("apiGatewayBadResponse"))
                                 : lastGateway->message;
      } else if (lastTransport) {
        out.kind = ScanOutcomeKind::transportExhausted;
        out.transportError = lastTransport;
      } else {
        out.kind = ScanOutcomeKind::aborted;
        out.abortReason = QStringLiteral("没有可扫描候选");
      }
    }
    if (handle) {
      if (self && self->scanSlot_ && self->scanSlot_->done.task().sameAs(handle->task()))
        self->scanSlot_.reset();
      ScanOutcome forRiders = out;
      forRiders.ownerAnswer.reset();
      handle->complete(forRiders);
    }
    if (pendingError) std::rethrow_exception(pendingError);
    co_return out;
  }

  // --- one send to one host ---
  static QCoro::Task<ApiEnvelope> sendOnce(Self self, ApiRequest req, QString host,
                                           HeaderList headers, milliseconds limit,
                                           bool skewRetried) {
    requireAlive(self);
    const QString M = QString::fromLatin1(req.method.toUpper());
    std::optional<QByteArray> bodyText;
    if (req.body) bodyText = jsonToText(*req.body).toUtf8();
    HeaderList added;
    for (const auto& [name, fields] : self->hooks_.requestFields) {
      try {
        if (fields) fields(req.path, added);
      } catch (...) {
        appLog("[ApiClient] " + name + " request fields failed: " + describe(std::current_exception()),
               LogLevel::warning);
      }
    }
    headers.insert(headers.end(), added.begin(), added.end());
    const SignatureHeaders sig = self->signRequestHeaders(req.method, req.path, bodyText);
    headers.emplace_back("X-Timestamp", sig.timestamp);
    headers.emplace_back("X-Nonce", sig.nonce);
    headers.emplace_back("X-Signature", sig.signature);
    if (auto moved = movedAround(self, req, M + " " + host + req.path, QStringLiteral("发送前"),
                                 QStringLiteral("—— **不发送**(header 里很可能已经是新账号的 token,发出去就会以新账号身份执行旧账号的操作)"),
                                 QStringLiteral("发送前")))
      co_return *moved;
    HttpExchange ex;
    ex.method = req.method.toUpper();
    ex.url = self->context_.service<ApiEndpointSettings>().urlFor(host, req.path);
    ex.headers = std::move(headers);
    ex.query = req.query;
    ex.body = bodyText;
    ex.connectTimeout = limit;
    ex.sendReceiveTimeout = limit;
    ex.cancel = req.cancel;
    ex.maxBodyBytes = apiAnswerByteCap(req.path);
    const QString uri = ex.url;
    QElapsedTimer watch;
    watch.start();
    HttpAnswer answer;
    ++self->sends_;
    try {
      answer = co_await self->transport().send(ex);
    } catch (...) {
      const auto error = std::current_exception();
      QString extra;
      try {
        std::rethrow_exception(error);
      } catch (const TransportFailure& t) {
        extra = " " + transportFailureKindName(t.kind()) + innerErrorText(error);
      } catch (...) {
        // Not a transport failure: the line below names its type.
      }
      appLog(QStringLiteral("[http] %1 %2%3 → ERR %4 after %5ms%6")
                 .arg(M, host, loggedPath(req.path), typeName(error))
                 .arg(watch.elapsed())
                 .arg(extra),
             LogLevel::warning);
      if (isTooLarge(error)) {
        // The host's answer, not the caller's cancel: handled like an
        // answer that is not JSON.
        const QString cause = QStringLiteral("answer larger than %1 bytes").arg(ex.maxBodyBytes);
        if (isGet(req.method)) throw UnusableApiEnvelope(-1, answerTooLargeMessage(), uri);
        throw ApiResponseDecodeFailure(-1, answerTooLargeMessage(), uri, cause, true);
      }
      throw;
    }
    appLog(QStringLiteral("[http] %1 %2%3 → %4 in %5ms")
               .arg(M, host, loggedPath(req.path))
               .arg(answer.status)
               .arg(watch.elapsed()));
    requireAlive(self);
    if (auto moved = movedAround(self, req, M + " " + host + req.path, QStringLiteral("响应回来后"),
                                 QStringLiteral("—— **丢弃整个响应**(不解析、不执行任何 meta 副作用、不回吐给调用方):这趟往返属于已经作废的会话"),
                                 QStringLiteral("响应解析前")))
      co_return *moved;
    Json json;
    try {
      json = co_await decodeJsonBytes(answer.body);
    } catch (...) {
      requireAlive(self);
      if (voided(self, req)) co_return superseded(QStringLiteral("响应解码失败后"));
      appLog(QStringLiteral("[ApiClient] malformed JSON response from %1 (http=%2, bytes=%3): %4")
                 .arg(uri)
                 .arg(answer.status)
                 .arg(answer.body.size())
                 .arg(describe(std::current_exception())),
             LogLevel::warning);
      const QString text = QString::fromUtf8(answer.body);
      const QString message =
          serverMessage(Json(text.toStdString())).value_or(httpStatusMessage(answer.status));
      if (isGet(req.method)) throw UnusableApiEnvelope(surfacedCode(answer.status), message, uri);
      throw ApiResponseDecodeFailure(surfacedCode(answer.status), message, uri,
                                     QStringLiteral("malformed JSON"), true);
    }
    requireAlive(self);
    if (voided(self, req)) co_return superseded(QStringLiteral("响应解码完成后"));
    if (!json.is_object() || !hasEnvelopeShape(json)) {
      const int code = surfacedCode(answer.status);
      if (json.is_object()) {
        QStringList keys;
        for (auto it = json.begin(); it != json.end() && keys.size() < 12; ++it)
          keys << QString::fromStdString(it.key());
        appLog(QStringLiteral("[ApiClient] invalid API envelope from %1 (http=%2, keys=%3)")
                   .arg(uri)
                   .arg(answer.status)
                   .arg(keys.join(',')),
               LogLevel::warning);
      } else {
        appLog(QStringLiteral("[ApiClient] non-JSON response from %1 (http=%2, type=%3, surfaced as "
                              "code=%4)")
                   .arg(uri)
                   .arg(answer.status)
                   .arg(jsonKindName(json))
                   .arg(code),
               LogLevel::warning);
      }
      const QString message = serverMessage(json).value_or(httpStatusMessage(answer.status));
      if (isGet(req.method)) throw UnusableApiEnvelope(code, message, uri);
      throw ApiResponseDecodeFailure(code, message, uri, QStringLiteral("not an envelope"), true);
    }
    ApiEnvelope env;
    try {
      env = parseEnvelope(json, req.decode);
    } catch (...) {
      const QString e = describe(std::current_exception());
      appLog(QStringLiteral("[ApiClient] unusable API envelope from %1 (http=%2): %3")
                 .arg(uri)
                 .arg(answer.status)
                 .arg(e),
             LogLevel::warning);
      throw ApiResponseDecodeFailure(-1, httpStatusMessage(answer.status), uri, e, false);
    }
    if (env.meta) {
      co_await applyMeta(self, req, *env.meta, env.code, added);
      requireAlive(self);
      if (voided(self, req)) co_return superseded(QStringLiteral("meta 处理结束后"));
    }
    if (env.code == 1012 && env.meta && env.meta->serverTime && !skewRetried) {
      appLog("[ApiClient] Got 1012 (clock skew) on " + req.path +
             "; re-signing with corrected server-time offset and retrying once.");
      // The signature and the owners' fields are made again for the retry.
      auto ownersField = [&added](const QByteArray& name) {
        return std::any_of(added.begin(), added.end(), [&name](const auto& f) { return f.first == name; });
      };
      HeaderList fresh;
      for (const auto& h : ex.headers)
        if (h.first != "X-Timestamp" && h.first != "X-Nonce" && h.first != "X-Signature" &&
            !ownersField(h.first))
          fresh.push_back(h);
      co_return co_await sendOnce(self, req, host, fresh, limit, true);
    }
    if (isAuthRejectionCode(env.code) && req.authenticated && !req.refreshed) {
      QString rejectedToken;
      for (const auto& h : ex.headers)
        if (h.first == "authorization") rejectedToken = QString::fromUtf8(h.second.mid(7));
      auto renewal = self->session().refresh(req.generation, rejectedToken);
      const TokenRefreshOutcome outcome = co_await std::move(renewal);
      requireAlive(self);
      switch (outcome) {
        case TokenRefreshOutcome::renewed: {
          ApiRequest again = req;
          again.replay = true;
          again.refreshed = true;
          co_return co_await core(self, again);
        }
        case TokenRefreshOutcome::rejected:
          self->session().onAuthExpired(req.generation);
          co_return env;
        case TokenRefreshOutcome::superseded:
          appLog(QStringLiteral("[auth-gen] 迟到的 token 拒绝属于已作废会话 —— 不强退、**也不原样回吐拒绝码**,降级为临时失败(新会话不受影响)"),
                 LogLevel::warning);
          [[fallthrough]];
        case TokenRefreshOutcome::transient: {
          ApiEnvelope out = ApiEnvelope::failure(
              env.message.isEmpty() ? localizedMessage(QStringLiteral("Could not refresh the session; please try again later"), QStringLiteral("apiSessionRefreshFailed")) : env.message);
          out.meta = env.meta;
          co_return out;
        }
      }
    }
    co_return env;
  }

  // The owners at one place, in order; the caller's frame holds what the
  // pointers point at until this ends.
  static QCoro::Task<> runOwners(Self self, const ApiMetaHooks* hooks, ApiMetaStep place,
                                 const ApiMeta* meta, const ApiMetaAnswer* answer) {
    for (const auto& owner : hooks->owners.entries()) {
      if (owner.place != place || !owner.value) continue;
      try {
        auto taking = owner.value(*meta, *answer);
        co_await std::move(taking);
      } catch (...) {
        appLog("[ApiClient] " + owner.name + " meta side-effect failed: " + describe(std::current_exception()),
               LogLevel::warning);
      }
      requireAlive(self);
    }
  }

  static QCoro::Task<> applyMeta(Self self, ApiRequest req, ApiMeta meta, int code, HeaderList sent) {
    AppContext* context = &self->context_;
    ApiMetaHooks hooks = self->hooks_;
    auto active = [&] { return self && !voided(self, req); };
    ApiMetaAnswer answer{req.path, code, !req.authenticated || active(), std::move(sent)};
    co_await runOwners(self, &hooks, ApiMetaStep::lanCount, &meta, &answer);
    if (meta.apiDomains && !meta.apiDomains->isEmpty()) {
      auto update = context->service<DomainResolver>().updateCachedDomains(*meta.apiDomains);
      co_await std::move(update);
    }
    requireAlive(self);
    co_await runOwners(self, &hooks, ApiMetaStep::revocations, &meta, &answer);
    const bool transportFields = meta.windowsIpcTransport || meta.windowsIpcTelemetryEnabled;
    if (meta.entryServerIps || transportFields) {
      QStringList pool;
      if (meta.entryServerIps)
        for (const auto& ip : *meta.entryServerIps)
          if (isEntryServerAddress(ip)) pool << ip.trimmed();
      std::optional<QStringList> entryPool;
      if (meta.entryServerIps) entryPool = pool;
      auto commit = context->service<EntryPoolSink>().queueEntryCommit(req.seq, req.epoch,
                                                                        entryPool, transportFields);
      co_await std::move(commit);
      requireAlive(self);
    }
    if (meta.defaultRegion && !meta.defaultRegion->isEmpty() && (!req.authenticated || active())) {
      auto save = saveDefaultRegion(context, *meta.defaultRegion);
      co_await std::move(save);
      requireAlive(self);
      answer.generationActive = !req.authenticated || active();
      co_await runOwners(self, &hooks, ApiMetaStep::defaultRegion, &meta, &answer);
    }
    if (meta.subscriptionRevision) {
      auto observe =
          context->service<Coordinator>().observeRevision(*meta.subscriptionRevision, req.epoch);
      co_await std::move(observe);
      requireAlive(self);
    }
    answer.generationActive = !req.authenticated || active();
    co_await runOwners(self, &hooks, ApiMetaStep::sideEffects, &meta, &answer);
    if (meta.endpointCatalog && !meta.endpointCatalog->siteUrls.isEmpty()) {
      auto update = context->service<EndpointService>().updateFromServer(*meta.endpointCatalog);
      co_await std::move(update);
    }
    requireAlive(self);
    if (meta.dlCatalog) {
      auto update = context->service<DlEndpointResolver>().updateFromServer(*meta.dlCatalog);
      co_await std::move(update);
    }
    requireAlive(self);
    if (meta.serverTime && *meta.serverTime > 0) applyServerTimeValue(*context, *meta.serverTime);
  }

  static QCoro::Task<> saveDefaultRegion(AppContext* context, QString region) {
    try {
      auto save = context->service<SecureStorage>().saveDefaultRegion(region);
      co_await std::move(save);
    } catch (...) {
      appLog("[secure-storage] saveDefaultRegion persist failed (region=\"" + region +
                 "\"): " + describe(std::current_exception()),
             LogLevel::warning);
    }
  }
};

namespace {

ApiRequest makeRequest(ApiClient& client, QByteArray method, QString path, bool authenticated) {
  ApiRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.authenticated = authenticated;
  r.generation = client.session().currentGeneration();
  r.epoch = client.context().service<Coordinator>().epoch;
  return r;
}

}  // namespace

QCoro::Task<ApiEnvelope> ApiClient::get(QString path, ApiDecode decode, bool authenticated,
                                        QList<QPair<QString, QString>> query) {
  ApiRequest r = makeRequest(*this, "GET", std::move(path), authenticated);
  r.decode = std::move(decode);
  r.query = std::move(query);
  return ApiPipeline::guarded(Self(this), std::move(r));
}

QCoro::Task<ApiEnvelope> ApiClient::post(QString path, Json body,
                                         std::optional<CancelToken> cancel, ApiDecode decode,
                                         bool authenticated, QString lane) {
  ApiRequest r = makeRequest(*this, "POST", std::move(path), authenticated);
  r.body = std::move(body);
  r.cancel = std::move(cancel);
  r.decode = std::move(decode);
  r.lane = std::move(lane);
  return ApiPipeline::guarded(Self(this), std::move(r));
}

QCoro::Task<ApiEnvelope> ApiClient::csBind(QString sessionId) {
  return post(QStringLiteral("/client-api/v1/support/cs-bind"), Json{{"session_id", sessionId}});
}

}  // namespace quorvex
