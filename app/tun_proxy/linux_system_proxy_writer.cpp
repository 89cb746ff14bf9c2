#include "tun_proxy/linux_system_proxy_writer.h"

#include <QDir>
#include <QSet>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/log_text.h"

namespace quorvex {

namespace {

const QString kGnomeSchema = QStringLiteral("org.gnome.system.proxy");
const QString kKdeGroup = QStringLiteral("Proxy Settings");
constexpr int kMaxBypassEntryLength = 512;

QStringList gsettingsSet(const QString& schema, const QString& key, const QString& value) {
  return {QStringLiteral("gsettings"), QStringLiteral("set"), schema, key, value};
}

QStringList kdeWrite(const DesktopProxyTarget& t, const QString& key, const QString& value) {
  return {t.tool,
          QStringLiteral("--file"),
          t.settingsFile,
          QStringLiteral("--group"),
          kKdeGroup,
          QStringLiteral("--key"),
          key,
          value};
}

QStringList kdeRead(const QString& tool, const QString& file, const QString& key) {
  return {tool,      QStringLiteral("--file"), file, QStringLiteral("--group"),
          kKdeGroup, QStringLiteral("--key"),  key};
}

QString readTool(const QString& writeTool) {
  QString tool = writeTool;
  return tool.replace(QStringLiteral("kwriteconfig"), QStringLiteral("kreadconfig"));
}

// A gsettings value as printed by "gsettings get": 'text' with backslash
// escapes, or a bare number, possibly after a type word ("uint32 8080").
QString unquoteGsettingsValue(QString text) {
  text = text.trimmed();
  if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) {
    QString out;
    const QString inner = text.mid(1, text.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
      if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
      out += inner[i];
    }
    return out;
  }
  const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
  return space >= 0 ? text.mid(space + 1) : text;
}

// "http://127.0.0.1:7890" (or the older "http://127.0.0.1 7890").
bool parseKdeProxyUrl(QString value, QString* host, int* port) {
  value = value.trimmed();
  const qsizetype scheme = value.indexOf(QStringLiteral("://"));
  if (scheme >= 0) value = value.mid(scheme + 3);
  if (value.endsWith(QLatin1Char('/'))) value.chop(1);
  qsizetype sep = value.lastIndexOf(QLatin1Char(':'));
  if (sep < 0) sep = value.lastIndexOf(QLatin1Char(' '));
  if (sep < 0) return false;
  bool ok = false;
  const int p = value.mid(sep + 1).trimmed().toInt(&ok);
  if (!ok) return false;
  *host = value.left(sep).trimmed();
  *port = p;
  return true;
}

QCoro::Task<std::optional<QString>> readValue(QStringList command,
                                              std::chrono::milliseconds limit) {
  const CommandOutput r = co_await runDesktopCommand(std::move(command), limit);
  if (r.exitCode != 0) co_return std::nullopt;
  co_return r.standardOutput.trimmed();
}

// `which <tool>`: its exit code, -1 when it could not run or hung.
QCoro::Task<int> probeTool(QString tool, std::chrono::milliseconds limit) {
  QStringList command{QStringLiteral("which"), tool};
  const CommandOutput r = co_await runDesktopCommand(std::move(command), limit);
  co_return r.exitCode < 0 ? -1 : r.exitCode;
}

}  // namespace

QString commandLabel(const QStringList& command) {
  if (command.isEmpty()) return QStringLiteral("?");
  if (command.first() == QLatin1String("gsettings") && command.size() > 3)
    return command[2] + QLatin1Char('#') + command[3];
  const qsizetype key = command.indexOf(QStringLiteral("--key"));
  if (key >= 0 && key + 1 < command.size())
    return command.first() + QLatin1Char('#') + command[key + 1];
  return command.first();
}

