/*
 * Parses what a subscription answer says about itself into usage figures or a file name, and
 * writes usage back as JSON. The header readers share no state; they split the text with the local
 * helpers, where malformed structure throws SubscriptionHeaderError while an unusable number
 * becomes 0. Reading and writing JSON both go through the ServiceUsage record form, so the field
 * names and their order cannot drift apart.
 */
#include "profiles/subscription_headers.h"

#include <QByteArray>
#include <QMap>
#include <QStringDecoder>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvex {

SubscriptionHeaderError::SubscriptionHeaderError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

namespace {

// The digits are checked by hand because toLongLong alone would also take surrounding white space.
// A sign needs at least one digit after it: "-5" gives -5, while "-", "1e3" and a number past 64
// bits give none.
std::optional<qint64> decimalInteger(const QString& text) {
  qsizetype i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  if (i == text.size()) return std::nullopt;
  for (qsizetype j = i; j < text.size(); ++j)
    if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

struct HeaderParam {
  QString name;
  QString value;
};

// Splits "value; a=b; c=\"d;e\"" at the semicolons outside quotes.
std::vector<HeaderParam> headerParams(const QString& header) {
  std::vector<QString> pieces;
  QString current;
  bool quoted = false;
  for (qsizetype i = 0; i < header.size(); ++i) {
    const QChar c = header[i];
    // An escaped pair inside quotes is copied whole, so \" neither closes the quotes nor lets a
    // later semicolon split the value.
    if (quoted && c == u'\\' && i + 1 < header.size()) {
      current += c;
      current += header[++i];
      continue;
    }
    if (c == u'"') quoted = !quoted;
    if (c == u';' && !quoted) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);

  std::vector<HeaderParam> params;
  // Piece 0 is the header's main value, such as "attachment", and not a parameter.
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    const QString piece = pieces[p].trimmed();
    const qsizetype eq = piece.indexOf(u'=');
    // Drops a piece without "=" as well as one with an empty name.
    if (eq <= 0) continue;
    HeaderParam param{piece.left(eq).trimmed(), piece.mid(eq + 1).trimmed()};
    if (param.value.size() >= 2 && param.value.startsWith(u'"') && param.value.endsWith(u'"')) {
      QString unquoted;
      const QString inner = param.value.mid(1, param.value.size() - 2);
      for (qsizetype i = 0; i < inner.size(); ++i) {
        // The backslash gives way to the character after it; a lone one at the end is kept.
        if (inner[i] == u'\\' && i + 1 < inner.size()) ++i;
        unquoted += inner[i];
      }
      param.value = unquoted;
    }
    params.push_back(param);
  }
  return params;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoding works on bytes, as one character may span several escapes: "%C3%A9" becomes the bytes
// C3 A9 and only then one letter. Checking UTF-8 per escape would refuse it.
QString percentDecodeUtf8(const QString& text) {
  const QByteArray in = text.toUtf8();
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Two digits must follow the percent sign: in "a%4" i is 1, and i + 2 equals the size 3, so it
    // throws.
    if (i + 2 >= in.size())
      throw SubscriptionHeaderError(QStringLiteral("bad percent sequence in file name"));
    const int a = hexValue(in[i + 1]);
    const int b = hexValue(in[i + 2]);
    if (a < 0 || b < 0)
      throw SubscriptionHeaderError(QStringLiteral("bad percent sequence in file name"));
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString decoded = decoder.decode(out);
  if (decoder.hasError())
    throw SubscriptionHeaderError(QStringLiteral("file name is not UTF-8 after decoding"));
  return decoded;
}

// Anything but a number is 0; real numbers are cut toward zero and kept
// inside the 64-bit range (a cast of a larger one is undefined).
struct TruncatedNumberCodec {
  static qint64 read(const Json& value) {
    if (!value.is_number()) return 0;
    if (value.is_number_integer()) return value.get<qint64>();
    const double d = value.get<double>();
    if (!std::isfinite(d)) return 0;
    // 2^63 is exact as a double, while the largest qint64 is not, so the upper test uses >=. -2^63
    // itself fits in a qint64, hence the strict test below.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (d >= kTwoTo63) return std::numeric_limits<qint64>::max();
    if (d < -kTwoTo63) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(d));
  }
  static Json write(qint64 value) { return Json(value); }
};

// The service's usage object.
QV_RECORD_FORM(ServiceUsage, SubscriptionInfo,
               QV_FIELD(upload, "upload", rec::codec<TruncatedNumberCodec>),
               QV_FIELD(download, "download", rec::codec<TruncatedNumberCodec>),
               QV_FIELD(total, "total", rec::codec<TruncatedNumberCodec>),
               QV_FIELD(expire, "expire", rec::codec<TruncatedNumberCodec>));

}  // namespace

SubscriptionInfo parseSubscriptionUserinfo(const std::optional<QString>& value) {
  SubscriptionInfo info;
  if (!value) return info;
  QMap<QString, std::optional<qint64>> numbers;
  for (const QString& raw : value->split(u';')) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    const QStringList pieces = part.split(u'=');
    if (pieces.size() < 2)
      throw SubscriptionHeaderError(
          QStringLiteral("subscription-userinfo part without '=': %1").arg(part));
    // A repeated key overwrites the earlier one, even with an unreadable number: "total=5;
    // total=x" ends as 0.
    numbers[pieces[0]] = decimalInteger(pieces[1]);
  }
  const auto take = [&](const QString& key) { return numbers.value(key).value_or(0); };
  info.upload = take(QStringLiteral("upload"));
  info.download = take(QStringLiteral("download"));
  info.total = take(QStringLiteral("total"));
  info.expire = take(QStringLiteral("expire"));
  return info;
}

std::optional<QString> filenameFromContentDisposition(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const std::vector<HeaderParam> params = headerParams(*value);
  for (const HeaderParam& p : params) {
    if (p.name != QStringLiteral("filename*")) continue;
    // The expected form is charset''text: "UTF-8''a%20b" splits into "UTF-8" and "a%20b". Without
    // the two quotes the loop ends and the plain "filename" is used.
    const QStringList pieces = p.value.split(QStringLiteral("''"));
    if (pieces.size() >= 2) return percentDecodeUtf8(pieces[1]);
    break;
  }
  for (const HeaderParam& p : params)
    if (p.name == QStringLiteral("filename")) return p.value;
  return std::nullopt;
}

std::optional<SubscriptionInfo> readUsageFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return rec::readRecordAs<ServiceUsage>(value);
}

Json subscriptionInfoToJson(const SubscriptionInfo& info) {
  return rec::writeRecordAs<ServiceUsage>(info);
}

}  // namespace quorvex
