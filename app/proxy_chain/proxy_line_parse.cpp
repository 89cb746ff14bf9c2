#include "proxy_chain/proxy_line_parse.h"

#include <QHash>

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <cctype>
#include <nlohmann/json.hpp>

#include "l10n/localized_message.h"

namespace quorvex {

namespace {

ProxyLineParseResult failure(const QString& message) {
  ProxyLineParseResult r;
  r.message = message;
  return r;
}

std::optional<int> wholePort(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  for (QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 n = t.toLongLong(&ok);
  if (!ok || n < 1 || n > 65535) return std::nullopt;
  return int(n);
}

// The host and port check shared by every form; fills `into` or fails.
std::optional<ProxyLineParseResult> checkHostPort(const QString& host, const QString& port, ProxyLineParseResult& into) {
  into.host = host.trimmed();
  if (into.host.isEmpty()) return failure(localizedMessage("The host is missing", "smartPasteNoHost"));
  const std::optional<int> p = wholePort(port);
  if (!p) return failure(localizedMessage("The port is not valid: it must be an integer from 1 to 65535", "smartPasteBadPort"));
  into.port = *p;
  return std::nullopt;
}

// The accepted schemes and the protocol each gives.
const QHash<QString, QString>& proxyLineSchemes() {
  static const QHash<QString, QString> schemes = {
      {QStringLiteral("socks5"), QStringLiteral("socks5")}, {QStringLiteral("socks"), QStringLiteral("socks5")},
      {QStringLiteral("socks5h"), QStringLiteral("socks5")}, {QStringLiteral("http"), QStringLiteral("http")},
      {QStringLiteral("https"), QStringLiteral("http")}};
  return schemes;
}

std::optional<QString> schemeProtocol(const QString& scheme) {
  const auto found = proxyLineSchemes().constFind(scheme.toLower());
  if (found == proxyLineSchemes().cend()) return std::nullopt;
  return *found;
}

ProxyLineParseResult authority(QString text, std::optional<QString> protocol) {
  ProxyLineParseResult r;
  r.protocol = protocol;
  const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) {
    const QString info = text.left(at);
    text = text.mid(at + 1);
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    if (colon < 0) return failure(localizedMessage("The sign-in details are incomplete: a user name but no password", "smartPasteUserNoPassword"));
    const QString user = decodePercentText(info.left(colon));
    const QString pass = decodePercentText(info.mid(colon + 1));
    if (user.isEmpty() || pass.isEmpty()) return failure(localizedMessage("The sign-in details are incomplete: a user name and a password go together", "smartPasteAuthPair"));
    r.username = user;
    r.password = pass;
  }
  if (const qsizetype slash = text.indexOf(QLatin1Char('/')); slash >= 0) text.truncate(slash);
  if (text.isEmpty()) return failure(localizedMessage("The host and the port are missing", "smartPasteNoHostPort"));
  QString host, port;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return failure(localizedMessage("The IPv6 address lacks its closing bracket", "smartPasteIpv6Bracket"));
    host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.startsWith(QLatin1Char(':'))) return failure(localizedMessage("The port is missing", "smartPasteNoPort"));
    port = rest.mid(1);
  } else {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return failure(localizedMessage("The port is missing", "smartPasteNoPort"));
    host = text.left(colon);
    port = text.mid(colon + 1);
    if (host.contains(QLatin1Char(':'))) return failure(localizedMessage("Write an IPv6 address as [address]:port, for example [2001:db8::1]:1080", "smartPasteIpv6Form"));
  }
  if (auto failed = checkHostPort(host, port, r)) return *failed;
  r.ok = true;
  r.needsProtocol = !protocol.has_value();
  return r;
}

}  // namespace