QString quoteGsettingsList(const QStringList& entries) {
  QStringList quoted;
  for (QString e : entries) {
    e.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    e.replace(QStringLiteral("'"), QStringLiteral("\\'"));
    quoted << QLatin1Char('\'') + e + QLatin1Char('\'');
  }
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

const QStringList& defaultBypassEntries() {
  static const QStringList entries = {
      // domestic sites and a speech-input service
      QStringLiteral("*baidu.com"), QStringLiteral("*qq.com"), QStringLiteral("*taobao.com"),
      QStringLiteral("*bilibili.com"), QStringLiteral("iat-api.xfyun.cn"),
      // local and private networks
      QStringLiteral("localhost"), QStringLiteral("*.local"), QStringLiteral("127.*"),
      QStringLiteral("10.*"), QStringLiteral("172.16.*"), QStringLiteral("172.17.*"),
      QStringLiteral("172.18.*"), QStringLiteral("172.19.*"), QStringLiteral("172.2*"),
      QStringLiteral("172.30.*"), QStringLiteral("172.31.*"), QStringLiteral("192.168.*"),
      QStringLiteral("169.254.*"), QStringLiteral("*.lan"), QStringLiteral("*.home.arpa"),
      // remote access of home NAS boxes and a virtual-network service
      QStringLiteral("*.quickconnect.to"), QStringLiteral("*.quickconnect.cn"),
      QStringLiteral("*.synology.me"), QStringLiteral("*.myqnapcloud.com"),
      QStringLiteral("*.myqnapcloud.cn"), QStringLiteral("*.tnas.online"),
      QStringLiteral("*.myasustor.com"), QStringLiteral("*.ugnas.com"),
      QStringLiteral("*.mycloud.com"), QStringLiteral("*.ts.net"),
      QStringLiteral("*.tailscale.com")};
  return entries;
}

QStringList mergeBypassList(const QStringList& userEntries) {
  QStringList out;
  QSet<QString> seen;
  auto take = [&](const QString& raw) {
    const QString e = raw.trimmed();
    if (e.isEmpty() || e.size() > kMaxBypassEntryLength) return;
    const QString folded = e.toLower();
    if (seen.contains(folded)) return;
    seen.insert(folded);
    out << e;
  };
  for (const QString& e : userEntries) take(e);
  for (const QString& e : defaultBypassEntries()) take(e);
  return out;
}

SystemProxyPlan buildSetPlan(const DesktopProxyTarget& target, int port,
                             const QStringList& bypass) {
  SystemProxyPlan plan;
  const QString host = QString::fromLatin1(kLoopbackHost);
  const QString p = QString::number(port);
  if (target.kind == LinuxProxyFamily::gnome) {
    plan.backend = QStringLiteral("gnome");
    for (const char* proto : {"http", "https", "socks"}) {
      const QString schema = kGnomeSchema + QLatin1Char('.') + QLatin1String(proto);
      plan.settingSteps << PlanStep{gsettingsSet(schema, QStringLiteral("host"), host), true}
                        << PlanStep{gsettingsSet(schema, QStringLiteral("port"), p), true};
    }
    plan.settingSteps << PlanStep{
        gsettingsSet(kGnomeSchema, QStringLiteral("ignore-hosts"), quoteGsettingsList(bypass)),
        false};
    plan.enableSteps << gsettingsSet(kGnomeSchema, QStringLiteral("mode"),
                                     QStringLiteral("manual"));
    plan.rollbackSteps << gsettingsSet(kGnomeSchema, QStringLiteral("mode"),
                                       QStringLiteral("none"));
    return plan;
  }
  plan.backend = QStringLiteral("kde:") + target.tool;
  const QString httpUrl = QStringLiteral("http://") + host + QLatin1Char(':') + p;
  plan.settingSteps << PlanStep{kdeWrite(target, QStringLiteral("httpProxy"), httpUrl), true}
                    << PlanStep{kdeWrite(target, QStringLiteral("httpsProxy"), httpUrl), true}
                    << PlanStep{kdeWrite(target, QStringLiteral("socksProxy"),
                                         QStringLiteral("socks://") + host + QLatin1Char(':') + p),
                                true}
                    << PlanStep{kdeWrite(target, QStringLiteral("NoProxyFor"),
                                         bypass.join(QLatin1Char(','))),
                                false};
  plan.enableSteps << kdeWrite(target, QStringLiteral("ProxyType"), QStringLiteral("1"));
  plan.rollbackSteps << kdeWrite(target, QStringLiteral("ProxyType"), QStringLiteral("0"));
  return plan;
}

SystemProxyPlan buildClearPlan(const DesktopProxyTarget& target) {
  SystemProxyPlan plan;
  if (target.kind == LinuxProxyFamily::gnome) {
    plan.backend = QStringLiteral("gnome");
    plan.enableSteps << gsettingsSet(kGnomeSchema, QStringLiteral("mode"), QStringLiteral("none"));
  } else {
    plan.backend = QStringLiteral("kde:") + target.tool;
    plan.enableSteps << kdeWrite(target, QStringLiteral("ProxyType"), QStringLiteral("0"));
  }
  return plan;
}

QCoro::Task<PlanRunResult> runPlan(SystemProxyPlan plan, DesktopCommandRunner run) {
  PlanRunResult result;
  auto failure = [](const QStringList& command, int code) {
    return commandLabel(command) + QLatin1Char('=') + QString::number(code);
  };
  auto rollback = [&]() -> QCoro::Task<void> {
    for (const QStringList& command : plan.rollbackSteps) {
      const int code = co_await run(command);
      if (code != 0) result.failures << QStringLiteral("rollback:") + failure(command, code);
    }
  };
  for (const PlanStep& step : plan.settingSteps) {
    const int code = co_await run(step.command);
    if (code == 0) continue;
    result.failures << failure(step.command, code);
    if (step.required) {
      co_await rollback();
      co_return result;
    }
  }
  for (const QStringList& command : plan.enableSteps) {
    const int code = co_await run(command);
    if (code == 0) continue;
    result.failures << failure(command, code);
    co_await rollback();
    co_return result;
  }
  result.ok = true;
  co_return result;
}

LinuxSystemProxyWriter::LinuxSystemProxyWriter(std::chrono::milliseconds commandLimit)
    : state_(std::make_shared<State>(State{commandLimit, {}, {}, {}})) {}

QCoro::Task<bool> LinuxSystemProxyWriter::startProxy(int port, QStringList bypass) {
  return operate(state_, true, port, std::move(bypass));
}

QCoro::Task<bool> LinuxSystemProxyWriter::stopProxy() {
  return operate(state_, false, 0, {});
}

QCoro::Task<DesktopProxyReading> LinuxSystemProxyWriter::readCurrent() {
  return read(state_);
}

QCoro::Task<std::optional<DesktopProxyTarget>> LinuxSystemProxyWriter::detectDesktopTarget() {
  return detect(state_);
}

QCoro::Task<std::optional<DesktopProxyTarget>> LinuxSystemProxyWriter::detect(
    std::shared_ptr<State> state) {
  const std::optional<QString> desktop =
      qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP")
          ? std::optional<QString>(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))
          : std::nullopt;
  state->desktop = desktop;
  state->backend.reset();
  state->failures.clear();

  bool kde = false;
  for (const QString& token : desktop.value_or(QString()).split(QLatin1Char(':')))
    if (token.trimmed().toUpper() == QLatin1String("KDE")) kde = true;
  if (!kde) co_return DesktopProxyTarget{};

  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    state->backend = QStringLiteral("kde:unresolved");
    state->failures = {QStringLiteral("home:missing")};
    co_return std::nullopt;
  }
  const int six = co_await probeTool(QStringLiteral("kwriteconfig6"), state->limit);
  const int five = co_await probeTool(QStringLiteral("kwriteconfig5"), state->limit);
  DesktopProxyTarget target;
  target.kind = LinuxProxyFamily::kde;
  if (six == 0) {
    target.tool = QStringLiteral("kwriteconfig6");
  } else if (five == 0 || (six == -1 && five == -1)) {
    // Neither probe could run at all: the older tool is the better guess.
    target.tool = QStringLiteral("kwriteconfig5");
  } else {
    state->backend = QStringLiteral("kde:unresolved");
    state->failures = {QStringLiteral("kde-writer:not-found")};
    co_return std::nullopt;
  }
  target.settingsFile = QDir(home).filePath(QStringLiteral(".config/kioslaverc"));
  co_return target;
}

