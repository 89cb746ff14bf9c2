#include "api/api_errors.h"

namespace quorvex {

ApiError::ApiError(int code, QString message, QString uri, const QString& text)
    : std::runtime_error(text.toStdString()),
      code_(code),
      message_(std::move(message)),
      uri_(std::move(uri)) {}

UnusableApiEnvelope::UnusableApiEnvelope(int code, QString message, QString uri)
    : ApiError(code, message, uri,
               QStringLiteral("UnusableApiEnvelope(uri=%1, code=%2)").arg(uri).arg(code)) {}

ApiResponseDecodeFailure::ApiResponseDecodeFailure(int code, QString message, QString uri,
                                                   QString cause, bool penalize)
    : ApiError(code, message, uri,
               QStringLiteral("ApiResponseDecodeFailure(uri=%1, code=%2, cause=%3)")
                   .arg(uri)
                   .arg(code)
                   .arg(cause)),
      cause_(std::move(cause)),
      penalize_(penalize) {}

QString transportFailureKindName(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case TransportFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case TransportFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case TransportFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case TransportFailureKind::badResponse: return QStringLiteral("badResponse");
    case TransportFailureKind::cancelled: return QStringLiteral("cancel");
    case TransportFailureKind::connectionError: return QStringLiteral("connectionError");
    case TransportFailureKind::unknown: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

TransportFailure::TransportFailure(TransportFailureKind kind, QString uri, QString innerType,
                                   QString innerMessage, std::optional<int> status,
                                   QByteArray body, bool tlsHandshake, int osError)
    : ApiError(-1, innerMessage, uri,
               QStringLiteral("TransportFailure(%1, uri=%2): %3")
                   .arg(transportFailureKindName(kind), uri, innerMessage)),
      kind_(kind),
      innerType_(std::move(innerType)),
      innerMessage_(std::move(innerMessage)),
      status_(status),
      body_(std::move(body)),
      tlsHandshake_(tlsHandshake),
      osError_(osError) {}

ApiJsonFormatError::ApiJsonFormatError(const QString& error)
    : std::runtime_error(("Invalid API JSON response: " + error).toStdString()) {}

}  // namespace quorvex
