/*
 * Cleans text and JSON trees by sending them through a fixed chain of masking steps. The
 * constructor prepares the state that later calls only read: a random salt, the normalised kept
 * hosts and a list of secret spellings with their replacements. text() replaces those spellings,
 * applies the log's own masking, masks token shapes and sensitive pairs, and tags addresses at the
 * end. json() walks a tree and sends its string values through text(). The order matters, because
 * address masking expects URLs that have already been stripped.
 */
#include "diagnostics/upload/bundle_redaction.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"

namespace quorvex {

namespace {

constexpr qsizetype kShortestSecret = 6;

// Spells the value as it would stand inside a JSON string: the serializer adds quotes and escapes,
// and substr drops the outer quotes. The replace handler substitutes invalid UTF-8, where the
// default one would throw.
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
  // The value part steps over backslash escapes as pairs, so an escaped quote inside the value
  // does not end it and the whole value is masked.
  static const QRegularExpression kQuotedPair(
      QStringLiteral("\"([^\"\\\\]{1,64})\"(\\s*:\\s*)\"((?:[^\"\\\\]|\\\\.)*)\""));
  // The value may not contain < or >, so a mark such as <12 chars> left by an earlier pattern is
  // not matched and measured again.
  static const QRegularExpression kPlainPair(
      QStringLiteral("\\b([A-Za-z_][A-Za-z0-9_.-]{0,63})(\\s*[=:]\\s*)([^\\s&,;\"'<>]+)"));
  // Copies the stretches between matches and the replacements into a new string, then swaps it in.
  // Match positions refer to the old text, so it must stay unchanged until the loop has ended.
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

// The length that a mark reports for a JSON value: UTF-16 units for a string, 0 for null, and the
// size of the compact dump for the rest, so [1,2] counts as 5.
qsizetype lengthOf(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>()).size();
  if (value.is_null()) return 0;
  return static_cast<qsizetype>(value.dump(-1, ' ', false, Json::error_handler_t::replace).size());
}

// Each pattern's matches rewritten by `replacement`; the text unchanged
// without one.
template <class Replacement>
QString rewriteMatches(const QString& text, const QRegularExpression& pattern, Replacement replacement) {
  auto it = pattern.globalMatch(text);
  if (!it.hasNext()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(from, m.capturedStart() - from);
    out += replacement(m);
    from = m.capturedEnd();
  }
  out += QStringView(text).mid(from);
  return out;
}

bool isIpv4Text(const QString& text) {
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    // toInt() sets ok, so the !ok test has to come after it.
    if (part.isEmpty() || part.size() > 3 || part.toInt(&ok) > 255 || !ok) return false;
  }
  return true;
}

// "main.go:12" in a stack or "config.yaml:3" in an error is a file, not a host.
bool looksLikeFileName(const QString& name) {
  static const QSet<QString> kExtensions{"go", "c", "cc", "cpp", "h", "hpp", "rs", "py", "js", "ts", "java", "kt",
                                         "qml", "s", "json", "yaml", "yml", "log", "txt", "dat", "bin", "sock", "so"};
  return kExtensions.contains(name.section(u'.', -1).toLower());
}

}  // namespace

