#include "proxy_chain/exit_node_parse.h"

#include <QStringList>
#include <set>

#include "l10n/localized_message.h"
#include "config_build/yaml_reader.h"
#include "foundation/logging/app_log.h"
#include "config_build/chain_injection.h"

namespace quorvex {

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

ExitNodeParseResult failure(const QString& message) {
  ExitNodeParseResult r;
  r.message = message;
  return r;
}

const std::set<std::string> kProtocols = {"ss", "trojan", "vmess", "socks5", "http"};

// The value as text, untrimmed; absent or null is empty.
QString textForm(const ConfigValue* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_boolean()) return v->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(v->dump());
}

std::optional<int> readPort(const ConfigValue* v) {
  if (!v) return std::nullopt;
  qint64 n = 0;
  if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else if (v->is_string()) {
    QString s = QString::fromStdString(v->get<std::string>()).trimmed();
    bool negative = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
      negative = s.startsWith(QLatin1Char('-'));
      s.remove(0, 1);
    }
    bool ok = false;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && s.size() > 2) {
      for (QChar c : s.mid(2))
        if (!isxdigit(c.toLatin1())) return std::nullopt;
      n = s.mid(2).toLongLong(&ok, 16);
    } else {
      if (s.isEmpty()) return std::nullopt;
      for (QChar c : s)
        if (!c.isDigit() || c.unicode() > 127) return std::nullopt;
      n = s.toLongLong(&ok, 10);
    }
    if (!ok) return std::nullopt;
    if (negative) n = -n;
  } else {
    return std::nullopt;
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return int(n);
}

QString checkOptionTypes(const ConfigValue& node, const QString& type) {
  auto present = [&](const char* key) -> const ConfigValue* {
    const ConfigValue* v = config::find(node, key);
    return v && !v->is_null() ? v : nullptr;
  };
  for (const char* key : {"tls", "skip-cert-verify", "udp", "tfo", "mptcp"})
    if (const ConfigValue* v = present(key); v && !v->is_boolean())
      return localizedMessage("The {x} node's {y} must be true or false", "exitNodeMustBeBoolean", {type, QString::fromLatin1(key)});
  for (const char* key :
       {"sni", "fingerprint", "servername", "certificate", "private-key", "interface-name", "ip-version"})
    if (const ConfigValue* v = present(key); v && !v->is_string())
      return localizedMessage("The {x} node's {y} must be a string", "exitNodeMustBeText", {type, QString::fromLatin1(key)});
  if (const ConfigValue* v = present("routing-mark"); v && !v->is_number_integer())
    return localizedMessage("The {x} node's routing-mark must be an integer", "exitNodeRoutingMarkInteger", {type});
  if (const ConfigValue* v = present("headers")) {
    if (!v->is_object()) return localizedMessage("The {x} node's headers must be key-value pairs", "exitNodeHeadersObject", {type});
    for (auto it = v->begin(); it != v->end(); ++it)
      if (!it->is_string())
        return localizedMessage("In the {x} node's headers, the value of \"{y}\" must be a string", "exitNodeHeaderValueText",
                                {type, QString::fromStdString(it.key())});
  }
  return {};
}

QString checkCredentials(const ConfigValue& node, const QString& type) {
  for (const char* key : {"username", "password"}) {
    const ConfigValue* v = config::find(node, key);
    if (!v || v->is_null() || v->is_string()) continue;
    QString message = localizedMessage("The {x} node's {y} must be a string", "exitNodeMustBeText", {type, QString::fromLatin1(key)});
    if (v->is_number())
      message += localizedMessage(" (put a number in quotes, as in {x}: \"{y}\")", "exitNodeQuoteDigits",
                                  {QString::fromLatin1(key), QString::fromStdString(v->dump())});
    return message;
  }
  const bool user = !textForm(config::find(node, "username")).trimmed().isEmpty();
  const bool pass = !textForm(config::find(node, "password")).trimmed().isEmpty();
  if (user && !pass) return localizedMessage("The {x} node has a user name but no password", "exitNodeUserWithoutPassword", {type});
  if (!user && pass) return localizedMessage("The {x} node has a password but no user name", "exitNodePasswordWithoutUser", {type});
  return {};
}

QString missingField(const char* type, const char* field) {
  return localizedMessage("The {x} node lacks the {y} field", "exitNodeMissingField",
                          {QString::fromLatin1(type), QString::fromLatin1(field)});
}

// A key present with a value that is not a boolean.
bool notBoolean(const ConfigValue& node, const char* key) {
  const ConfigValue* v = config::find(node, key);
  return v && !v->is_boolean();
}

