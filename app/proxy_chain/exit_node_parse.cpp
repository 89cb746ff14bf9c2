#include "proxy_chain/exit_node_parse.h"

#include <QStringList>
#include <set>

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
      return type + u8(" 节点的 ") + key + u8(" 必须是 true 或 false");
  for (const char* key :
       {"sni", "fingerprint", "servername", "certificate", "private-key", "interface-name", "ip-version"})
    if (const ConfigValue* v = present(key); v && !v->is_string())
      return type + u8(" 节点的 ") + key + u8(" 必须是字符串");
  if (const ConfigValue* v = present("routing-mark"); v && !v->is_number_integer())
    return type + u8(" 节点的 routing-mark 必须是整数");
  if (const ConfigValue* v = present("headers")) {
    if (!v->is_object()) return type + u8(" 节点的 headers 必须是键值对");
    for (auto it = v->begin(); it != v->end(); ++it)
      if (!it->is_string())
        return type + u8(" 节点 headers 里「") + QString::fromStdString(it.key()) + u8("」的值必须是字符串");
  }
  return {};
}

QString checkCredentials(const ConfigValue& node, const QString& type) {
  for (const char* key : {"username", "password"}) {
    const ConfigValue* v = config::find(node, key);
    if (!v || v->is_null() || v->is_string()) continue;
    QString message = type + u8(" 节点的 ") + key + u8(" 必须是字符串");
    if (v->is_number())
      message += u8("(纯数字请加引号,如 ") + key + u8(": \"") + QString::fromStdString(v->dump()) + u8("\")");
    return message;
  }
  const bool user = !textForm(config::find(node, "username")).trimmed().isEmpty();
  const bool pass = !textForm(config::find(node, "password")).trimmed().isEmpty();
  if (user && !pass) return type + u8(" 节点填了用户名却没有密码");
  if (!user && pass) return type + u8(" 节点填了密码却没有用户名");
  return {};
}

// A key present with a value that is not a boolean.
bool notBoolean(const ConfigValue& node, const char* key) {
  const ConfigValue* v = config::find(node, key);
  return v && !v->is_boolean();
}

QString checkType(const ConfigValue& node, const std::string& type) {
  auto empty = [&](const char* key) { return textForm(config::find(node, key)).isEmpty(); };
  if (type == "ss") {
    if (empty("cipher")) return u8("shadowsocks 节点缺少 cipher 字段");
    if (empty("password")) return u8("shadowsocks 节点缺少 password 字段");
    return {};
  }
  if (type == "trojan") return empty("password") ? u8("trojan 节点缺少 password 字段") : QString();
  if (type == "vmess") return empty("uuid") ? u8("vmess 节点缺少 uuid 字段") : QString();
  const QString t = QString::fromStdString(type);
  if (QString m = checkOptionTypes(node, t); !m.isEmpty()) return m;
  if (QString m = checkCredentials(node, t); !m.isEmpty()) return m;
  if (notBoolean(node, "udp")) return t + u8(" 节点的 udp 字段必须是 true 或 false");
  if (type == "http") {
    const ConfigValue* udp = config::find(node, "udp");
    if (udp && udp->get<bool>())
      return u8("HTTP 代理不支持 UDP,请删掉 udp 字段或改成 false。(HTTP 出口只承载 TCP;保存时会问你是否接受 UDP 走本机直连)");
  }
  if (notBoolean(node, "tls")) return t + u8(" 节点的 tls 字段必须是 true 或 false");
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
  if (type.empty()) return failure(u8("缺少 type 字段"));
  if (!kProtocols.count(type))
    return failure(u8("暂不支持的协议类型「") + QString::fromStdString(type) + u8("」，目前仅支持 ") +
                   protocolWhitelistText() + u8("。其他协议在链式代理下不稳定，已在客户端禁用。"));
  const ConfigValue* serverValue = config::find(node, "server");
  if (serverValue && !serverValue->is_null() && !serverValue->is_string())
    return failure(u8("server 必须是字符串(域名或 IP,别写成列表 / 对象)"));
  const QString server = textForm(serverValue).trimmed();
  if (server.isEmpty()) return failure(u8("缺少 server 字段"));
  const std::optional<int> port = readPort(config::find(node, "port"));
  if (!port) return failure(u8("port 字段无效，应为 1-65535 的整数"));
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
  if (trimmed.isEmpty()) return failure(u8("请粘贴一段 YAML 节点配置"));
  if (trimmed.size() > kMaxExitNodeTextLength) return failure(u8("内容过长，请只粘贴单个节点（≤ 16 KB）"));
  ConfigValue root;
  try {
    const QByteArray utf8 = trimmed.toUtf8();
    root = parseYaml(std::string_view(utf8.constData(), size_t(utf8.size())));
  } catch (const YamlError& e) {
    appLog(u8("[proxy-chain] 粘贴内容 YAML 解析失败: ") + QString::fromStdString(describeYamlError(e)));
    return failure(u8("YAML 格式不合法：") + QString::fromStdString(e.detail().empty() ? e.what() : e.detail()));
  } catch (const std::exception& e) {
    appLog(u8("[proxy-chain] 粘贴内容 YAML 解析失败: ") + QString::fromStdString(describeYamlError(e)));
    return failure(u8("YAML 格式不合法：") + QString::fromUtf8(e.what()));
  }
  const std::optional<ConfigValue> node = pickSingleNode(root);
  if (!node)
    return failure(u8("无法识别为单个节点。请确认粘贴的是一段 Clash 节点配置（含 type/server/port 字段）"));
  return validateExitNode(*node);
}

}  // namespace quorvex