QString decodePercentText(const QString& text) {
  if (!text.contains(QLatin1Char('%'))) return text;
  QByteArray bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%')) {
      if (i + 2 >= text.size()) return text;
      const QChar a = text[i + 1], b = text[i + 2];
      auto hex = [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); };
      if (!hex(a) || !hex(b)) return text;
      const int value = QString(text.mid(i + 1, 2)).toInt(nullptr, 16);
      bytes.append(char(value));
      i += 2;
    } else {
      const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      bytes.append(text.mid(i, n).toUtf8());
      i += n - 1;
    }
  }
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = strict.decode(bytes);
  if (strict.hasError() || decoded.toUtf8() != bytes) return text;
  return decoded;
}

ProxyLineParseResult parseProxyLine(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return failure(localizedMessage("Paste a proxy address", "smartPastePasteAddress"));
  if (text.size() > kMaxProxyLineLength)
    return failure(localizedMessage("Too long. Smart paste takes one line with a proxy address; for a whole configuration use the YAML box below", "smartPasteTooLong"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList pieces = text.split(blanks, Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return failure(localizedMessage("Paste a proxy address", "smartPastePasteAddress"));
  const QString token = pieces.first();
  if (const qsizetype sep = token.indexOf(QLatin1String("://")); sep >= 0) {
    const std::optional<QString> protocol = schemeProtocol(token.left(sep));
    if (!protocol)
      return failure(localizedMessage("The protocol of this line is not recognised. Smart paste takes socks5 / http(s) only; if you pasted several proxies at once, paste just one", "smartPasteUnknownProtocol"));
    return authority(token.mid(sep + 3), protocol);
  }
  if (token.contains(QLatin1Char('@')) || token.startsWith(QLatin1Char('['))) return authority(token, std::nullopt);
  const QStringList parts = token.split(QLatin1Char(':'));
  ProxyLineParseResult r;
  if (parts.size() == 2 || parts.size() == 4) {
    if (auto failed = checkHostPort(parts[0], parts[1], r)) return *failed;
    if (parts.size() == 4) {
      const QString user = parts[2].trimmed(), pass = parts[3].trimmed();
      if (user.isEmpty() || pass.isEmpty()) return failure(localizedMessage("The sign-in details are incomplete. The form is host:port:user:password", "smartPasteHostPortUserPass"));
      r.username = user;
      r.password = pass;
    }
    r.ok = true;
    r.needsProtocol = true;
    return r;
  }
  return failure(localizedMessage("This line is not recognised. The forms it takes:\n  socks5://user:password@host:port\n  host:port:user:password\n  host:port\n(when the password holds a colon or @, use the full form with ://)", "smartPasteUnrecognised"));
}

QuickFormYaml buildQuickFormYaml(const QuickForm& form) {
  if (!form.protocol) return {std::nullopt, localizedMessage("Pick a protocol first (SOCKS5 / HTTP)", "quickFormPickProtocol")};
  const QString host = form.host.trimmed();
  if (host.isEmpty()) return {std::nullopt, localizedMessage("Fill in the host", "quickFormFillHost")};
  const QString portText = form.port.trimmed();
  if (portText.size() > 5) return {std::nullopt, localizedMessage("The port has at most 5 digits", "quickFormPortDigits")};
  const std::optional<int> port = wholePort(portText);
  if (!port) return {std::nullopt, localizedMessage("The port is not valid: it must be an integer from 1 to 65535", "smartPasteBadPort")};
  auto json = [](const QString& s) { return QString::fromStdString(nlohmann::json(s.toStdString()).dump()); };
  QStringList lines;
  lines << QStringLiteral("name: ") + json(host) << QStringLiteral("type: ") + *form.protocol
        << QStringLiteral("server: ") + json(host) << QStringLiteral("port: ") + QString::number(*port);
  if (!form.username.trimmed().isEmpty() || !form.password.trimmed().isEmpty())
    lines << QStringLiteral("username: ") + json(form.username) << QStringLiteral("password: ") + json(form.password);
  if (*form.protocol == QLatin1String("http") && form.tls) lines << QStringLiteral("tls: true");
  return {lines.join(QLatin1Char('\n')), {}};
}

}  // namespace quorvex