QString checkType(const ConfigValue& node, const std::string& type) {
  auto empty = [&](const char* key) { return textForm(config::find(node, key)).isEmpty(); };
  if (type == "ss") {
    if (empty("cipher")) return missingField("shadowsocks", "cipher");
    if (empty("password")) return missingField("shadowsocks", "password");
    return {};
  }
  if (type == "trojan") return empty("password") ? missingField("trojan", "password") : QString();
  if (type == "vmess") return empty("uuid") ? missingField("vmess", "uuid") : QString();
  const QString t = QString::fromStdString(type);
  if (QString m = checkOptionTypes(node, t); !m.isEmpty()) return m;
  if (QString m = checkCredentials(node, t); !m.isEmpty()) return m;
  if (notBoolean(node, "udp")) return localizedMessage("The {x} node's udp field must be true or false", "exitNodeUdpBoolean", {t});
  if (type == "http") {
    const ConfigValue* udp = config::find(node, "udp");
    if (udp && udp->get<bool>())
      return localizedMessage("HTTP proxies do not carry UDP: remove the udp field or set it to false. (An HTTP exit carries TCP "
                              "only; saving asks whether UDP may go direct from this computer.)",
                              "exitNodeHttpNoUdp");
  }
  if (notBoolean(node, "tls")) return localizedMessage("The {x} node's tls field must be true or false", "exitNodeTlsBoolean", {t});
  return {};
}

}  // namespace

QString protocolWhitelistText() {
  QStringList names;
  for (const std::string& p : kProtocols) names << QString::fromStdString(p);
  names.sort();
  return names.join(QStringLiteral(" / "));
}

std::optional<ConfigValue> pickSingleNode(const ConfigValue& root) {
  const ConfigValue* item = nullptr;
  if (root.is_object()) {
    const ConfigValue* proxies = config::find(root, "proxies");
    if (proxies && proxies->is_array()) {
      if (proxies->size() == 1) item = &(*proxies)[0];
    } else if (root.contains("type") && root.contains("server") && root.contains("port")) {
      item = &root;
    }
  } else if (root.is_array() && root.size() == 1) {
    item = &root[0];
  }
  if (!item || !item->is_object()) return std::nullopt;
  return *item;
}

ExitNodeParseResult validateExitNode(const ConfigValue& node) {
  const std::string type = textForm(config::find(node, "type")).trimmed().toLower().toStdString();
  if (type.empty()) return failure(localizedMessage("The type field is missing", "exitNodeMissingType"));
  if (!kProtocols.count(type))
    return failure(localizedMessage("The protocol type \"{x}\" is not supported; only {y} are. Other protocols are unstable "
                                    "behind a chained proxy and are turned off in the client.",
                                    "exitNodeUnsupportedType", {QString::fromStdString(type), protocolWhitelistText()}));
  const ConfigValue* serverValue = config::find(node, "server");
  if (serverValue && !serverValue->is_null() && !serverValue->is_string())
    return failure(localizedMessage("server must be a string (a domain or an IP, not a list or an object)", "exitNodeServerText"));
  const QString server = textForm(serverValue).trimmed();
  if (server.isEmpty()) return failure(localizedMessage("The server field is missing", "exitNodeMissingServer"));
  const std::optional<int> port = readPort(config::find(node, "port"));
  if (!port)
    return failure(localizedMessage("The port field is not valid: it must be an integer from 1 to 65535", "exitNodeBadPort"));
  if (QString m = checkType(node, type); !m.isEmpty()) return failure(m);

  ConfigValue out = node;
  out.erase("dialer-proxy");
  if (type == "socks5" && !out.contains("udp")) out["udp"] = true;
  if (type == "http") out.erase("udp");
  out["name"] = kExitNodeName;
  out["type"] = type;
  out["server"] = server.toStdString();
  out["port"] = *port;

  ExitNodeParseResult r;
  r.ok = true;
  const QString name = textForm(config::find(node, "name")).trimmed();
  r.displayName = name.isEmpty() ? server : name;
  r.type = QString::fromStdString(type);
  r.server = server;
  r.port = *port;
  r.node = std::move(out);
  return r;
}

ExitNodeParseResult parseExitNodeText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return failure(localizedMessage("Paste the YAML configuration of a node", "exitNodePasteYaml"));
  if (trimmed.size() > kMaxExitNodeTextLength)
    return failure(localizedMessage("Too long: paste a single node only (≤ 16 KB)", "exitNodeTooLong"));
  ConfigValue root;
  try {
    const QByteArray utf8 = trimmed.toUtf8();
    root = parseYaml(std::string_view(utf8.constData(), size_t(utf8.size())));
  } catch (const YamlError& e) {
    appLog(u8("[proxy-chain] 粘贴内容 YAML 解析失败: ") + QString::fromStdString(describeYamlError(e)));
    return failure(localizedMessage("The YAML is not valid: {x}", "exitNodeBadYaml",
                                    {QString::fromStdString(e.detail().empty() ? e.what() : e.detail())}));
  } catch (const std::exception& e) {
    appLog(u8("[proxy-chain] 粘贴内容 YAML 解析失败: ") + QString::fromStdString(describeYamlError(e)));
    return failure(localizedMessage("The YAML is not valid: {x}", "exitNodeBadYaml", {QString::fromUtf8(e.what())}));
  }
  const std::optional<ConfigValue> node = pickSingleNode(root);
  if (!node)
    return failure(localizedMessage("This is not recognised as a single node. Make sure you pasted one Clash node "
                                    "configuration (with the type, server and port fields)",
                                    "exitNodeNotSingle"));
  return validateExitNode(*node);
}

}  // namespace quorvex