// The salt is drawn anew, so the same address gets unrelated tags in two redactors. Live secrets
// are registered before masked values, which decides whose replacement wins when both share a
// form.
BundleRedactor::BundleRedactor(const QStringList& liveSecrets, const QStringList& masked, const QStringList& keptHosts)
    : salt_(QByteArray::number(QRandomGenerator::system()->generate64(), 16)) {
  for (const QString& host : keptHosts) {
    QString h = host.trimmed().toLower();
    if (h.endsWith(u'.')) h.chop(1);
    if (!h.isEmpty() && !keptHosts_.contains(h)) keptHosts_ << h;
  }
  auto addForms = [this](const QString& secret, const QString& replacement) {
    if (secret.size() < kShortestSecret) return;
    // The spellings a secret may take in a URL, in JSON or in Base64. Many coincide: abc123 reads
    // the same in the URL and JSON forms and has one Base64 form, YWJjMTIz, so only two variants
    // are stored for it.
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
      // A form already present keeps its first replacement, so a value passed both as a live
      // secret and as a masked value becomes [redacted].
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

bool BundleRedactor::keptHost(const QString& host) const {
  QString h = host.toLower();
  if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
  if (h.endsWith(u'.')) h.chop(1);
  if (h.isEmpty() || h == QLatin1String("localhost")) return true;
  const QHostAddress address(h);
  if (!address.isNull() && (address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6))
    return true;
  // The dot in front of the kept name makes the suffix match whole labels: with example.net kept,
  // api.example.net stays and notexample.net does not.
  for (const QString& kept : keptHosts_)
    if (h == kept || h.endsWith(u'.' + kept)) return true;
  return false;
}

QString BundleRedactor::addressTag(const QString& address) const {
  if (keptHost(address)) return address;
  QString key = address.toLower();
  if (key.startsWith(u'[') && key.endsWith(u']')) key = key.mid(1, key.size() - 2);
  if (key.endsWith(u'.')) key.chop(1);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(salt_);
  hash.addData(key.toUtf8());
  const QString digest = QString::fromLatin1(hash.result().toHex().left(6));
  return (QHostAddress(key).isNull() ? QStringLiteral("<host-") : QStringLiteral("<ip-")) + digest + u'>';
}

// Goes from URLs down to bare names, each pattern running over the result of the one before. The
// tags hold neither dots nor colons, so later patterns find no address inside them.
QString BundleRedactor::maskAddresses(QString text) const {
  // A URL (already without user information, query and fragment) on a host
  // that is not kept: its path may carry a token, so only the tag and the
  // port stay.
  static const QRegularExpression kUrl(QStringLiteral(
      "\\b([A-Za-z][A-Za-z0-9+.-]*://)(\\[[0-9A-Fa-f:.%]+\\]|[^\\s/?#:\\[\\]\"'<>,;]+)(:\\d{1,5})?([^\\s\"'<>,;]*)"));
  static const QRegularExpression kMailDomain(QStringLiteral("(\\*\\*\\*@)([A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+)"));
  static const QRegularExpression kBracketedV6(QStringLiteral("\\[([0-9A-Fa-f:.]+(?:%[\\w.-]+)?)\\]"));
  static const QRegularExpression kV4(QStringLiteral("(?<![\\w.])((?:\\d{1,3}\\.){3}\\d{1,3})(?!\\w|\\.\\d)"));
  // Also fits a clock time such as 12:30:45, so the callback tags a match only if it parses as an
  // IPv6 address.
  static const QRegularExpression kV6(
      QStringLiteral("(?<![\\w:.<-])((?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?:%[\\w.-]+)?)(?![\\w:])"));
  // The port is only looked ahead at, not consumed, so it stays behind the tag:
  // api.example.org:443 becomes a host tag followed by :443.
  static const QRegularExpression kNameWithPort(QStringLiteral(
      "(?<![\\w.@/<-])((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z][A-Za-z0-9-]{0,62})(?=:\\d{1,5}(?!\\d))"));
  static const QRegularExpression kNamedHost(
      QStringLiteral("\\b(server|host|hostname|sni|servername|server[-_]name|peer|remote|address|addr|endpoint|domain|"
                     "lookup|dial)(\\s*[=:]?\\s*[\"']?)((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]"
                     "[A-Za-z0-9-]{0,62})\\b"),
      QRegularExpression::CaseInsensitiveOption);
  if (text.contains(QLatin1String("://")))
    text = rewriteMatches(text, kUrl, [this](const QRegularExpressionMatch& m) {
      const QString host = m.captured(2);
      if (keptHost(host)) return m.captured(0);
      return m.captured(1) + addressTag(host) + m.captured(3);
    });
  if (text.contains(QLatin1String("***@")))
    text = rewriteMatches(text, kMailDomain,
                          [this](const QRegularExpressionMatch& m) { return m.captured(1) + addressTag(m.captured(2)); });
  if (text.contains(u'['))
    text = rewriteMatches(text, kBracketedV6, [this](const QRegularExpressionMatch& m) {
      const QHostAddress address(m.captured(1));
      return address.isNull() || keptHost(m.captured(1)) ? m.captured(0) : addressTag(m.captured(1));
    });
  text = rewriteMatches(text, kV4, [this](const QRegularExpressionMatch& m) {
    return isIpv4Text(m.captured(1)) ? addressTag(m.captured(1)) : m.captured(0);
  });
  // A shortened IPv6 address holds :: and one with all eight groups has seven colons, so the
  // pattern runs only on text with one or the other.
  if (text.contains(QLatin1String("::")) || text.count(u':') >= 7)
    text = rewriteMatches(text, kV6, [this](const QRegularExpressionMatch& m) {
      const QString candidate = m.captured(1);
      const QHostAddress address(candidate);
      if (address.isNull() || address.protocol() != QAbstractSocket::IPv6Protocol) return m.captured(0);
      return addressTag(candidate);
    });
  text = rewriteMatches(text, kNameWithPort, [this](const QRegularExpressionMatch& m) {
    return looksLikeFileName(m.captured(1)) ? m.captured(0) : addressTag(m.captured(1));
  });
  text = rewriteMatches(text, kNamedHost, [this](const QRegularExpressionMatch& m) {
    if (looksLikeFileName(m.captured(3))) return m.captured(0);
    return m.captured(1) + m.captured(2) + addressTag(m.captured(3));
  });
  return text;
}

QString BundleRedactor::text(QString text) const {
  // The live secrets go first: masking a URL could cut one in half.
  text = replaceLiveSecrets(std::move(text));
  text = maskSecretsInLine(text);
  text = maskTokens(std::move(text));
  // Addresses go last: the URL pattern takes what follows the scheme as the host, so user
  // information still in place would be read as part of it.
  return maskAddresses(std::move(text));
}

// Rebuilds the tree recursively and leaves the input untouched; numbers, booleans and null outside
// sensitive keys come back as they are.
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
      // Booleans under a sensitive key pass through unchanged. Other values are replaced whole,
      // without descending into them, and null becomes <0 chars>.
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
