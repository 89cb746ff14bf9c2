#include "diagnostics/upload/bundle_redaction.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"

namespace quorvex {

namespace {

constexpr qsizetype kShortestSecret = 6;

QString jsonEscaped(const QString& value) {
  const std::string dumped = Json(value.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace);
  return QString::fromStdString(dumped.substr(1, dumped.size() - 2));
}

QString jsonEscapedAscii(const QString& value) {
  const std::string dumped = Json(value.toStdString()).dump(-1, ' ', true, Json::error_handler_t::replace);
  return QString::fromStdString(dumped.substr(1, dumped.size() - 2));
}

// "Bearer <token>", JWT shapes, and key=value / "key": "value" pairs whose
// key looks secret.
QString maskTokens(QString text) {
  static const QRegularExpression kBearer(QStringLiteral("\\b(Bearer)(\\s+)([A-Za-z0-9._~+/=-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kJwt(
      QStringLiteral("\\beyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*"));
  static const QRegularExpression kQuotedPair(
      QStringLiteral("\"([^\"\\\\]{1,64})\"(\\s*:\\s*)\"((?:[^\"\\\\]|\\\\.)*)\""));
  static const QRegularExpression kPlainPair(
      QStringLiteral("\\b([A-Za-z_][A-Za-z0-9_.-]{0,63})(\\s*[=:]\\s*)([^\\s&,;\"'<>]+)"));
  auto rewrite = [&text](const QRegularExpression& pattern, auto replacement) {
    if (!pattern.match(text).hasMatch()) return;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      out += QStringView(text).mid(from, m.capturedStart() - from);
      out += replacement(m);
      from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    text = std::move(out);
  };
  if (text.contains(QLatin1String("earer")) || text.contains(QLatin1String("EARER")))
    rewrite(kBearer, [](const QRegularExpressionMatch& m) {
      return m.captured(1) + m.captured(2) + BundleRedactor::lengthMark(m.capturedLength(3));
    });
  if (text.contains(QLatin1String("eyJ")))
    rewrite(kJwt, [](const QRegularExpressionMatch& m) { return BundleRedactor::lengthMark(m.capturedLength(0)); });
  if (text.contains(QLatin1Char('"')))
    rewrite(kQuotedPair, [](const QRegularExpressionMatch& m) {
      if (!isSensitiveKey(m.capturedView(1))) return m.captured(0);
      return QLatin1Char('"') + m.captured(1) + QLatin1Char('"') + m.captured(2) + QLatin1Char('"') +
             BundleRedactor::lengthMark(m.capturedLength(3)) + QLatin1Char('"');
    });
  rewrite(kPlainPair, [](const QRegularExpressionMatch& m) {
    if (!isSensitiveKey(m.capturedView(1))) return m.captured(0);
    return m.captured(1) + m.captured(2) + BundleRedactor::lengthMark(m.capturedLength(3));
  });
  return text;
}

qsizetype lengthOf(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>()).size();
  if (value.is_null()) return 0;
  return static_cast<qsizetype>(value.dump(-1, ' ', false, Json::error_handler_t::replace).size());
}

}  // namespace

BundleRedactor::BundleRedactor(const QStringList& liveSecrets, const QStringList& masked) {
  auto addForms = [this](const QString& secret, const QString& replacement) {
    if (secret.size() < kShortestSecret) return;
    const QString forms[] = {secret,
                             QString::fromLatin1(QUrl::toPercentEncoding(secret)),
                             QString::fromLatin1(QUrl::toPercentEncoding(secret, "/:")),
                             jsonEscaped(secret),
                             jsonEscapedAscii(secret),
                             // JSON writers that escape "/" as well.
                             jsonEscaped(secret).replace(QLatin1Char('/'), QStringLiteral("\\/")),
                             jsonEscapedAscii(secret).replace(QLatin1Char('/'), QStringLiteral("\\/")),
                             QString::fromLatin1(secret.toUtf8().toBase64()),
                             QString::fromLatin1(secret.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                          QByteArray::OmitTrailingEquals))};
    for (const QString& form : forms) {
      const bool known = std::any_of(variants_.begin(), variants_.end(), [&](const auto& v) { return v.first == form; });
      if (form.size() >= kShortestSecret && !known) variants_.emplace_back(form, replacement);
    }
  };
  for (const QString& secret : liveSecrets) addForms(secret, kRedactedSecret);
  for (const QString& value : masked)
    if (value.size() >= 8) addForms(value, value.left(4) + QStringLiteral("****") + value.right(4));
  // A longer form first, so a secret inside another one goes with it.
  std::stable_sort(variants_.begin(), variants_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

QString BundleRedactor::lengthMark(qsizetype length) {
  return QStringLiteral("<%1 chars>").arg(length);
}

QString BundleRedactor::replaceLiveSecrets(QString text) const {
  for (const auto& [form, replacement] : variants_)
    if (text.contains(form)) text.replace(form, replacement);
  return text;
}

QString BundleRedactor::text(QString text) const {
  // The live secrets go first: masking a URL could cut one in half.
  text = replaceLiveSecrets(std::move(text));
  text = maskSecretsInLine(text);
  return maskTokens(std::move(text));
}

Json BundleRedactor::json(const Json& value) const {
  if (value.is_string()) return text(QString::fromStdString(value.get<std::string>())).toStdString();
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(json(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const QString key = QString::fromStdString(it.key());
      if (isSensitiveKey(key) && !it.value().is_boolean())
        out[it.key()] = lengthMark(lengthOf(it.value())).toStdString();
      else
        out[it.key()] = json(it.value());
    }
    return out;
  }
  return value;
}

}  // namespace quorvex