QCoro::Task<bool> LinuxSystemProxyWriter::operate(std::shared_ptr<State> state, bool set, int port,
                                                  QStringList bypass) {
  try {
    const std::optional<DesktopProxyTarget> target = co_await detect(state);
    if (!target) co_return false;
    SystemProxyPlan plan = set ? buildSetPlan(*target, port, bypass) : buildClearPlan(*target);
    state->backend = plan.backend;
    DesktopCommandRunner runner = boundedCommandRunner(state->limit);
    const PlanRunResult r = co_await runPlan(std::move(plan), std::move(runner));
    state->failures = r.failures;
    co_return r.ok;
  } catch (...) {
    if (!state->backend) state->backend = QStringLiteral("exception");
    state->failures = {QStringLiteral("exception:") + describeException(std::current_exception())};
    co_return false;
  }
}

QCoro::Task<DesktopProxyReading> LinuxSystemProxyWriter::read(std::shared_ptr<State> state) {
  DesktopProxyReading reading;
  try {
    // Detection on a copy, so the last write's fields stay for its log line.
    auto scratch = std::make_shared<State>(State{state->limit, {}, {}, {}});
    const std::optional<DesktopProxyTarget> target = co_await detect(scratch);
    if (!target) co_return reading;
    const auto limit = state->limit;
    if (target->kind == LinuxProxyFamily::gnome) {
      const QString gs = QStringLiteral("gsettings");
      const QString get = QStringLiteral("get");
      const QString http = kGnomeSchema + QStringLiteral(".http");
      const QStringList modeCmd{gs, get, kGnomeSchema, QStringLiteral("mode")};
      const QStringList hostCmd{gs, get, http, QStringLiteral("host")};
      const QStringList portCmd{gs, get, http, QStringLiteral("port")};
      const auto mode = co_await readValue(modeCmd, limit);
      const auto host = co_await readValue(hostCmd, limit);
      const auto port = co_await readValue(portCmd, limit);
      if (!mode || !host || !port) co_return reading;
      reading.readable = true;
      reading.enabled = unquoteGsettingsValue(*mode) == QLatin1String("manual");
      reading.host = unquoteGsettingsValue(*host);
      reading.port = unquoteGsettingsValue(*port).toInt();
      co_return reading;
    }
    const QString tool = readTool(target->tool);
    const QStringList typeCmd = kdeRead(tool, target->settingsFile, QStringLiteral("ProxyType"));
    const QStringList httpCmd = kdeRead(tool, target->settingsFile, QStringLiteral("httpProxy"));
    const auto type = co_await readValue(typeCmd, limit);
    const auto http = co_await readValue(httpCmd, limit);
    if (!type || !http) co_return reading;
    reading.readable = true;
    reading.enabled = type->trimmed() == QLatin1String("1");
    if (!parseKdeProxyUrl(*http, &reading.host, &reading.port)) {
      reading.host.clear();
      reading.port = 0;
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-write] read-back failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    reading = {};
  }
  co_return reading;
}

void LinuxSystemProxyWriter::logProxyWrite(const QString& site,
                                           std::optional<bool> reported) const {
  const QString desktop = state_->desktop ? QLatin1Char('"') + *state_->desktop + QLatin1Char('"')
                                          : QStringLiteral("\"null\"");
  appLog(QStringLiteral("[proxy-write] linux(%1) desktop=%2 backend=%3 reported=%4 failures=[%5]")
             .arg(site, desktop, state_->backend.value_or(QStringLiteral("null")),
                  reported ? boolText(*reported) : QStringLiteral("null"),
                  state_->failures.join(QStringLiteral(", "))));
}

}  // namespace quorvex
