#pragma once
// The failures of the service API client. Inside the client they are thrown;
// at its boundary every one becomes an ApiEnvelope (or an ApiOutcome).
#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace quorvex {

// Base of everything the API client throws on purpose.
class ApiError : public std::runtime_error {
 public:
  ApiError(int code, QString message, QString uri, const QString& text);
  int code() const { return code_; }
  const QString& message() const { return message_; }
  const QString& uri() const { return uri_; }

 private:
  int code_;
  QString message_;
  QString uri_;
};

// A GET answer that is no envelope: the host failed, another may answer.
class UnusableApiEnvelope : public ApiError {
 public:
  UnusableApiEnvelope(int code, QString message, QString uri);
};

// A body that could not be read as an envelope; `penalize` says whether the
// host is to blame (a non-envelope answer) or only the parse of one.
class ApiResponseDecodeFailure : public ApiError {
 public:
  ApiResponseDecodeFailure(int code, QString message, QString uri, QString cause, bool penalize);
  const QString& cause() const { return cause_; }
  bool penalize() const { return penalize_; }

 private:
  QString cause_;
  bool penalize_;
};

enum class TransportFailureKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,
  cancelled,
  connectionError,
  unknown,
};
QString transportFailureKindName(TransportFailureKind kind);

// The HTTP client's failure: no usable exchange with the host.
class TransportFailure : public ApiError {
 public:
  TransportFailure(TransportFailureKind kind, QString uri, QString innerType, QString innerMessage,
                   std::optional<int> status = {}, QByteArray body = {}, bool tlsHandshake = false,
                   int osError = 0);
  TransportFailureKind kind() const { return kind_; }
  const QString& innerType() const { return innerType_; }
  const QString& innerMessage() const { return innerMessage_; }
  std::optional<int> status() const { return status_; }
  const QByteArray& body() const { return body_; }
  bool tlsHandshake() const { return tlsHandshake_; }
  int osError() const { return osError_; }

 private:
  TransportFailureKind kind_;
  QString innerType_;
  QString innerMessage_;
  std::optional<int> status_;
  QByteArray body_;
  bool tlsHandshake_;
  int osError_;
};

// JSON text that could not be decoded ("Invalid API JSON response: ...").
class ApiJsonFormatError : public std::runtime_error {
 public:
  explicit ApiJsonFormatError(const QString& error);
};

// The ApiClient went away while a request waited.
class ApiClientGone : public std::runtime_error {
 public:
  ApiClientGone() : std::runtime_error("api client released during a request") {}
};

}  // namespace quorvex
